#include "core/realtime.h"

#include "core/log.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace Realtime {
namespace {

// Each thread name is reported once per run: readers of an interface that comes and goes
// would otherwise repeat themselves.
void report(std::string_view who, bool problem, const std::string& text) {
  static std::mutex lock;
  static auto& told = *new std::set<std::string, std::less<>>;  // never destroyed: any thread, any time
  {
    std::lock_guard guard(lock);
    if (!told.emplace(who).second) return;
  }
  if (problem)
    Log::warn(text);
  else
    Log::info(text);
}

}  // namespace

int raise(std::string_view who) {
  const std::string thread = "The " + std::string(who) + " thread";
  if (const char* setting = std::getenv("VANTLOW_REALTIME"); setting && std::string_view(setting) == "off") {
    report(who, false, thread + " runs at normal priority: VANTLOW_REALTIME is off.");
    return 0;
  }
  int priority = kPriority;
  sched_param param{};
  param.sched_priority = priority;
  int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  rlimit limit{};
  const bool haveLimit = ::getrlimit(RLIMIT_RTPRIO, &limit) == 0;
  if (err == EPERM && haveLimit && limit.rlim_cur > 0) {
    // Without CAP_SYS_NICE the limit is the highest priority we may take.
    priority = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kPriority));
    param.sched_priority = priority;
    err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  }
  if (err != 0) {
    std::string why = err == EPERM ? "the program lacks CAP_SYS_NICE and RLIMIT_RTPRIO is " +
                                         std::to_string(haveLimit ? limit.rlim_cur : 0) +
                                         " (members of the group audio may take it: sudo usermod -aG audio <user>; the "
                                         "service's unit sets LimitRTPRIO)"
                                   : std::string(std::strerror(err));
    report(who, true, thread + " runs at normal priority: real-time priority was refused, " + why + ".");
    return 0;
  }
  report(who, false, thread + " runs at real-time priority " + std::to_string(priority) + " (SCHED_FIFO).");
  return priority;
}

}  // namespace Realtime
