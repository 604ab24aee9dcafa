// The bridge's displays: top rows, names, the counter, extra units and repainting, between a
// scripted desk and a scripted Pro Tools.

#include "tests/support/bridge_rig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using rig::Rig;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;

// The rig opens four HUI ports of eight strips, and the first four units fill them. The fifth
// unit, index 4, has no port of its own and is the extra one.
const std::vector<std::string> kFiveUnits = {"MAINUNIT", "FADERPCK", "FADERPCK", "FADERPCK", "FADERPCK"};

Config withTopRow(TopRowMode mode) {
  Config c;
  c.topRow = mode;
  return c;
}
// The top row is blank so that level texts do not mix with the messages an extra unit is expected
// to get.
Config withExtra(ExtraUnitMode mode) {
  Config c;
  c.topRow = TopRowMode::blank;
  c.extraUnits = mode;
  return c;
}

// A scribble message as the desk reads it: F0 13 family 40 address 00, the text padded with
// blanks to `width`, F7.
std::string scribble(int family, int address, std::string text, int width) {
  // Shorter text is padded and longer text is cut, so the message always carries exactly `width`
  // characters.
  text.resize(size_t(width), ' ');
  char head[32];
  std::snprintf(head, sizeof head, "f0 13 %02x 40 %02x 00 ", family, address);
  return head + hex(std::vector<uint8_t>(text.begin(), text.end())) + " f7";
}

// Splits a 10-bit level over two controls: the upper seven bits go to control `strip`, the lower
// three to the high bits of control 0x20 + `strip`. For 835 that is 0x68 and 0x30, as 104 * 8 + 3
// = 835.
std::string faderBytes(int strip, int value) {
  char b[32];
  std::snprintf(b, sizeof b, "b0 %02x %02x b0 %02x %02x", strip, value >> 3, 0x20 + strip, (value & 7) << 4);
  return b;
}

// Pro Tools' strip-name message for one strip of a port.
std::string nameBytes(int strip, const std::string& four) {
  std::vector<uint8_t> b{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, uint8_t(strip)};
  b.insert(b.end(), four.begin(), four.end());
  b.push_back(0xF7);
  return hex(b);
}

struct LevelCase {
  const char* name;
  int hostFader;
  const char* topRow;
};
// Levels are set flush right in eight characters, so the leading blanks are part of the expected
// text.
const LevelCase kLevels[] = {
    {"unity", 835, "    +0.0"},
    {"near the bottom", 7, "  -147.5"},
    {"silence", 0, "    -inf"},
    {"the top", 1023, "   +12.0"},
};

TEST(BridgeTopRow, LevelInDecibels) {
  Rig r(withTopRow(TopRowMode::db), {"MAINUNIT"});
  r.clear();
  for (const auto& c : kLevels) {
    SCOPED_TRACE(c.name);
    // Moves past the 80 ms limit on top row updates; otherwise the second and later levels would
    // not be shown.
    r.advance(1s);
    r.fromProTools(0, faderBytes(0, c.hostFader).c_str());
    EXPECT_THAT(r.takeDesk(0), ElementsAre("fader 0 " + std::to_string(c.hostFader), scribble(0, 0, c.topRow, 8)));
  }
}

TEST(BridgeTopRow, AtMostOneUpdateIn80Milliseconds) {
  Rig r(withTopRow(TopRowMode::db), {"MAINUNIT"});
  r.advance(1s);
  r.clear();
  // This paint starts the limit. Counted from here, 7 arrives at 50 ms and 1023 at 80 ms, and
  // neither is painted; the level sent at 81 ms is.
  r.fromProTools(0, faderBytes(0, 835).c_str());
  EXPECT_THAT(r.takeDesk(0), Contains(scribble(0, 0, "    +0.0", 8)));
  r.advance(50ms);
  r.fromProTools(0, faderBytes(0, 7).c_str());
  r.advance(30ms);  // exactly 80 ms: still too soon
  r.fromProTools(0, faderBytes(0, 1023).c_str());
  EXPECT_THAT(r.takeDesk(0), ElementsAre("fader 0 7", "fader 0 1023"));  // no top row
  r.advance(1ms);
  r.fromProTools(0, faderBytes(0, 1023).c_str());
  EXPECT_THAT(r.takeDesk(0), ElementsAre("fader 0 1023", scribble(0, 0, "   +12.0", 8)));

  // A name forces the top row however soon.
  r.fromProTools(0, faderBytes(0, 7).c_str());
  r.fromProTools(0, nameBytes(0, "Vox ").c_str());
  EXPECT_THAT(r.takeDesk(0), Contains(scribble(0, 0, "  -147.5", 8)));
}

