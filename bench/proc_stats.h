#pragma once
// What a process (this one, or the program under measurement) costs, read from /proc. Every
// function takes the process id (::getpid() for this process); a process or thread that has
// ended reads as nothing (0, or no entry), never as an error.
//
// Two clocks: `cpuSeconds` is the kernel's utime + stime, sampled at the timer tick, fine for a
// busy process over seconds; `threadCpu` is the scheduler's own count to the nanosecond
// (schedstat), which tells apart threads that run 30 µs a few hundred times a second.
#include <sys/types.h>

#include <map>
#include <string>

namespace ProcStats {

// CPU seconds (user + system) of the whole process, all threads.
double cpuSeconds(pid_t pid);

// A memory field of /proc/<pid>/status ("VmRSS", "VmHWM"), in MB (MiB).
double statusMB(pid_t pid, const std::string& field);
inline double residentMB(pid_t pid) { return statusMB(pid, "VmRSS"); }

// Resident pages of JACK's shared memory segments (/dev/shm/jack-*): the server's, mapped by
// every client, counted in each client's VmRSS whatever the client does. In MB.
double jackShmMB(pid_t pid);

// CPU seconds of each thread, by "name/tid", from schedstat.
using ThreadTimes = std::map<std::string, double>;
ThreadTimes threadCpu(pid_t pid);
// What the threads in `after` ran since `before` (a thread new since then counts whole); with a
// prefix, only the threads whose "name/tid" begins with it ("netmidi/", "desk").
double ranBetween(const ThreadTimes& before, const ThreadTimes& after, const std::string& prefix = "");

// Context switches of every thread: each one is a wake-up (voluntary: it slept and woke;
// involuntary: it was preempted). Threads that ended in between are not counted.
struct Switches {
  long voluntary = 0, involuntary = 0;
  int threads = 0;
  std::map<std::string, long> byThread;  // "name/tid" -> both kinds
};
Switches switches(pid_t pid);

}  // namespace ProcStats
