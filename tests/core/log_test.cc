#include "core/log.h"

#include "core/log_file.h"
#include "core/paths.h"
#include "core/serial_queue.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <future>
#include <regex>

namespace {

// The lines of today's log: the file moved aside last, then the current one (a test's lines
// may straddle a move).
std::vector<std::string> todaysLines() {
  // The file name follows the local date at the time of the call. A file that does not exist adds
  // no lines, so the result may be empty.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[40];
  std::strftime(name, sizeof name, "vantlow-%Y-%m-%d.log", &tm);
  std::vector<std::string> lines;
  for (const char* suffix : {".1", ""}) {
    std::ifstream in(Paths::logs() / (name + std::string(suffix)));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

// A local time on 16 December 2026: tm_year counts from 1900 and tm_mon from 0. With tm_isdst at
// -1, mktime works out daylight saving itself, so the expected clock text holds in any time zone.
std::chrono::system_clock::time_point localMoment(int h, int m, int s, int ms) {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 16;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

}  // namespace

TEST(LogLine, OrdinaryAndProblemForms) {
  auto when = localMoment(7, 5, 9, 42);
  EXPECT_EQ(Log::formatLine(Log::kInfoMark, "Desk online", when), "07:05:09.042    Desk online\n");
  EXPECT_EQ(Log::formatLine(Log::kWarnMark, "Desk lost", when), "07:05:09.042 !! Desk lost\n");
  EXPECT_EQ(Log::formatLine(Log::kInfoMark, "x", localMoment(23, 59, 59, 999)), "23:59:59.999    x\n");
}

// A text a peer chose is one line whatever it holds: no line feed in it starts a line that
// looks like the log's own, no escape sequence reaches a terminal; UTF-8 stays as written.
TEST(LogLine, ControlCharactersAreWrittenOut) {
  struct Case {
    const char* name;
    std::string_view text, written;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"a forged problem line", "Snapshot saved: Vox\n12:00:00.000 !! Desk lost",
       "Snapshot saved: Vox\\n12:00:00.000 !! Desk lost"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"a terminal's escape sequence", "\x1b[2Jgone", "\\x1b[2Jgone"},
      {"NUL, bell and DEL", "a\0b\ac\x7f"sv, "a\\x00b\\x07c\\x7f"},
      {"C1 controls: NEL and CSI", "a\u0085b\u009bc", "a\\x85b\\x9bc"},
      {"UTF-8 letters and marks", "Überspiel – Vox ✓ é", "Überspiel – Vox ✓ é"},
      {"the last letter before the C1 block", "\u00a0\u00bf", "\u00a0\u00bf"},
      {"a lone lead byte at the end", "a\xc2", "a\xc2"},
      {"backslashes as they are", "C:\\n", "C:\\n"},
  };
  const auto when = localMoment(7, 5, 9, 42);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Log::formatLine(Log::kInfoMark, c.text, when), "07:05:09.042    " + std::string(c.written) + "\n");
  }
}

TEST(LogFile, LinesLandInTheDaysFileInOrder) {
  Log::echo = false;
  for (int i = 0; i < 50; ++i) Log::info("line " + std::to_string(i));
  Log::warn("last");
  Log::flush();

  std::vector<std::string> ours;
  for (const auto& line : todaysLines())
    if (line.find(" line ") != std::string::npos || line.ends_with("!! last")) ours.push_back(line);
  // Must stop the test when lines are missing, because stepping back 51 places in a shorter vector
  // is undefined. More than 51 is fine: earlier runs of the day match the filter too.
  ASSERT_GE(ours.size(), 51u);
  std::vector<std::string> tail(ours.end() - 51, ours.end());
  const std::regex info(R"(\d\d:\d\d:\d\d\.\d\d\d {4}line (\d+))");
  for (int i = 0; i < 50; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(tail[i], m, info)) << tail[i];
    EXPECT_EQ(m[1], std::to_string(i));
  }
  EXPECT_TRUE(std::regex_match(tail[50], std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d !! last)"))) << tail[50];
}