TEST(BridgeTopRow, TouchedStripShowsTheHand) {
  Rig r(withTopRow(TopRowMode::db), {"MAINUNIT"});
  r.advance(1s);
  r.clear();
  // The last two bytes have no status byte of their own and continue the b0 before them (MIDI
  // running status). They complete the level: 0x68 * 8 + 3 = 835.
  r.fromUnit(0, "90 09 40 b0 00 68 20 30");  // strip 0 held at 835
  EXPECT_THAT(r.takeDesk(0), ElementsAre(scribble(0, 0, "    +0.0", 8)));
  // With the 80 ms limit long past, only the touch can explain the silence that follows. The fader
  // move itself is held back as well.
  r.advance(1s);
  r.fromProTools(0, faderBytes(0, 1023).c_str());  // Pro Tools' level is not shown
  EXPECT_THAT(r.takeDesk(0), IsEmpty());
}

TEST(BridgeTopRow, NameMode) {
  Rig r(withTopRow(TopRowMode::name), {"MAINUNIT"});
  r.clear();
  // The counter is written on the desk's queue, so it is read there too.
  int changes = r.onQueue([&] { return r.changes; });
  r.fromProTools(0, nameBytes(0, "Vox ").c_str());
  // The trailing blank of "Vox " is dropped. Address 32 + strip is the lower row, where two blanks
  // lead the name; address 0 + strip is the top row, where it is set flush right.
  EXPECT_THAT(r.takeDesk(0), ElementsAre(scribble(0, 32, "  Vox", 8), scribble(0, 0, "     Vox", 8)));
  EXPECT_EQ(r.onQueue([&] { return r.changes; }), changes + 1);
  r.fromProTools(0, faderBytes(0, 500).c_str());  // same text: not sent again
  EXPECT_THAT(r.takeDesk(0), ElementsAre("fader 0 500"));
}

TEST(BridgeTopRow, BlankModeNeverWritesIt) {
  Rig r(withTopRow(TopRowMode::blank), {"MAINUNIT"});
  r.fromProTools(0, nameBytes(0, "Vox ").c_str());
  r.fromProTools(0, faderBytes(0, 500).c_str());
  // Coming back online repaints the unit, so this also covers the path that sends everything
  // again.
  r.restart(0, "MAINUNIT");
  for (const auto& m : r.takeDesk(0)) EXPECT_FALSE(m.starts_with("f0 13 00 40 00")) << m;
}

