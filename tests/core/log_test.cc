#include "core/log.h"

#include "core/paths.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>

namespace {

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

TEST(LogFile, LinesLandInTheDaysFileInOrder) {
  Log::echo = false;
  for (int i = 0; i < 50; ++i) Log::info("line " + std::to_string(i));
  Log::warn("last");
  Log::flush();

  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[40];
  std::strftime(name, sizeof name, "vantlow-%Y-%m-%d.log", &tm);
  std::ifstream in(Paths::logs() / name);
  ASSERT_TRUE(in) << (Paths::logs() / name);
  std::vector<std::string> ours;
  for (std::string line; std::getline(in, line);)
    if (line.find(" line ") != std::string::npos || line.ends_with("!! last")) ours.push_back(line);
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
