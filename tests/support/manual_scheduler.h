#pragma once
// A Scheduler that a test steps instead of sleeping. after() only records the job; advance(d)
// moves the scheduler's own time on by d and runs, on the calling thread, every job whose time
// has come by then: earliest first, jobs due at the same moment in the order they were
// scheduled, and jobs that those jobs schedule within the step as well. A cancelled job never
// runs.
//
// Threads: none of its own. Call after(), cancel() and advance() where the jobs' owner lives;
// for the bridge that is the desk queue: `queue.sync([&] { scheduler.advance(80ms); })`.

#include "bridge/scheduler.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

class ManualScheduler final : public Scheduler {
 public:
  std::shared_ptr<Job> after(Duration delay, std::function<void()> job) override {
    auto entry = std::make_shared<Entry>();
    entry->due = now_ + std::max(delay, Duration::zero());
    entry->order = next_++;
    entry->run = std::move(job);
    entries_.push_back(entry);
    return entry;
  }

  void advance(Duration by) {
    const Duration until = now_ + std::max(by, Duration::zero());
    for (;;) {
      std::erase_if(entries_, [](const auto& e) { return e->cancelled; });
      auto next = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a->due != b->due ? a->due < b->due : a->order < b->order;
      });
      if (next == entries_.end() || (*next)->due > until) break;
      std::shared_ptr<Entry> entry = *next;
      entries_.erase(next);
      now_ = std::max(now_, entry->due);
      entry->cancelled = true;  // run once
      entry->run();
    }
    now_ = until;
  }

  // Jobs neither run nor cancelled.
  size_t pending() const {
    return size_t(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e->cancelled; }));
  }

 private:
  struct Entry final : Job {
    void cancel() override { cancelled = true; }
    Duration due{};
    uint64_t order = 0;
    std::function<void()> run;
    bool cancelled = false;
  };

  Duration now_{};
  uint64_t next_ = 0;
  std::vector<std::shared_ptr<Entry>> entries_;
};
