// What the page is told of the counter's format, read from where Pro Tools lights the dots
// between its digits (counterText's form: a blank for a dark digit, "." after a lit dot).
#include "web/desk_view.h"

#include <gtest/gtest.h>

namespace {

struct ModeCase {
  const char* name;
  const char* counter;
  const char* want;
};
const ModeCase kModes[] = {
    {"timecode hh.mm.ss.ff", "01.02.03.04", "timecode"},
    {"bars|beats with blank leading digits", "   1.1.000", "bars|beats"},
    {"bars|beats, four digits of bars", "1024.3.480", "bars|beats"},
    {"min:secs", "  1.23.456", "min:secs"},
    {"feet+frames", "   120.15", "feet"},
    {"samples", "  480000", "samples"},
    {"a dark counter", "        ", ""},
    {"nothing yet", "", ""},
    {"dots no format makes", "000.123.45", ""},
    {"one dot, three after it", " 1234.567", ""},
};

TEST(CounterMode, ReadsTheFormatFromTheDots) {
  for (const auto& c : kModes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(counterMode(c.counter), c.want);
  }
}

}  // namespace
