#include "core/log.h"

#include "core/paths.h"
#include "core/serial_queue.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>

namespace Log {

std::atomic<bool> echo{true};

namespace {

// Lives on q(); opened by the first write.
struct LogFile {
  bool tried = false;
  std::ofstream out;
};

// The file and the queue live until the process ends and are never destroyed: a line still
// queued while static objects are torn down at exit must not meet a closed file or a stopped
// queue.
struct LogState {
  LogFile file;
  SerialQueue queue{"log"};
};

LogState& state() {
  static LogState* s = new LogState;
  return *s;
}

LogFile& file() { return state().file; }

std::string localDate(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

void writeOnQueue(const std::string& line) {
  LogFile& f = file();
  if (!f.tried) {
    f.tried = true;
    auto path = Paths::logs() / ("vantlow-" + localDate(std::chrono::system_clock::now()) + ".log");
    f.out.open(path, std::ios::out | std::ios::app | std::ios::binary);
  }
  if (f.out.is_open()) {
    f.out << line;
    f.out.flush();
  }
  if (echo.load()) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace

SerialQueue& q() { return state().queue; }

std::string formatLine(std::string_view mark, std::string_view text,
                       std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms));
  std::string line;
  line.reserve(text.size() + 18);
  line += stamp;
  line += ' ';
  line += mark;
  line += text;
  line += '\n';
  return line;
}

void write(std::string_view mark, std::string_view text) {
  std::string line = formatLine(mark, text, std::chrono::system_clock::now());
  q().post([line = std::move(line)] { writeOnQueue(line); });
}

void info(std::string_view text) { write(kInfoMark, text); }
void warn(std::string_view text) { write(kWarnMark, text); }

void flush() {
  if (q().isCurrent()) return;
  q().sync([] {});
}

}  // namespace Log