// New settings on the desk queue, as the page hands them over: the top row is repainted in its
// new mode at once (or cleared, going blank), a changed V-pot direction holds from the next
// turn, and settings that change nothing on the desk send nothing.
TEST(BridgeSettingsChange, TakesEffectAtOnce) {
  Rig r(withTopRow(TopRowMode::db), {"MAINUNIT"});
  r.fromProTools(0, nameBytes(0, "Vox ").c_str());
  r.advance(1s);
  r.fromProTools(0, faderBytes(0, 835).c_str());
  r.clear();
  struct Case {
    const char* name;
    void (*change)(BridgeSettings&);
    std::vector<std::string> top;  // what reaches strip 0's top row
  };
  const Case cases[] = {
      {"the name in place of the level",
       [](BridgeSettings& s) { s.topRow = TopRowMode::name; },
       {scribble(0, 0, "     Vox", 8)}},
      {"blank clears it", [](BridgeSettings& s) { s.topRow = TopRowMode::blank; }, {scribble(0, 0, "", 8)}},
      {"the level again", [](BridgeSettings& s) { s.topRow = TopRowMode::db; }, {scribble(0, 0, "    +0.0", 8)}},
      {"the V-pots turned round: no display", [](BridgeSettings& s) { s.vpotInvert = true; }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.onQueue([&] {
      BridgeSettings next = r.bridge->settings();
      c.change(next);
      r.bridge->setSettings(std::move(next));
      return 0;
    });
    std::vector<std::string> top;
    for (const auto& m : r.takeDesk(0))
      if (m.starts_with("f0 13 00 40 00 ")) top.push_back(m);
    EXPECT_EQ(top, c.top);
  }
  r.clear();
  r.fromUnit(0, "b0 40 43");  // strip 0's V-pot, three steps clockwise
  EXPECT_EQ(r.takeHUI(0), "b0 40 03") << "turned the other way";
}

TEST(BridgeNames, ControlTwentyFourHasNoTopRow) {
  Rig r(withTopRow(TopRowMode::db), {"CNTRL24"});
  r.clear();
  // Port 2, strip 2 is slot 2 * 8 + 2 = 18. This desk's names use family 1 and are four characters
  // wide, so "Kick" fits without padding.
  r.fromProTools(2, nameBytes(2, "Kick").c_str());  // slot 18
  r.fromProTools(2, faderBytes(2, 835).c_str());
  EXPECT_THAT(r.takeDesk(0), ElementsAre(scribble(1, 18, "Kick", 4), "fader 18 835"));
}

struct CounterCase {
  const char* name;
  const char* digits;  // time code bytes, position 0 first (the rightmost digit)
  const char* desk;
  const char* text;
};
// In a digit byte the low four bits are the digit and 0x10 is its dot. In the first row the dots
// sit at positions 2 and 5, which gives the mask 0x04 + 0x20 = 0x24 ahead of the glyphs. A dot at
// position 7 would need bit 0x80, which a MIDI data byte cannot hold.
const CounterCase kCounters[] = {
    {"bars and beats", "05 04 13 02 01 10 00 00", "f0 13 00 30 09 24 5b 33 79 6d 30 7e 7e 7e f7", "000.123.45"},
    {"dark digits; the last dot is text only", "1a 0f 00 00 00 00 00 10", "f0 13 00 30 09 01 00 00 7e 7e 7e 7e 7e 7e f7",
     "0.00000  ."},
};

TEST(BridgeCounter, GlyphsDotsAndText) {
  for (const auto& c : kCounters) {
    SCOPED_TRACE(c.name);
    // The main unit is heard second, so it has index 1 here; the counter must follow the unit's
    // kind and not the order of arrival.
    Rig r(Config{}, {"FADERPCK", "MAINUNIT"});
    r.clear();
    r.fromProTools(0, ("f0 00 00 66 05 00 11 " + std::string(c.digits) + " f7").c_str());
    EXPECT_THAT(r.takeDesk(1), ElementsAre(c.desk));
    EXPECT_THAT(r.takeDesk(0), IsEmpty());
    EXPECT_EQ(r.onQueue([&] { return r.bridge->counterText(); }), c.text);
  }
}

TEST(BridgeCounter, ControlTwentyFourAddress) {
  Rig r(Config{}, {"CNTRL24"});
  r.clear();
  // Only position 0 is sent; the other digits are still expected as zeros, glyph 7e.
  r.fromProTools(0, "f0 00 00 66 05 00 11 01 f7");
  EXPECT_THAT(r.takeDesk(0), ElementsAre("f0 13 01 30 19 00 30 7e 7e 7e 7e 7e 7e 7e f7"));
}

TEST(BridgeExtraUnits, DisplayModeShowsTheMainDisplay) {
  Rig r(withExtra(ExtraUnitMode::display), kFiveUnits);
  r.clear();
  r.fromProTools(0,
                 "f0 00 00 66 05 00 12 00 30 31 32 33 34 35 36 37 38 39 04 41 42 43 44 45 46 47 48 49 4a f7");
  auto [line1, line2] = r.onQueue([&] { return r.bridge->mainDisplayText(); });
  EXPECT_EQ(line1, "0123456789" + std::string(30, ' '));
  EXPECT_EQ(line2, "ABCDEFGHIJ" + std::string(30, ' '));
  // Two zones, each repainting all eight strips of the fifth unit in one burst: the second
  // paint replaces the first's messages while they wait, so one whole paint, the last, leaves.
  auto sent = r.takeDesk(4);
  // One whole paint is eight strips times two rows.
  ASSERT_EQ(sent.size(), 16u);
  std::vector<std::string> last(sent.end() - 16, sent.end());
  std::vector<std::string> want;
  for (int u = 0; u < 8; ++u) {
    // The 40 characters of a line are shared by eight strips, five each: strip 0 shows "01234" and
    // strip 1 "56789".
    want.push_back(scribble(0, u, line1.substr(size_t(5 * u), 5), 8));
    want.push_back(scribble(0, u + 32, line2.substr(size_t(5 * u), 5), 8));
  }
  EXPECT_THAT(last, ElementsAreArray(want));
  for (int k = 0; k < 4; ++k) EXPECT_THAT(r.takeDesk(k), IsEmpty());
}

// The word goes on each kind's own name line: 32-39 on a Fader Pack, 0-23 on a Control|24.
struct DarkCase {
  const char* name;
  std::vector<std::string> units;
  int extra;  // the extra unit, as heard
  int family, nameLine, width, strips;
};
const DarkCase kDarkUnits[] = {
    {"a fifth Fader Pack", kFiveUnits, 4, 0, 32, 8, 8},
    {"a Control|24 behind a Control|24 and a pack", {"CNTRL24", "FADERPCK", "CNTRL24"}, 2, 1, 0, 4, 24},
};

TEST(BridgeExtraUnits, DarkModeSaysVantlowOnce) {
  for (const auto& c : kDarkUnits) {
    SCOPED_TRACE(c.name);
    Rig r(withExtra(ExtraUnitMode::dark), c.units);
    r.clear();
    r.fromProTools(0, faderBytes(0, 500).c_str());
    r.fromProTools(0, "f0 00 00 66 05 00 12 00 30 31 32 33 34 35 36 37 38 39 f7");
    EXPECT_THAT(r.takeDesk(c.extra), IsEmpty());
    r.restart(c.extra, c.units[size_t(c.extra)]);
    std::vector<std::string> want = {scribble(c.family, c.nameLine, "VANT", c.width),
                                     scribble(c.family, c.nameLine + 1, "LOW", c.width)};
    for (int s = 2; s < c.strips; ++s) want.push_back(scribble(c.family, c.nameLine + s, "", c.width));
    EXPECT_THAT(r.takeDesk(c.extra), ElementsAreArray(want));
  }
}

TEST(BridgeExtraUnits, MirrorModeRepeatsHUIStrips) {
  Rig r(withExtra(ExtraUnitMode::mirror), kFiveUnits);
  r.clear();
  r.fromProTools(0, faderBytes(3, 500).c_str());
  EXPECT_THAT(r.takeDesk(0), ElementsAre("fader 3 500"));
  // An extra unit may get more than the fader, so this asks only for a subset: the level, the
  // blank name and the mute LED off. In the LED byte 0x40 means lit, so 03 is strip 3 dark and 43
  // the same strip lit.
  EXPECT_THAT(r.takeDesk(4), IsSupersetOf(std::vector<std::string>{"fader 3 500", scribble(0, 35, "", 8), "90 08 03"}));
  r.fromProTools(0, "b0 0c 03 b0 2c 42");  // mute LED of strip 3
  EXPECT_THAT(r.takeDesk(4), Contains("90 08 43"));
  r.fromProTools(0, "b0 13 16 a0 03 1c");  // rings and meters are not mirrored
  EXPECT_THAT(r.takeDesk(4), IsEmpty());
}

TEST(BridgeRepaint, UnitBackOnlineGetsEverythingButMeters) {
  Rig r(withTopRow(TopRowMode::db), {"MAINUNIT"});
  r.fromProTools(0, faderBytes(1, 835).c_str());
  r.fromProTools(0, nameBytes(1, "Bass").c_str());
  r.fromProTools(0, "b0 0c 01 b0 2c 42");  // strip 1 mute LED
  r.fromProTools(0, "b0 11 16");           // strip 1 ring at the centre
  r.fromProTools(0, "b0 0c 0e b0 2c 44");  // Play LED
  r.fromProTools(0, "a0 01 1c");           // a meter, not repainted
  r.fromProTools(0, "f0 00 00 66 05 00 11 05 04 13 02 01 10 00 00 f7");
  // Drops what the set-up sent, so the messages read after the restart come from the repaint.
  r.clear();
  int changes = r.onQueue([&] { return r.changes; });

  r.restart(0, "MAINUNIT");
  auto sent = r.takeDesk(0);
  EXPECT_THAT(sent, IsSupersetOf(std::vector<std::string>{"fader 1 835", scribble(0, 33, "  Bass", 8), scribble(0, 1, "    +0.0", 8),
                                  "90 08 41", "90 00 01", "f0 13 00 00 01 01 00 f7", "90 10 5c",
                                  "f0 13 00 20 09 20 f7", "f0 13 00 30 09 24 5b 33 79 6d 30 7e 7e 7e f7",
                                  "fader 0 0", scribble(0, 32, "", 8)}));
  // The superset check above would let extra messages through. The meter is therefore excluded by
  // name, and the exact count that follows, 8 * 11 + 3 = 91, catches anything else.
  EXPECT_THAT(sent, Not(Contains("f0 13 00 10 21 7f 7f f7")));
  // A fader, name, top row, seven LEDs and a ring per strip; Play; the counter pair.
  EXPECT_EQ(sent.size(), 8u * (3 + 7 + 1) + 1 + 2);
  EXPECT_GT(r.onQueue([&] { return r.changes; }), changes);
}

}  // namespace