// The log queue held up (a slow disk) while a peer makes the program log in a loop: the lines
// past the bound are dropped, and the first line after room came back says how many.
TEST(LogQueue, BurstPastTheBoundIsDroppedAndCountedInOneLine) {
  Log::echo = false;
  // Empties the queue, so that the count of waiting lines starts from zero and exactly kExtra of
  // them pass the bound.
  Log::flush();
  const std::string tag = "burst-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Holds the queue until the promise is fulfilled, so no line is written during the burst. It is
  // posted directly and takes none of the kMaxWaiting places.
  Log::q().post([released] { released.wait(); });
  constexpr int kExtra = 25;
  for (int i = 0; i < int(Log::kMaxWaiting) + kExtra; ++i) Log::info(tag + " " + std::to_string(i));
  // Has to come before the flush, which would otherwise wait behind the blocked job for ever.
  release.set_value();
  Log::flush();
  // The dropped lines are reported when the next line is logged, so the tail is kMaxWaiting kept
  // lines, the count, then this one.
  Log::info(tag + " after");
  Log::flush();

  std::vector<std::string> ours;
  for (const auto& line : todaysLines())
    if (line.find(tag) != std::string::npos || line.find("dropped: they came faster") != std::string::npos)
      ours.push_back(line);
  ASSERT_GE(ours.size(), Log::kMaxWaiting + 2);
  const std::vector<std::string> tail(ours.end() - long(Log::kMaxWaiting) - 2, ours.end());
  for (size_t i = 0; i < Log::kMaxWaiting; ++i)
    ASSERT_TRUE(tail[i].ends_with("    " + tag + " " + std::to_string(i))) << tail[i];
  EXPECT_TRUE(tail[Log::kMaxWaiting].ends_with(
      " !! 25 log lines were dropped: they came faster than the log could write them."))
      << tail[Log::kMaxWaiting];
  EXPECT_TRUE(tail[Log::kMaxWaiting + 1].ends_with("    " + tag + " after")) << tail[Log::kMaxWaiting + 1];
}

namespace {

struct RotationCase {
  const char* name;
  size_t existing;                 // bytes already in the file from an earlier run
  std::vector<size_t> lines;       // sizes of the lines appended, line feed included
  std::vector<uintmax_t> want;     // sizes of the file, then of .1, .2, .3 where they exist
};

// A line that would take the file past 100 bytes moves it to .1 first, and older files shift up by
// one. With 40, 150, 10: the 150 pushes the 40 to .1, then the 10 pushes the 150 to .1 and the 40
// to .2, giving {10, 150, 40}.
const RotationCase kRotations[] = {
    {"lines within the cap share the file", 0, {40, 40}, {80}},
    {"the line that would pass the cap starts a fresh file", 0, {40, 40, 40}, {40, 80}},
    {"a file left by an earlier run counts", 95, {10}, {10, 95}},
    {"a line longer than the cap goes whole into a file of its own", 0, {40, 150, 10}, {10, 150, 40}},
    {"past three older files the oldest goes", 0, {60, 61, 62, 63, 64, 65}, {65, 64, 63, 62}},
};

}  // namespace

TEST(LogRotation, Table) {
  for (const auto& c : kRotations) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const auto path = dir.path() / "vantlow-2026-12-16.log";
    if (c.existing > 0) dir.write(path.filename().string(), std::string(c.existing - 1, 'e') + "\n");
    LogFile file(path, 100, 3);
    for (size_t size : c.lines) ASSERT_TRUE(file.append(std::string(size - 1, 'x') + "\n"));
    std::vector<uintmax_t> sizes;
    if (std::filesystem::exists(path)) sizes.push_back(std::filesystem::file_size(path));
    for (int n = 1; std::filesystem::exists(file.older(n)); ++n)
      sizes.push_back(std::filesystem::file_size(file.older(n)));
    EXPECT_EQ(sizes, c.want);
    // The loop above stops at the first missing number; counting every name also catches a file
    // beyond a gap or past the third.
    EXPECT_EQ(dir.namesStartingWith("vantlow").size(), c.want.size()) << "no other files";
  }
}

// Read oldest file first, the kept files hold the newest lines in order, without a gap, and
// the current file ends with the last one.
TEST(LogRotation, KeptFilesHoldTheNewestLinesInOrder) {
  TempFolder dir;
  LogFile file(dir.path() / "vantlow.log", 100, 3);
  // Starting at 1000 keeps each line at 10 bytes, so ten fill a file to exactly 100. Four files
  // keep the last 40 of 200 lines, 1160 to 1199.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(file.append("line " + std::to_string(1000 + i) + "\n"));  // 10 bytes
  std::vector<int> numbers;
  for (const auto& name : {"vantlow.log.3", "vantlow.log.2", "vantlow.log.1", "vantlow.log"}) {
    std::ifstream in(dir.path() / name);
    ASSERT_TRUE(in) << name;
    for (std::string line; std::getline(in, line);) numbers.push_back(std::stoi(line.substr(5)));
  }
  ASSERT_EQ(numbers.size(), 40u) << "four files of ten lines";
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], 1160 + int(i));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "vantlow.log.4"));
}
