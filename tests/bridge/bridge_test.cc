// The bridge between a scripted desk and a scripted Pro Tools: desk messages in, HUI bytes out,
// and back. Each case reads as stimulus -> bytes on each side.

#include "tests/support/bridge_rig.h"

#include "bridge/button_map.h"
#include "core/log.h"
#include "core/paths.h"
#include "desk/digi_enc.h"
#include "tests/support/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using rig::Rig;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<std::string> kMainAndPacks = {"MAINUNIT", "FADERPCK", "FADERPCK", "FADERPCK"};

// A private data folder, so the log this program writes is its own.
class DataFolder : public ::testing::Environment {
 public:
  void SetUp() override { ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1); }
  TempFolder folder;
};
const auto* const kDataFolder = ::testing::AddGlobalTestEnvironment(new DataFolder);

// The default rows and one that no HUI switch message can carry.
std::vector<ButtonLink> withFarZone() {
  auto rows = ButtonMap::defaults();
  ButtonLink far;
  far.label = "Far Zone";
  far.deskButton = 0x1E;
  far.deskZone = 0x09;
  far.huiZone = 200;
  far.huiKey = 1;
  rows.push_back(far);
  return rows;
}

std::string logText() {
  Log::flush();
  std::string all;
  for (auto& e : std::filesystem::directory_iterator(Paths::logs())) {
    std::ifstream in(e.path());
    all += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

Config quiet() {
  Config c;
  c.topRow = TopRowMode::blank;
  return c;
}

// HUI bytes as Pro Tools reads them.
std::string touch(int strip, bool down) {
  char b[32];
  std::snprintf(b, sizeof b, "b0 0f %02x b0 2f %02x", strip, down ? 0x40 : 0);
  return b;
}
std::string fader(int strip, int value) {
  char b[32];
  std::snprintf(b, sizeof b, "b0 %02x %02x b0 %02x %02x", strip, value >> 3, 0x20 + strip, (value & 7) << 4);
  return b;
}
std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (auto& p : parts) out += (out.empty() || p.empty() ? "" : " ") + p;
  return out;
}

struct LayoutCase {
  const char* name;
  std::vector<std::string> units;
  int huiPort, channel;   // Pro Tools moves this fader...
  int unit, strip;        // ...and this desk motor follows
};
const LayoutCase kLayouts[] = {
    {"second fader pack strip 3 is slot 19", kMainAndPacks, 2, 3, 2, 3},
    {"main unit strip 0 is slot 0", kMainAndPacks, 0, 0, 0, 0},
    {"last pack strip 7 is slot 31", kMainAndPacks, 3, 7, 3, 7},
    {"main unit first even when heard last", {"FADERPCK", "MAINUNIT"}, 0, 2, 1, 2},
    {"control24 strip 17 is on port 2", {"CNTRL24", "FADERPCK"}, 2, 1, 0, 17},
    {"pack behind a control24 is slots 24-31", {"CNTRL24", "FADERPCK"}, 3, 4, 1, 4},
};

TEST(BridgeLayout, SlotsInFaderOrder) {
  for (const auto& c : kLayouts) {
    SCOPED_TRACE(c.name);
    Rig r(quiet(), c.units);
    r.clear();
    EXPECT_EQ(r.onQueue([&] { return r.bridge->slots().size(); }),
              c.units[0] == "CNTRL24" ? 32u : c.units.size() * 8);
    r.fromProTools(c.huiPort, fader(c.channel, 500).c_str());
    EXPECT_THAT(r.takeDesk(c.unit), ElementsAre("fader " + std::to_string(c.strip) + " 500"));
    EXPECT_EQ(r.onQueue([&] { return r.bridge->slotOf(r.unit(c.unit), c.strip); }), c.huiPort * 8 + c.channel);
  }
}

// The slots that reach Pro Tools each unit holds, by the order the units were heard in.
struct ReachCase {
  const char* name;
  std::vector<std::string> units;
  std::vector<std::optional<SlotRange>> slots;  // unit k's, k as heard
};
const ReachCase kReaches[] = {
    {"Main and three packs", kMainAndPacks, {SlotRange{0, 7}, SlotRange{8, 15}, SlotRange{16, 23}, SlotRange{24, 31}}},
    {"Control|24 first, a pack after it", {"CNTRL24", "FADERPCK"}, {SlotRange{0, 23}, SlotRange{24, 31}}},
    {"a pack heard before a Control|24 comes first", {"FADERPCK", "CNTRL24"}, {SlotRange{0, 7}, SlotRange{8, 31}}},
    {"Main heard last is first", {"FADERPCK", "MAINUNIT"}, {SlotRange{8, 15}, SlotRange{0, 7}}},
    {"a fifth unit is past the slots",
     {"MAINUNIT", "FADERPCK", "FADERPCK", "FADERPCK", "FADERPCK"},
     {SlotRange{0, 7}, SlotRange{8, 15}, SlotRange{16, 23}, SlotRange{24, 31}, std::nullopt}},
    {"a unit behind a Control|24 and a pack",
     {"CNTRL24", "FADERPCK", "FADERPCK"},
     {SlotRange{0, 23}, SlotRange{24, 31}, std::nullopt}},
    {"a second Control|24 reaches only its first eight", {"CNTRL24", "CNTRL24"}, {SlotRange{0, 23}, SlotRange{24, 31}}},
};

TEST(BridgeLayout, SlotsThatReachProToolsPerUnit) {
  for (const auto& c : kReaches) {
    SCOPED_TRACE(c.name);
    Rig r(quiet(), c.units);
    for (size_t k = 0; k < c.units.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(r.onQueue([&] { return r.bridge->proToolsSlots(r.unit(int(k))); }), c.slots[k]);
    }
  }
}

TEST(BridgeFaders, DeskFaderTouchesOnceThenMoves) {
  Rig r(quiet(), kMainAndPacks);
  r.clear();
  r.fromUnit(1, "b0 05 55 25 30");
  EXPECT_EQ(r.takeHUI(1), join({touch(5, true), fader(5, 683)}));
  r.fromUnit(1, "b0 25 40");
  EXPECT_EQ(r.takeHUI(1), fader(5, 684));
  EXPECT_EQ(r.onQueue([&] { return r.bridge->strip(13).deskFader; }), 684);
}

TEST(BridgeFaders, TouchReleaseIsDebounced) {
  Config c = quiet();
  c.touchReleaseDebounce = 0.05;
  Rig r(c, {"MAINUNIT"});
  r.fromUnit(0, "90 09 45 b0 05 55 25 30");  // touch strip 5, move to 683
  r.clear();

  // Let go and grab again at once: Pro Tools hears nothing.
  r.fromUnit(0, "90 09 05 09 45");
  r.advance(150ms);
  EXPECT_EQ(r.takeHUI(0), "");
  EXPECT_THAT(r.takeDesk(0), IsEmpty());

  // Pro Tools cannot move the held fader.
  r.fromProTools(0, fader(5, 100).c_str());
  EXPECT_THAT(r.takeDesk(0), IsEmpty());
  EXPECT_EQ(r.onQueue([&] {
    const StripView s = r.bridge->strip(5);
    return std::pair(s.hostFader, s.deskFader);
  }),
            std::pair(100, 683));

  // Let go twice: one release when the debounce has passed, then the motor holds the hand's
  // position.
  r.fromUnit(0, "90 09 05 09 05");
  r.advance(40ms);
  EXPECT_EQ(r.takeHUI(0), "");
  r.advance(10ms);
  ASSERT_TRUE(r.midi.waitSent(0, 6));
  r.advance(50ms);
  EXPECT_EQ(r.takeHUI(0), touch(5, false));
  EXPECT_THAT(r.takeDesk(0), ElementsAre("fader 5 683"));
  EXPECT_FALSE(r.onQueue([&] { return r.bridge->strip(5).touched; }));
}

TEST(BridgeFaders, MovingFaderCancelsPendingRelease) {
  Config c = quiet();
  c.touchReleaseDebounce = 0.05;
  Rig r(c, {"MAINUNIT"});
  r.fromUnit(0, "90 09 42 90 09 02 b0 02 10 22 00");  // touch, let go, move at once
  r.advance(150ms);
  EXPECT_EQ(r.takeHUI(0), join({touch(2, true), fader(2, 128)}));
}

struct TurnCase {
  const char* name;
  bool vpotInvert, jogInvert;
  const char* body;  // from the second unit (slots 8-15)
  int port;
  const char* hui;
};
const TurnCase kTurns[] = {
    {"jog +3", false, false, "b0 5c 43", 0, "b0 0d 43"},
    {"jog inverted", false, true, "b0 5c 43", 0, "b0 0d 03"},
    {"jog 0 sends nothing", false, false, "b0 5c 40", 0, ""},
    {"v-pot slot 10 turns -2", false, false, "b0 42 3e", 1, "b0 42 02"},
    {"v-pot inverted", true, false, "b0 42 3e", 1, "b0 42 42"},
    {"cc 48 is no v-pot on a fader pack", false, false, "b0 48 45", 1, ""},
};

TEST(BridgeFaders, BurstWhileTheDeskQueueIsBusyArrivesWholeAndInOrder) {
  // Pro Tools writes faster than the desk queue runs: ten rounds over all eight strips, each
  // fader message split between two arrivals, all while the queue is held up. Every arrival
  // is applied in order once the queue is free, so every strip ends at its last value.
  Rig r(quiet(), {"MAINUNIT"});
  r.clear();
  std::promise<void> release;
  std::promise<void> holding;
  r.queue.post([&] {
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  auto value = [](int round, int strip) { return 100 + round * 80 + strip; };
  for (int round = 0; round < 10; ++round)
    for (int strip = 0; strip < 8; ++strip) {
      auto bytes = fromHex(fader(strip, value(round, strip))).value();
      ASSERT_TRUE(r.midi.inject(0, std::span(bytes).first(3)));
      ASSERT_TRUE(r.midi.inject(0, std::span(bytes).subspan(3)));
    }
  release.set_value();
  std::map<int, std::string> last;
  for (const auto& m : r.takeDesk(0))
    if (m.starts_with("fader ")) last[std::stoi(m.substr(6))] = m;
  for (int strip = 0; strip < 8; ++strip)
    EXPECT_EQ(last[strip], "fader " + std::to_string(strip) + " " + std::to_string(value(9, strip)));
}

TEST(BridgeTurns, JogAndVpots) {
  for (const auto& t : kTurns) {
    SCOPED_TRACE(t.name);
    Config c = quiet();
    c.vpotInvert = t.vpotInvert;
    c.jogInvert = t.jogInvert;
    Rig r(c, {"MAINUNIT", "FADERPCK"});
    r.clear();
    r.fromUnit(1, t.body);
    EXPECT_EQ(r.takeHUI(t.port), t.hui);
    EXPECT_EQ(r.takeHUI(1 - t.port), "");
  }
}

TEST(BridgeButtons, StripButtonsPressHUISwitches) {
  Rig r(quiet(), {"MAINUNIT", "FADERPCK"});
  r.fromProTools(1, "f0 00 00 66 05 00 10 01 56 6f 78 20 f7");  // strip 9 is "Vox "
  r.clear();
  r.fromUnit(1, "90 08 41");  // Mute on slot 9
  EXPECT_EQ(r.takeHUI(1), "b0 0f 01 b0 2f 42");
  r.fromUnit(1, "90 08 01");
  EXPECT_EQ(r.takeHUI(1), "b0 0f 01 b0 2f 02");
  r.fromUnit(1, "90 02 41");  // EQ has no HUI switch
  EXPECT_EQ(r.takeHUI(1), "");
  r.fromUnit(1, "90 0d 41");
  EXPECT_THAT(r.buttons, ElementsAre("Mute on fader 10 (Vox)", "EQ on fader 10 (Vox)", "strip button on fader 10 (Vox)"));
}

TEST(BridgeButtons, SectionButtons) {
  Rig r(quiet(), {"MAINUNIT"});
  r.clear();
  r.fromUnit(0, "90 10 5c");  // Play
  EXPECT_EQ(r.takeHUI(0), "b0 0f 0e b0 2f 44");
  r.fromUnit(0, "90 0c 5b 0c 1b");  // Bank Right
  EXPECT_EQ(r.takeHUI(0), "b0 0f 0a b0 2f 43 b0 0f 0a b0 2f 03");
  r.fromUnit(0, "90 0b 5b 0c 5b 0a 5b 0b 1b");  // Nudge held: Bank Right, Bank Left; let go
  EXPECT_EQ(r.takeHUI(0), "b0 0f 0a b0 2f 42 b0 0f 0a b0 2f 40");
  r.fromUnit(0, "90 0c 5b");
  EXPECT_EQ(r.takeHUI(0), "b0 0f 0a b0 2f 43");
  r.fromUnit(0, "90 28 57 28 17");  // Snapshot
  EXPECT_EQ(r.takeHUI(0), "");
  EXPECT_EQ(r.snapshots, 1);
  EXPECT_THAT(r.buttons, ElementsAre("Play", "Bank Right", "Nudge", "Bank Right", "Bank Left", "Bank Right", "Snapshot"));
}

TEST(BridgeButtons, ANewMapIsInForceAtOnceAndTheLightsFollowIt) {
  Rig r(quiet(), {"MAINUNIT"});
  r.fromProTools(0, "b0 0c 0e b0 2c 44");  // Play lit
  r.clear();
  // Play's button (10 in section 1c) now presses Undo (zone 08 key 3); Audition's (00) plays.
  std::vector<ButtonLink> rows = ButtonMap::defaults();
  ASSERT_EQ(rows[14].label, "Play");
  rows[14].huiZone = 0x08;
  rows[14].huiKey = 3;
  rows[0].huiZone = 0x0E;
  rows[0].huiKey = 4;
  r.onQueue([&] {
    r.bridge->setButtonMap(rows);
    return 0;
  });
  EXPECT_THAT(r.takeDesk(0), ElementsAre("90 10 1c", "90 00 5c"));
  r.fromUnit(0, "90 10 5c");
  EXPECT_EQ(r.takeHUI(0), "b0 0f 08 b0 2f 43");
  r.fromUnit(0, "90 00 5c 00 1c");
  EXPECT_EQ(r.takeHUI(0), "b0 0f 0e b0 2f 44 b0 0f 0e b0 2f 04");
  // The last press, for learning a button: Audition's, the second down.
  const auto press = r.onQueue([&] { return r.bridge->lastSectionPress(); });
  if (!press) {
    ADD_FAILURE() << "no press reported";
    return;
  }
  EXPECT_EQ(press->button, 0x00);
  EXPECT_EQ(press->zone, 0x1C);
  EXPECT_EQ(press->count, 2u);
}

TEST(BridgeButtons, UnmappedAndUnsendableButtonsAreLogged) {
  Rig r(quiet(), {"MAINUNIT"}, 4, withFarZone());
  r.clear();
  r.fromUnit(0, "90 1f 49 1f 09");
  EXPECT_THAT(r.buttons, ElementsAre("unmapped button 1f in section 09"));
  std::string log = logText();
  EXPECT_EQ(count(log, "Unmapped desk button 1f/09 down"), 1u) << log;
  EXPECT_EQ(count(log, "Unmapped desk button 1f/09 up"), 1u) << log;

  r.fromUnit(0, "90 1e 49 1e 09 1e 49");  // the row naming HUI zone 200
  EXPECT_EQ(r.takeHUI(0), "");
  EXPECT_EQ(count(logText(), "\"Far Zone\" names HUI zone 200"), 1u);
}

TEST(BridgeLights, StripAndSectionLEDs) {
  Rig r(quiet(), {"FADERPCK", "MAINUNIT"});  // the Main unit is first in fader order
  r.clear();
  r.fromProTools(0, "b0 0c 03 b0 2c 42");  // zone 3 (slot 3) port 2 (mute) on
  EXPECT_THAT(r.takeDesk(1), ElementsAre("90 08 43"));
  r.fromProTools(0, "b0 2c 02 b0 2c 00");  // off; port 0 has no desk LED
  EXPECT_THAT(r.takeDesk(1), ElementsAre("90 08 03"));
  r.fromProTools(1, "b0 0c 00 b0 2c 47");  // slot 8: first strip of the pack
  EXPECT_THAT(r.takeDesk(0), ElementsAre("90 00 40"));

  r.fromProTools(0, "b0 0c 0e b0 2c 44");  // Play lit: every row linked to 0E/4
  EXPECT_THAT(r.takeDesk(1), ElementsAre("90 10 5c"));
  EXPECT_THAT(r.takeDesk(0), IsEmpty());
  r.fromProTools(0, "b0 0c 08 b0 2c 42");  // the four edit modes share one switch
  EXPECT_THAT(r.takeDesk(1), ElementsAre("90 00 5b", "90 01 5b", "90 02 5b", "90 03 5b"));
  auto leds = r.onQueue([&] { return r.bridge->sectionLEDs(); });
  EXPECT_EQ(leds, (std::map<HUISwitch, bool>{{{14, 4}, true}, {{8, 2}, true}}));
  EXPECT_EQ(r.onQueue([&] { return r.bridge->sectionLED({14, 4}); }), true);
  EXPECT_EQ(r.onQueue([&] { return r.bridge->sectionLED({14, 3}); }), std::nullopt);
}

struct MeterCase {
  const char* name;
  const char* hui;  // strip 0 of port 0
  const char* desk;
  int peak;
  bool clip;
};
const MeterCase kMeters[] = {
    {"level 12 right lights all", "a0 00 1c", "f0 13 00 10 20 7f 7f f7", 12, true},
    {"level 11 left lights 13", "a0 00 0b", "f0 13 00 10 00 3f 7f f7", 11, false},
    {"level 1 lights one", "a0 00 11", "f0 13 00 10 20 00 01 f7", 1, false},
    {"level 0 is dark", "a0 00 10", "f0 13 00 10 20 00 00 f7", 0, false},
    {"level 15 clips", "a0 00 0f", "f0 13 00 10 00 7f 7f f7", 15, true},
};

TEST(BridgeMeters, LevelsToSegments) {
  for (const auto& m : kMeters) {
    SCOPED_TRACE(m.name);
    Rig r(quiet(), {"MAINUNIT"});
    r.clear();
    r.fromProTools(0, m.hui);
    EXPECT_THAT(r.takeDesk(0), ElementsAre(m.desk));
    auto [peak, clip] = r.onQueue([&] {
      const StripView s = r.bridge->strip(0);
      return std::pair(s.peak, s.lastClip == Bridge::Time(Bridge::Time::duration(r.nowTicks.load())));
    });
    EXPECT_EQ(peak, m.peak);
    EXPECT_EQ(clip, m.clip);
  }
}

TEST(BridgeMeters, ControlTwentyFourFamilyAndStrip) {
  Rig r(quiet(), {"CNTRL24"});
  r.clear();
  r.fromProTools(2, "a0 03 1c");  // slot 19
  EXPECT_THAT(r.takeDesk(0), ElementsAre("f0 13 01 10 33 7f 7f f7"));
}

struct RingCase {
  const char* name;
  int value, mask;
};
const RingCase kRings[] = {
    {"boost/cut at the centre", 0x16, 0x0080},
    {"boost/cut left of centre", 0x15, 0x00C0},
    {"boost/cut leftmost", 0x11, 0x00FF},
    {"dot leftmost", 0x01, 0x0001},
    {"dot rightmost", 0x0B, 0x4000},
    {"position 0 is dark", 0x00, 0},
    {"position 12 is dark", 0x0C, 0},
    {"wrap to position 3", 0x23, 0x000F},
    {"spread full", 0x3B, 0x7FFF},
    {"spread narrowest", 0x31, 0x0080},
    {"centre flag ignored", 0x56, 0x0080},
};

TEST(BridgeRings, Masks) {
  for (const auto& c : kRings) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DigiEnc::ringMask(c.value), c.mask);
  }
}

TEST(BridgeRings, RingReachesTheDesk) {
  Rig r(quiet(), {"MAINUNIT", "FADERPCK"});
  r.clear();
  r.fromProTools(1, "b0 12 16");  // slot 10: the pack's strip 2, centre LED (the eighth)
  EXPECT_THAT(r.takeDesk(1), ElementsAre("f0 13 00 00 02 01 00 f7"));
  r.fromProTools(1, "b0 19 16");  // pot 9 is not a strip
  EXPECT_THAT(r.takeDesk(1), IsEmpty());
}

TEST(BridgeSetFader, ShortTouchMoveAndRelease) {
  Rig r(quiet(), {"MAINUNIT", "FADERPCK"});
  r.clear();
  r.onQueue([&] {
    r.bridge->setSlotFader(9, 500);
    r.bridge->setSlotFader(40, 500);
    r.bridge->setSlotFader(-1, 500);
  });
  r.advance(80ms);
  ASSERT_TRUE(r.midi.waitSent(1, 24));
  EXPECT_EQ(r.takeHUI(1), join({touch(1, true), fader(1, 500), fader(1, 500), touch(1, false)}));
  EXPECT_THAT(r.takeDesk(1), ElementsAre("fader 1 500"));
  EXPECT_EQ(r.takeHUI(0), "");
}

TEST(BridgeSetFader, DelayedHalfDoesNothingOnceTheBridgeIsGone) {
  Rig r(quiet(), {"MAINUNIT"});
  r.clear();
  r.onQueue([&] {
    r.bridge->setSlotFader(1, 500);
    r.bridge.reset();
  });
  r.advance(200ms);
  EXPECT_EQ(r.takeHUI(0), join({touch(1, true), fader(1, 500)}));
  EXPECT_THAT(r.takeDesk(0), IsEmpty());
}

}  // namespace
