/*
 * Turns each table row's hex text into bytes, runs them through forEachMidiMessage, and compares
 * the pieces it hands back, in order, with the expected hex.
 */
#include "hui/midi_messages.h"

#include "core/hex.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
  const char* name;
  const char* group;
  std::vector<std::string> want;
};
const SplitCase kSplits[] = {
    {"empty", "", {}},
    {"controller pair", "b0 0f 04 b0 2f 40", {"b0 0f 04", "b0 2f 40"}},
    {"sysex ends at its f7", "f0 00 00 66 05 00 10 01 41 f7 90 00 7f", {"f0 00 00 66 05 00 10 01 41 f7", "90 00 7f"}},
    {"sysex without f7 takes the rest", "b0 0c 03 f0 00 00 66 90 00", {"b0 0c 03", "f0 00 00 66 90 00"}},
    {"data bytes first stay together", "02 55 b0 22 30", {"02 55", "b0 22 30"}},
    {"status without data", "b0 f8 90 00 7f", {"b0", "f8", "90 00 7f"}},
};

TEST(MidiMessages, SplitsAGroupIntoSingleMessages) {
  for (const auto& c : kSplits) {
    SCOPED_TRACE(c.name);
    // Text that fromHex refuses becomes an empty group, so a mistyped row fails on its expected
    // messages instead of reading an absent value. The row named empty expects no callback at all.
    auto group = fromHex(c.group).value_or(std::vector<uint8_t>{});
    std::vector<std::string> got;
    size_t total = 0;
    forEachMidiMessage(std::span<const uint8_t>(group), [&](std::span<const uint8_t> m) {
      got.push_back(hex(m));
      total += m.size();
    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(total, group.size()) << "every byte goes out once";
  }
}

}  // namespace
