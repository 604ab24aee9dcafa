#include "core/log.h"

#include "core/log_file.h"
#include "core/mutex.h"
#include "core/paths.h"
#include "core/serial_queue.h"

#include <cstdio>
#include <deque>
#include <ctime>
#include <optional>
#include <string>

namespace Log {

std::atomic<bool> echo{true};

namespace {

// The file and the queue live until the process ends and are never destroyed: a line still
// queued while static objects are torn down at exit must not meet a closed file or a stopped
// queue.
struct LogState {
  std::optional<LogFile> file;  // on q(); made by the first write
  SerialQueue queue{"log"};
  std::atomic<size_t> waiting{0};   // lines posted to the queue and not yet written
  std::atomic<uint64_t> dropped{0};  // lines dropped since the last that found room
  Mutex recentLock;
  std::deque<std::string> recent GUARDED_BY(recentLock);  // newest first
};

LogState& state() {
  static LogState* s = new LogState;
  return *s;
}

std::string localDate(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

void toStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void writeOnQueue(const std::string& line) {
  auto& file = state().file;
  if (!file) {
    auto path = Paths::logs() / ("vantlow-" + localDate(std::chrono::system_clock::now()) + ".log");
    file.emplace(std::move(path), kMaxFileBytes, kKeptFiles);
  }
  // The log cannot report its own trouble in the file: standard error says it.
  if (auto written = file->append(line); !written) toStandardError(written.error() + "\n");
  if (echo.load()) toStandardError(line);
  LogState& s = state();
  MutexLock lock(s.recentLock);
  s.recent.push_front(line);
  if (s.recent.size() > kRecentLines) s.recent.pop_back();
}

// `text` onto `line` with each control character written out, so that no text a peer chose
// (a name from the network, a snapshot's name) starts a line of its own or moves a terminal's
// cursor: a line feed, a carriage return and a tab as \n, \r, \t, the other C0 controls and DEL
// as \xNN, and the C1 controls (U+0080 to U+009F, two bytes in UTF-8) as \xNN of their code
// point. Every other byte, each of a UTF-8 sequence among them, is kept as it is.
void appendEscaped(std::string& line, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex = [&](unsigned char c) {
    line += "\\x";
    line += kHex[c >> 4];
    line += kHex[c & 0xf];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      hex(c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      hex(static_cast<unsigned char>(text[++i]));
    } else {
      line += char(c);
    }
  }
}

}  // namespace

SerialQueue& q() { return state().queue; }

std::vector<std::string> recent() {
  LogState& s = state();
  MutexLock lock(s.recentLock);
  return {s.recent.begin(), s.recent.end()};
}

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
  appendEscaped(line, text);
  line += '\n';
  return line;
}

void write(std::string_view mark, std::string_view text) {
  LogState& s = state();
  if (s.waiting.fetch_add(1) >= kMaxWaiting) {
    s.waiting.fetch_sub(1);
    s.dropped.fetch_add(1);
    return;
  }
  const auto now = std::chrono::system_clock::now();
  std::string line = formatLine(mark, text, now);
  if (const uint64_t missed = s.dropped.exchange(0); missed > 0)
    line.insert(0, formatLine(kWarnMark,
                              std::to_string(missed) + (missed == 1 ? " log line was" : " log lines were") +
                                  " dropped: they came faster than the log could write them.",
                              now));
  try {
    s.queue.post([line = std::move(line)] {
      state().waiting.fetch_sub(1);
      writeOnQueue(line);
    });
  } catch (...) {
    s.waiting.fetch_sub(1);
    throw;
  }
}

void info(std::string_view text) { write(kInfoMark, text); }
void warn(std::string_view text) { write(kWarnMark, text); }

void flush() {
  if (q().isCurrent()) return;
  q().sync([] {});
}

}  // namespace Log
