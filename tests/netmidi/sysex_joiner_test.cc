/*
 * Feeds commands one at a time to a SysexJoiner and checks what it hands back and how many
 * messages it counts as dropped. A whole message or another command comes back at once, while a
 * part gives nothing until the last one completes the message. The joiner keeps state between
 * calls, so each table row starts with a new one.
 */
#include "netmidi/sysex_joiner.h"

#include "core/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::vector<uint8_t> bytes(const std::string& text) {
  auto b = fromHex(text);
  EXPECT_TRUE(b) << text;
  return b.value_or(std::vector<uint8_t>{});
}

}  // namespace

TEST(SysexJoiner, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> commands;  // "reset" calls reset()
    std::vector<std::string> want;
    uint64_t dropped;
  };
  // The count is of messages, not parts: three orphan parts in a row add one. A message cancelled
  // by F4 adds none.
  const Case cases[] = {
      {"whole message passes", {"f0 01 f7"}, {"f0 01 f7"}, 0},
      {"other commands pass", {"90 40 7f", "f8", "f5 01 f7"}, {"90 40 7f", "f8", "f5 01 f7"}, 0},
      {"three parts joined", {"f0 01 f0", "f7 02 f0", "f7 03 f7"}, {"f0 01 02 03 f7"}, 0},
      {"empty parts joined", {"f0 f0", "f7 f7"}, {"f0 f7"}, 0},
      {"commands between parts pass in order", {"f0 01 f0", "f8", "b0 01 02", "f7 02 f7"},
       {"f8", "b0 01 02", "f0 01 02 f7"}, 0},
      {"cancelled without counting", {"f0 01 f0", "f7 02 f4", "f0 03 f4", "90 40 7f"}, {"90 40 7f"}, 0},
      {"orphan parts counted once", {"f7 01 f0", "f7 02 f0", "f7 03 f7", "f0 04 f7"}, {"f0 04 f7"}, 1},
      {"unfinished message dropped by a whole one", {"f0 01 f0", "f0 02 f7"}, {"f0 02 f7"}, 1},
      {"unfinished message dropped by a new first part", {"f0 01 f0", "f0 02 f0", "f7 03 f7"}, {"f0 02 03 f7"}, 1},
      {"reset drops the message being joined and its rest", {"f0 01 f0", "reset", "f7 02 f0", "f7 03 f7", "f0 04 f7"},
       {"f0 04 f7"}, 1},
      {"reset between messages drops nothing", {"reset", "f0 01 f7"}, {"f0 01 f7"}, 0},
      {"a lone F7", {"f7"}, {}, 1},
      {"F0 with another end", {"f0 01 f8"}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SysexJoiner joiner;
    std::vector<std::string> got;
    for (const auto& command : c.commands) {
      // Handled before the hex conversion, which would report this word as bad text.
      if (command == "reset") {
        joiner.reset();
        continue;
      }
      auto b = bytes(command);
      if (auto m = joiner.take(b)) got.push_back(hex(*m));
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(joiner.dropped(), c.dropped);
  }
}

TEST(SysexJoiner, DropsAMessagePastTheBoundWithTheRestOfItsParts) {
  // Makes a part of data + 2 bytes: the two markers with `data` bytes of 01 between them.
  auto part = [](uint8_t first, size_t data, uint8_t last) {
    std::vector<uint8_t> p(data + 2, 0x01);
    p.front() = first;
    p.back() = last;
    return p;
  };
  SysexJoiner joiner;
  // Exactly at the bound: F0, the data, F7.
  EXPECT_FALSE(joiner.take(part(0xF0, 40000, 0xF0)));
  // F0, 40000 bytes, kMaxBytes - 2 - 40000 more and F7 add up to exactly kMaxBytes; the inner
  // markers are not part of the joined message.
  auto whole = joiner.take(part(0xF7, SysexJoiner::kMaxBytes - 2 - 40000, 0xF7));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), SysexJoiner::kMaxBytes);
  // One byte past it.
  EXPECT_FALSE(joiner.take(part(0xF0, 40000, 0xF0)));
  // F0 and kMaxBytes - 1 data bytes already fill the bound, leaving no room for the F7. The part
  // after this one belongs to the dropped message and must not raise the count again.
  EXPECT_FALSE(joiner.take(part(0xF7, SysexJoiner::kMaxBytes - 1 - 40000, 0xF0)));
  EXPECT_FALSE(joiner.take(part(0xF7, 10, 0xF7)));
  EXPECT_EQ(joiner.dropped(), 1u);
  auto small = bytes("f0 05 f7");
  auto next = joiner.take(small);
  ASSERT_TRUE(next);
  EXPECT_EQ(hex(*next), "f0 05 f7");
  // Still 1: the joiner has recovered, and the small message passed without another drop.
  EXPECT_EQ(joiner.dropped(), 1u);
}
