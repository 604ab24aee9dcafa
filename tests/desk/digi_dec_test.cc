#include "desk/digi_dec.h"

#include "core/hex.h"
#include "desk/digi_frame.h"
#include "desk/unit_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes(const char* text) {
  auto b = fromHex(text);
  EXPECT_TRUE(b) << text;
  return b.value_or(std::vector<uint8_t>{});
}

// Every event of a body, read by one decoder as a unit of `kind` would be.
std::vector<DeskEvent> events(std::span<const uint8_t> body, UnitKind kind) {
  DigiDec decoder;
  std::vector<DeskEvent> out;
  for (const DigiMsg& m : DigiBody(body))
    if (DeskEvent e = decoder.decode(m, traitsOf(kind)); !std::holds_alternative<std::monostate>(e.value))
      out.push_back(e);
  return out;
}

using E = DeskEvent;
constexpr UnitKind kPro = UnitKind::faderPack;
constexpr UnitKind kC24 = UnitKind::control24;

TEST(DigiDec, EveryKindOfDeskMessage) {
  struct Case {
    const char* name;
    UnitKind kind;
    const char* body;
    std::vector<DeskEvent> want;
  };
  const Case cases[] = {
      {"fader: coarse, then fine on running status", kPro, "b0 03 40 23 10", {{E::Fader{3, 0x40 * 8 + 1}}}},
      {"fader at the top", kPro, "b0 1f 7f b0 3f 70", {{E::Fader{31, 1023}}}},
      {"fine half without its coarse half reads it as 0", kPro, "b0 25 70", {{E::Fader{5, 7}}}},
      {"the coarse half alone is no move yet", kPro, "b0 04 10", {}},
      {"each fader keeps its own coarse half",
       kPro,
       "b0 01 10 b0 02 20 b0 21 00 b0 22 00",
       {{E::Fader{1, 128}}, {E::Fader{2, 256}}}},
      {"touch sensor down, then up", kPro, "90 09 42 90 09 02", {{E::Touch{2, true}}, {E::Touch{2, false}}}},
      {"mute on the last strip of a Fader Pack", kPro, "90 08 47", {{E::StripButton{7, 8, true}}}},
      {"zone 8 is no strip of a Fader Pack", kPro, "90 08 48", {{E::SectionButton{8, 8, true}}}},
      {"zone 8 is a strip of a Control|24", kC24, "90 08 48", {{E::StripButton{8, 8, true}}}},
      {"a button from 0E up is a section button",
       kPro,
       "90 0e 01 90 10 5c",
       {{E::SectionButton{0x0E, 1, false}}, {E::SectionButton{0x10, 0x1C, true}}}},
      {"V-pot one step each way", kPro, "b0 41 41 b0 47 3f", {{E::Vpot{1, 1}}, {E::Vpot{7, -1}}}},
      {"V-pot 9 only on a Control|24", kPro, "b0 48 41", {}},
      {"V-pot 24 of a Control|24", kC24, "b0 57 42", {{E::Vpot{23, 2}}}},
      {"jog two steps anticlockwise", kPro, "b0 5c 3e", {{E::Jog{-2}}}},
      {"jog on a Control|24 too", kC24, "b0 5c 41", {{E::Jog{1}}}},
      {"other controllers, sysex and other statuses say nothing",
       kPro,
       "b0 60 01 f0 13 00 40 20 00 41 f7 c0 05 e0 01 02",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto body = bytes(c.body);
    EXPECT_EQ(events(body, c.kind), c.want);
  }
}

// Whatever a cut body still carries is read as in the whole body: the decoder never reads past
// a message or invents one.
TEST(DigiDec, EveryCutOfABodyGivesAPrefixOfItsEvents) {
  const auto body = bytes("b0 03 40 23 10 90 09 42 90 10 5c f0 13 00 40 20 00 41 f7 b0 41 41 5c 3e 90 08 47");
  for (UnitKind kind : {kPro, kC24}) {
    const auto whole = events(body, kind);
    ASSERT_EQ(whole.size(), 6u);
    for (size_t n = 0; n <= body.size(); ++n) {
      const auto cut = events(std::span(body.data(), n), kind);
      ASSERT_LE(cut.size(), whole.size()) << n;
      EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin())) << "cut at " << n;
    }
  }
}

