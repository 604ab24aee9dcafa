#pragma once
// The program's Scheduler: one boost::asio::steady_timer per job on a queue's executor (the
// desk queue's). Jobs run on that queue; after() and cancel() are called there too. A job whose
// timer has fired but that has not yet run when it is cancelled is dropped by a flag checked
// on the same queue. The queue must outlive the scheduler and every job it holds.

#include "bridge/scheduler.h"

#include <boost/asio/io_context.hpp>

class TimerScheduler final : public Scheduler {
 public:
  explicit TimerScheduler(boost::asio::io_context::executor_type executor) : executor_(std::move(executor)) {}

  std::shared_ptr<Job> after(Duration delay, std::function<void()> job) override;

 private:
  boost::asio::io_context::executor_type executor_;
};
