#pragma once
// The bridge between the desk and Pro Tools. Desk messages (per unit) become HUI switch, touch,
// fader, V-pot and jog messages (per HUI port); HUI events become desk fader moves, LEDs,
// rings, meters, scribble strips and the time counter. It lays the units' strips out in fader
// order, one slot each.
//
// A fader has three numbers, each with its own word:
//   strip    a unit's own strip, from 0 at its left (desk messages, DeskStrip, UnitTraits::strips);
//   slot     its place in fader order over all units, from 0: slot s is channel s mod 8 on HUI
//            port s / 8 (HUIShape), for s below kSlots (32); slots from kSlots on are "extra"
//            strips governed by the extraUnits setting;
//   channel  one of the eight faders of one HUI controller, 0-7 (HUI messages; a channel's
//            switches are in the zone of the same number).
// A HUI port is always one of the HUI controllers (MIDI ports); the switch within a zone is its
// key (hui_switch.h).
//
// The rest of the program reaches the desk and the HUI ports through this contract: it reads
// a strip (strip()), the counter, the main display and the section LEDs, and acts as a hand
// would (pressSwitch, turnVpot, setSlotFader). The bridge's state is its own.
//
// Threads: every member runs on the desk's queue (Desk::queue()). HUI events
// are posted to the desk queue from the MIDI delivery thread; the delayed jobs (the release of
// a touch, the second half of setSlotFader) run there through the Scheduler. Others (command
// executor, status report, self-test) hop onto that queue before calling the rest.
//
// Ownership: held by shared_ptr (create()). The handlers installed on the desk and the HUI
// ports, and the delayed jobs, hold the bridge weakly: one that fires after the bridge is gone
// does nothing. The Desk, the HUIBank and a Scheduler given in Options must outlive the bridge
// and stay where they are.
//
// Files: none. The button map and the fader taper come in through Options; the program loads
// them at start-up (ButtonMap::load, Taper::load), others keep the built-in defaults. A new
// button map replaces the rows at once (setButtonMap), as new settings do.
//
// Settings: what the bridge reads of the settings (BridgeSettings) is its own copy, replaced
// at once by setSettings: a changed top row or extra-unit mode repaints the units online.
//
// Bad input: messages for strips or units without a slot, slots beyond 31 and HUI ports that
// do not exist are dropped silently. An unmapped section button is logged and reported through
// onButton; a button-map row whose HUI zone or port cannot be sent is skipped with one warning.

#include "bridge/button_map.h"
#include "bridge/hui_switch.h"
#include "bridge/scheduler.h"
#include "bridge/channel_key.h"
#include "bridge/taper.h"
#include "core/config.h"
#include "desk/desk.h"
#include "hui/hui_shape.h"

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The HUI side is reached through references only: the bridge's users need not see hui/ beyond
// its shape (hui_shape.h).
struct HUIIn;
class HUIPort;
class HUIBank;

// The strip at one slot as the bridge knows it, copied out for a reader.
struct StripView {
  std::string name;      // the four characters Pro Tools sent, blanks kept; "    " until then
  int hostFader = 0;     // last set by Pro Tools (or setSlotFader), 0-1023
  int deskFader = 0;     // last reported by the desk or sent to its motor, 0-1023
  double db = 0;         // hostFader through the bridge's taper
  bool touched = false;  // held or moved by hand; Pro Tools has been told "touched"
  // The strip's LEDs as Pro Tools last lit them.
  bool selected = false, muted = false, soloed = false, recArmed = false;
  bool automation = false;     // the Auto key's LED
  int ring = 0;                // raw HUI ring value
  std::array<int, 2> meter{};  // left, right; 0-15
  int peak = 0;                // highest level since the last resetPeaks()
  DeskUnit::Time lastClip = DeskUnit::kDistantPast;  // a level above 11 last arrived
};

// Where a slot lies on the desk: a unit and one of its strips.
struct DeskStrip {
  DeskUnit* unit = nullptr;  // by identity; units live as long as the Desk
  int strip = 0;             // within the unit, from 0
  bool operator==(const DeskStrip&) const = default;
};

// Slots `first` to `last`, both included.
struct SlotRange {
  int first = 0, last = 0;
  bool operator==(const SlotRange&) const = default;
};

// A HUI port's name and whether Pro Tools has pinged it lately (status report, tray).
struct HUIPortState {
  std::string name;
  bool connected = false;
  bool operator==(const HUIPortState&) const = default;
};

