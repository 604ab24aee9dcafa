#pragma once
// The program's log. Every line goes, in submission order, to the day's file
// "vantlow-yyyy-MM-dd.log" in Paths::logs() and (while `echo` is set) to standard error.
// Callable from any thread; callers never wait for the disk: the time stamp is taken on the
// caller's thread and the write happens on the serial queue "log".
//
// Line format: "HH:mm:ss.SSS", one blank, a three-character mark ("   " for ordinary lines,
// "!! " for problems), the text, a line feed. Whatever the text holds, a line is one line: its
// control characters are written out (a line feed as \n, a carriage return as \r, a tab as \t,
// the other C0 controls, DEL and the C1 controls as \xNN of their code point); the rest of the
// text, UTF-8 included, is written as it is.
//
// The file is opened on the first write and kept; its date is the day of that first write.
// If it cannot be opened, lines reach standard error only. It is capped (core/log_file.h): past
// kMaxFileBytes it moves to "vantlow-yyyy-MM-dd.log.1" (older ones to .2 and .3, the one past
// that is removed) and a fresh file starts.
//
// Lines waiting for the queue are bounded: past kMaxWaiting a line is dropped and counted, and
// the next line that finds room is preceded by one (a problem line) saying how many were
// dropped. A caller logging in a loop costs memory and disk up to these bounds, never more.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class SerialQueue;

namespace Log {

inline constexpr std::string_view kInfoMark = "   ";
inline constexpr std::string_view kWarnMark = "!! ";

inline constexpr size_t kMaxWaiting = 10000;
inline constexpr uint64_t kMaxFileBytes = uint64_t{5} * 1024 * 1024;
inline constexpr int kKeptFiles = 3;

// While true every line is also written to standard error. Initially true.
extern std::atomic<bool> echo;

void info(std::string_view text);
void warn(std::string_view text);
void write(std::string_view mark, std::string_view text);

// The line as it is written, for a given moment (local time).
std::string formatLine(std::string_view mark, std::string_view text,
                       std::chrono::system_clock::time_point when);

// The last kRecentLines lines written, newest first (what the page shows). Any thread.
inline constexpr size_t kRecentLines = 200;
std::vector<std::string> recent();

// Waits until every line submitted so far has been written. For console modes before they
// exit, and for tests.
void flush();

// The queue that owns the file and standard error.
SerialQueue& q();

}  // namespace Log
