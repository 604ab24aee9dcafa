#include "bridge/timer_scheduler.h"

#include "bridge/scheduler.h"

#include <boost/asio/steady_timer.hpp>

namespace {

class TimerJob final : public Scheduler::Job {
 public:
  explicit TimerJob(boost::asio::io_context::executor_type executor) : timer(std::move(executor)) {}
  void cancel() override {
    cancelled = true;
    timer.cancel();
  }

  boost::asio::steady_timer timer;
  // Set on the queue, read there: an expired timer's handler may already be queued when the
  // timer is cancelled, and it must not run the job.
  bool cancelled = false;
};

}  // namespace

std::shared_ptr<Scheduler::Job> TimerScheduler::after(Duration delay, std::function<void()> job) {
  auto handle = std::make_shared<TimerJob>(executor_);
  handle->timer.expires_after(delay);
  // The handler keeps its timer alive until it has run.
  handle->timer.async_wait([handle, job = std::move(job)](const boost::system::error_code& ec) {
    if (ec || handle->cancelled) return;
    job();
  });
  return handle;
}
