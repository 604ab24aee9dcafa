#pragma once
// How many of the lines this process logged lately (Log::recent: the last 200) contain `text`,
// once every line submitted so far is written. Not the log file: every test process of a run
// writes to the same one, and in a parallel run it has held some processes' lines twice.

#include "core/log.h"

#include <algorithm>
#include <string>

inline int loggedLinesWith(const std::string& text) {
  Log::flush();
  const auto lines = Log::recent();
  return int(std::count_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}
