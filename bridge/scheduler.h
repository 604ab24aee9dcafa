#pragma once
// Where the bridge's delayed jobs wait: the release of a touch after its debounce and the
// second half of a fader move made for a command. The program's is TimerScheduler (steady_timers
// on the desk queue, bridge/timer_scheduler.h); tests step a ManualScheduler
// (tests/support/manual_scheduler.h) instead of sleeping.
//
// Threads: after() and Job::cancel() are called on the queue the jobs run on (the desk queue).
// A job cancelled before it has run never runs, even when its time has come and it is waiting
// behind other work on that queue. Cancelling twice, or after the job has run, does nothing.

#include <chrono>
#include <functional>
#include <memory>

class Scheduler {
 public:
  using Duration = std::chrono::steady_clock::duration;

  class Job {
   public:
    virtual ~Job() = default;
    virtual void cancel() = 0;
  };

  virtual ~Scheduler() = default;
  // Runs `job` once, `delay` from now (at once for a delay of zero or less, but never inside
  // this call), unless the returned handle is cancelled first.
  virtual std::shared_ptr<Job> after(Duration delay, std::function<void()> job) = 0;
};