// What a Bridge is built with (Bridge::Options). Outside the class so that a default-built
// one can be a default argument.
struct BridgeOptions {
  using NowFn = std::function<DeskUnit::Time()>;
  NowFn nowFn;  // default: steady_clock::now; stamps lastClip and the top-row rate limit
  // The section-button rows; the program passes ButtonMap::load(Paths::support()).
  std::vector<ButtonLink> buttons = ButtonMap::defaults();
  // The fader curve for levels in dB; the program passes Taper::load(Paths::support()).
  Taper taper = Taper::standard();
  // Where delayed jobs wait; default (null): steady_timers on the desk's queue.
  Scheduler* scheduler = nullptr;
};

// What the bridge reads of the settings (core/config.h) and the fader taper: replaced whole on
// the desk queue (Bridge::setSettings), read there on every event, so a change costs the hot
// paths nothing.
struct BridgeSettings {
  ExtraUnitMode extraUnits = ExtraUnitMode::display;
  bool vpotInvert = false;
  bool jogInvert = false;
  TopRowMode topRow = TopRowMode::db;
  double touchReleaseDebounce = 0.25;
  Taper taper = Taper::standard();

  static BridgeSettings of(const Config& config, Taper taper);
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  using Time = DeskUnit::Time;
  using NowFn = std::function<Time()>;

  // The slots that reach Pro Tools: one per channel of every HUI port.
  static constexpr int kSlots = HUIShape::slots;

  using Options = BridgeOptions;

  // Creates the strips and installs the bridge (weakly) as the desk's onMessage, onOnline and
  // onUnitsChanged and as every HUI port's receiver. Call before the desk starts.
  static std::shared_ptr<Bridge> create(Desk& desk, HUIBank& hui, const Config& config, Options options = {});
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The desk strip at each slot: each unit's UnitTraits::strips, in fader order.
  std::vector<DeskStrip> slots() const;
  // The slot of the unit's strip; nothing for a unit without slots or a strip it lacks.
  std::optional<int> slotOf(const DeskUnit& unit, int strip) const;
  // The slots below kSlots, those that reach Pro Tools, that the unit's strips hold; nothing
  // for a unit whose strips all lie past them (an extra unit) or a unit not in fader order.
  std::optional<SlotRange> proToolsSlots(const DeskUnit& unit) const;

  // The strip at `slot` (0-31) as Pro Tools and the desk left it; a slot outside gives a
  // blank strip.
  StripView strip(int slot) const;
  // Starts every strip's peak afresh (the meter reading takes them).
  void resetPeaks();
  // "000.123.45": the counter as shown, a blank for a dark digit, "." after a lit dot.
  std::string counterText() const;
  // The two 40-character lines of the HUI main display.
  std::pair<std::string, std::string> mainDisplayText() const;
  // A section LED as Pro Tools last set it; nothing when it never has.
  std::optional<bool> sectionLED(HUISwitch sw) const;
  // Every section LED Pro Tools has set, lit or not.
  std::map<HUISwitch, bool> sectionLEDs() const { return sectionLEDs_; }
  // The HUI ports in order, "connected" judged at `now`.
  std::vector<HUIPortState> huiPorts(Time now) const;

  // As a hand on the HUI would, on the first HUI port (nothing when there is none): the
  // switch goes down or up. Section switches and channel zones alike.
  void pressSwitch(HUISwitch sw, bool down);
  // Turns the V-pot of `slot` (0-31) by `delta` steps; nothing for a slot without a HUI port.
  void turnVpot(int slot, int delta);
  // Moves the fader of `slot` (0-31) to `value` as a hand would: touch and move now, then
  // 0.08 s later move again, release, and drive the motor.
  void setSlotFader(int slot, int value);

  // The settings in force, and new ones: a changed top row or extra-unit mode (or taper) repaints
  // every unit online; a blank top row is cleared.
  const BridgeSettings& settings() const { return settings_; }
  void setSettings(BridgeSettings settings);
  const Taper& taper() const { return settings_.taper; }
  // The section-button rows in force, and new ones: the next press follows them, and the
  // section LEDs Pro Tools has lit move to the buttons the new rows link.
  std::span<const ButtonLink> buttonMap() const { return buttons_; }
  void setButtonMap(std::vector<ButtonLink> rows);
  // The last section button pressed (down) on the desk, mapped or not, and how many presses
  // came before it and it since the start; nothing before the first.
  struct SectionPress {
    int button = 0, zone = 0;
    uint64_t count = 0;
  };
  std::optional<SectionPress> lastSectionPress() const { return lastSectionPress_; }