// host 00:11:22:33:44:55, version "1.2.3", then the nine-byte name field as given.
DigiFrame announcement(const char* nameField) {
  DigiFrame f;
  f.cmd = 0xE0;
  f.body = bytes("00 11 22 33 44 55  00 00 00 00 00 00 00 00 00  31 2e 32 2e 33 00 00 00 00");
  const auto name = bytes(nameField);
  f.body.insert(f.body.end(), name.begin(), name.end());
  return f;
}

TEST(UnitKind, TraitsOfEachAnnouncedName) {
  struct Case {
    const char* nameField;
    UnitKind kind;
    uint8_t family;
    int strips, scribbleWidth, nameLine;
    bool hasTopRow;
    uint8_t counterAddress;
  };
  const Case cases[] = {
      {"4d 41 49 4e 55 4e 49 54 00", UnitKind::main, 0, 8, 8, 32, true, 0x09},        // MAINUNIT
      {"6d 61 69 6e 75 6e 69 74 00", UnitKind::main, 0, 8, 8, 32, true, 0x09},        // mainunit
      {"46 41 44 45 52 53 00 00 00", UnitKind::faderPack, 0, 8, 8, 32, true, 0x09},   // FADERS
      {"4d 41 49 4e 00 00 00 00 00", UnitKind::faderPack, 0, 8, 8, 32, true, 0x09},   // MAIN
      {"00 00 00 00 00 00 00 00 00", UnitKind::faderPack, 0, 8, 8, 32, true, 0x09},   // no name
      {"43 4e 54 52 4c 32 34 00 00", UnitKind::control24, 1, 24, 4, 0, false, 0x19},  // CNTRL24
      {"63 6e 74 72 6c 7c 32 34 00", UnitKind::control24, 1, 24, 4, 0, false, 0x19},  // cntrl|24
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nameField);
    const auto announced = Announce::parse(announcement(c.nameField));
    ASSERT_TRUE(announced);
    const UnitKind kind = unitKindOf(announced->name);
    EXPECT_EQ(kind, c.kind);
    const UnitTraits& t = traitsOf(kind);
    EXPECT_EQ(t.family, c.family);
    EXPECT_EQ(t.strips, c.strips);
    EXPECT_EQ(t.scribbleWidth, c.scribbleWidth);
    EXPECT_EQ(t.nameLine, c.nameLine);
    EXPECT_EQ(t.hasTopRow, c.hasTopRow);
    EXPECT_EQ(t.counterAddress, c.counterAddress);
  }
}

// Each kind's row, from the units' own addresses: a ProControl strip's top row at 0-7 and
// name at 32-39, a Control|24's one line at 0-23.
TEST(UnitKind, EachKindHasItsRow) {
  struct Case {
    UnitKind kind;
    uint8_t family;
    int strips, scribbleWidth, nameLine;
    bool hasTopRow;
    int topRowLine, topRowWidth;
    uint8_t counterAddress;
  };
  const Case cases[] = {
      {UnitKind::faderPack, 0, 8, 8, 32, true, 0, 8, 0x09},
      {UnitKind::main, 0, 8, 8, 32, true, 0, 8, 0x09},
      {UnitKind::control24, 1, 24, 4, 0, false, 0, 0, 0x19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    const UnitTraits& t = traitsOf(c.kind);
    EXPECT_EQ(t.family, c.family);
    EXPECT_EQ(t.strips, c.strips);
    EXPECT_EQ(t.scribbleWidth, c.scribbleWidth);
    EXPECT_EQ(t.nameLine, c.nameLine);
    EXPECT_EQ(t.hasTopRow, c.hasTopRow);
    EXPECT_EQ(t.topRowLine, c.topRowLine);
    EXPECT_EQ(t.topRowWidth, c.topRowWidth);
    EXPECT_EQ(t.counterAddress, c.counterAddress);
  }
}

}  // namespace
