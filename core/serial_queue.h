#pragma once
// A serial work queue: one boost::asio::io_context run by one named thread. Jobs posted to
// it run one at a time, in order, on that thread; timers made on its executor fire there.
// The queue lives until it is destroyed; destruction stops the thread after the jobs already
// running. Not copyable.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <type_traits>

class SerialQueue {
 public:
  // `name` becomes the thread's name (at most 15 characters are kept by the kernel).
  explicit SerialQueue(std::string name);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return name_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }
  boost::asio::io_context& context() { return io_; }

  // True when called from this queue's own thread.
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Runs `job` later on the queue; returns at once.
  void post(std::function<void()> job) { boost::asio::post(io_, std::move(job)); }

  // Runs `job` on the queue and waits for its result. Called on the queue itself it runs
  // the job directly (waiting would never end).
  template <typename F>
  auto sync(F&& job) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (isCurrent()) return job();
    std::packaged_task<R()> task(std::forward<F>(job));
    auto result = task.get_future();
    boost::asio::post(io_, [&task] { task(); });
    return result.get();
  }

 private:
  std::string name_;
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};