  // What arrives; public so tests and benchmarks can drive the bridge on its queue.
  void fromDesk(DeskUnit& unit, const DigiMsg& message);
  void fromHUI(int port, const HUIIn& event);
  // Repaints a unit that has come online from the bridge's state (all but meters).
  void repaint(DeskUnit& unit);

  // Set once at wiring; called on the desk queue.
  std::function<void()> onSnapshotButton;
  std::function<void(const std::string&)> onButton;
  std::function<void()> onChange;

 private:
  // One slot's state.
  struct Strip {
    int hostFader = 0;
    int deskFader = 0;
    bool touched = false;
    // The pending release of the touch; cancelled by a touch or movement before it runs.
    std::shared_ptr<Scheduler::Job> releaseWork;
    std::string name = "    ";
    std::array<bool, 8> leds{};  // the channel's keys 0-7 (ChannelKey) as last set by Pro Tools
    int ring = 0;
    std::array<int, 2> meter{};
    Time lastClip = DeskUnit::kDistantPast;
    int peak = 0;
    std::string lastTopRow;
    Time lastTopRowSent = DeskUnit::kDistantPast;
  };

  Bridge(Desk& desk, HUIBank& hui, const Config& config, Options options);
  void install();

  // Desk side in.
  void deskFaderMoved(DeskUnit& unit, int strip, int position);
  void deskTouch(DeskUnit& unit, int strip, bool down);
  void deskStripButton(DeskUnit& unit, int strip, int button, bool down);
  void deskSectionButton(int button, int zone, bool down);
  void releaseTouch(int slot);

  // HUI side in.
  void hostFaderMoved(int slot, int value);
  void hostStripLED(int slot, int key, bool on);
  void hostSectionLED(HUISwitch sw, bool on);
  void hostRing(int slot, int value);
  void hostMeter(int slot, bool right, int level);
  void hostScribble(int slot, const std::string& text);
  void hostMainDisplay(int zone, const std::string& text);
  void hostTimecode(const std::map<int, uint8_t>& digits);

  // Displays.
  void updateTopRow(int slot, bool force);
  void writeName(const DeskStrip& at, const std::string& text);
  void mirror(int slot);
  void clearTopRows();
  void paintExtraDisplays();
  void paintCounter();

  // The unit that shows the counter and the section LEDs: the first Main unit in fader order,
  // else the first unit.
  DeskUnit* mainTarget() const;
  // The HUI port of `slot` when it is 0-31 and the port exists.
  HUIPort* portFor(int slot) const;
  std::optional<DeskStrip> deskStripAt(int slot) const;
  // Sends 90 b (40 if lit) + strip for each mapped strip LED of `slot` to the desk strip `at`.
  void sendStripLEDs(const DeskStrip& at, int slot);
  void sendSectionLED(DeskUnit& unit, HUISwitch sw, bool on);
  // Runs `job` on the desk queue after `seconds`, given the bridge, unless the returned job is
  // cancelled first or the bridge is gone.
  using Job = std::function<void(Bridge&)>;
  std::shared_ptr<Scheduler::Job> after(double seconds, Job job);

  Desk& desk_;
  HUIBank& hui_;
  BridgeSettings settings_;
  const NowFn nowFn_;
  std::vector<ButtonLink> buttons_;
  std::unique_ptr<Scheduler> ownScheduler_;  // when Options gave none
  Scheduler& scheduler_;

  std::array<Strip, kSlots> strips_;
  std::map<HUISwitch, bool> sectionLEDs_;
  std::array<std::string, 8> mainDisplay_;       // ten characters per zone
  std::array<uint8_t, 8> timecode_{};            // position 0 is the rightmost digit
  bool nudgeHeld_ = false;
  std::optional<SectionPress> lastSectionPress_;
  std::set<const void*> unsendableWarned_;        // button-map rows already warned about
  std::vector<std::pair<int, HUIIn>> huiEvents_;  // the desk queue's half of the HUI inbox
  // The top row's one message, rewritten in place: a moving fader's readout allocates nothing.
  std::vector<std::vector<uint8_t>> topRow_ = std::vector<std::vector<uint8_t>>(1);
};
