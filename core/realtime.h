#pragma once
// Real-time scheduling for the threads whose delays the desk feels: the desk queue (motor
// moves, acknowledgements, re-sends) and the raw-Ethernet readers. On a loaded computer (a
// mixing session, a build) they would otherwise wait behind everything else.
//
// raise(who) gives the calling thread SCHED_FIFO at kPriority when the system allows it: the
// program holds CAP_SYS_NICE, or RLIMIT_RTPRIO allows a real-time priority, then at most that
// limit (the service's unit sets LimitRTPRIO; jackd2's set-up offers one to the group audio,
// in /etc/security/limits.d/audio.conf). Otherwise the thread keeps its normal priority. One
// log line per thread name says which priority it got, or why it runs at normal priority.
// VANTLOW_REALTIME=off in the environment keeps every thread at normal priority (to
// compare). Returns the priority got, 0 for normal. Any thread; affects only the caller.

#include <string_view>

namespace Realtime {

// Below JACK's own real-time threads (which a DAW's audio needs first), above everything else.
inline constexpr int kPriority = 40;

int raise(std::string_view who);

}  // namespace Realtime
