#pragma once
// Keeps cores busy for the life of the object, as a build or a large mixing session does: one
// thread per core asked for, each spinning at normal priority. For tests and benchmarks that
// must hold on a loaded computer.

#include <atomic>
#include <thread>
#include <vector>

class CpuHog {
 public:
  explicit CpuHog(unsigned threads = std::thread::hardware_concurrency()) {
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~CpuHog() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  CpuHog(const CpuHog&) = delete;
  CpuHog& operator=(const CpuHog&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};
