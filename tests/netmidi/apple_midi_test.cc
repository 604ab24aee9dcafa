#include "netmidi/apple_midi.h"

#include "core/hex.h"

#include <gtest/gtest.h>

using namespace AppleMidi;

namespace {

std::vector<uint8_t> bytes(const std::string& text) {
  auto b = fromHex(text);
  EXPECT_TRUE(b) << text;
  return b.value_or(std::vector<uint8_t>{});
}

// Token 01020304, SSRC 0a0b0c0d throughout.
struct WireCase {
  const char* name;
  Command command;
  std::string wire;
  size_t fixed;  // bytes before the name
};

const WireCase kWire[] = {
    {"IN with a name", Exchange{Kind::invitation, 2, 0x01020304, 0x0a0b0c0d, "Vantlow 1"},
     "ff ff 49 4e 00 00 00 02 01 02 03 04 0a 0b 0c 0d 56 61 6e 74 6c 6f 77 20 31 00", 16},
    {"OK with a name", Exchange{Kind::accept, 2, 0x01020304, 0x0a0b0c0d, "Mac"},
     "ff ff 4f 4b 00 00 00 02 01 02 03 04 0a 0b 0c 0d 4d 61 63 00", 16},
    {"NO without a name", Exchange{Kind::reject, 2, 0x01020304, 0x0a0b0c0d, std::nullopt},
     "ff ff 4e 4f 00 00 00 02 01 02 03 04 0a 0b 0c 0d", 16},
    {"BY with token 0", Exchange{Kind::end, 2, 0, 0x0a0b0c0d, std::nullopt},
     "ff ff 42 59 00 00 00 02 00 00 00 00 0a 0b 0c 0d", 16},
    {"CK count 1", Sync{0x0a0b0c0d, 1, {100, 0x100000002, 0}},
     "ff ff 43 4b 0a 0b 0c 0d 01 00 00 00 00 00 00 00 00 00 00 64 00 00 00 01 00 00 00 02"
     " 00 00 00 00 00 00 00 00",
     36},
    {"RS in the high half", Feedback{0x0a0b0c0d, 0x1234}, "ff ff 52 53 0a 0b 0c 0d 12 34 00 00", 12},
    {"RS with both halves", Feedback{0x0a0b0c0d, 0x1234, 0x0042}, "ff ff 52 53 0a 0b 0c 0d 12 34 00 42", 12},
};

}  // namespace

TEST(AppleMidi, EncodesAndDecodesEachCommandAsOnTheWire) {
  for (const auto& c : kWire) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(encode(c.command)), c.wire);
    EXPECT_EQ(decode(bytes(c.wire)), c.command);
  }
}

TEST(AppleMidi, DecodeTable) {
  struct Case {
    const char* name;
    std::string wire;
    std::optional<Command> want;
  };
  const std::string kStamps123 =
      " 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 03";
  const Case cases[] = {
      {"RS in the low half", "ff ff 52 53 0a 0b 0c 0d 00 00 12 34", Feedback{0x0a0b0c0d, 0x1234, 0x1234}},
      {"RS high half wins, the low half kept", "ff ff 52 53 0a 0b 0c 0d 00 01 12 34", Feedback{0x0a0b0c0d, 1, 0x1234}},
      {"name without NUL runs to the end", "ff ff 49 4e 00 00 00 02 00 00 00 07 00 00 00 09 41 42",
       Exchange{Kind::invitation, 2, 7, 9, "AB"}},
      {"name stops at the first NUL", "ff ff 4f 4b 00 00 00 02 00 00 00 07 00 00 00 09 41 00 42 00",
       Exchange{Kind::accept, 2, 7, 9, "A"}},
      {"another version kept as found", "ff ff 49 4e 00 00 00 03 00 00 00 07 00 00 00 09 00",
       Exchange{Kind::invitation, 3, 7, 9, ""}},
      {"bytes after CK ignored", "ff ff 43 4b 00 00 00 09 02 00 00 00" + kStamps123 + " ee", Sync{9, 2, {1, 2, 3}}},
      {"CK count 3", "ff ff 43 4b 00 00 00 09 03 00 00 00" + kStamps123, std::nullopt},
      {"CK one byte short", "ff ff 43 4b 00 00 00 09 02 00 00 00" + kStamps123.substr(0, kStamps123.size() - 3),
       std::nullopt},
      {"unknown command", "ff ff 58 58 00 00 00 02 00 00 00 07 00 00 00 09", std::nullopt},
      {"RTP packet", "80 61 00 01 00 00 00 00 00 00 00 09 03 90 40 7f", std::nullopt},
      {"one 0xff", "ff", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(bytes(c.wire)), c.want);
  }
}

TEST(AppleMidi, EveryCutIsRejectedOrKeepsTheFixedFields) {
  for (const auto& c : kWire) {
    SCOPED_TRACE(c.name);
    auto wire = bytes(c.wire);
    for (size_t n = 0; n < wire.size(); ++n) {
      auto cut = decode({wire.data(), n});
      if (n < c.fixed) {
        EXPECT_FALSE(cut) << n;
        continue;
      }
      // Only a name can be cut: it keeps the bytes before the cut.
      ASSERT_TRUE(cut) << n;
      auto want = std::get<Exchange>(c.command);
      if (n == 16) want.name.reset();
      else want.name = want.name->substr(0, n - 16);
      EXPECT_EQ(*cut, Command(want)) << n;
    }
  }
}

TEST(AppleMidi, DecodeGivesBackWhatWasEncoded) {
  std::vector<Command> commands;
  for (Kind kind : {Kind::invitation, Kind::accept, Kind::reject, Kind::end})
    for (uint32_t v : {0u, 1u, 0x80000000u, 0xffffffffu}) {
      commands.push_back(Exchange{kind, v, ~v, v ^ 0x5a5a5a5a, std::nullopt});
      commands.push_back(Exchange{kind, 2, v, ~v, std::string(v % 300, 'x')});
      commands.push_back(Exchange{kind, 2, v, v, "Jörg’s Mac"});
    }
  for (uint8_t count = 0; count <= 2; ++count)
    for (uint64_t t : {uint64_t{0}, uint64_t{1}, ~uint64_t{0}, uint64_t{0x0123456789abcdef}})
      commands.emplace_back(std::in_place_type<Sync>, static_cast<uint32_t>(t), count, std::array{t, ~t, t >> 3});
  for (uint32_t seq : {0u, 1u, 0x8000u, 0xffffu}) commands.emplace_back(std::in_place_type<Feedback>, ~seq, static_cast<uint16_t>(seq));
  for (const auto& c : commands) EXPECT_EQ(decode(encode(c)), c) << hex(encode(c));
}
