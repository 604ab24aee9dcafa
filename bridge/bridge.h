#pragma once
// The bridge between the desk and Pro Tools. Desk messages (per unit) become HUI switch, touch,
// fader, V-pot and jog messages (per HUI port); HUI events become desk fader moves, LEDs,
// rings, meters, scribble strips and the time counter. It lays the units' strips out in fader
// order (slots): slot i is strip i of `strips`, HUI strip i mod 8 on HUI port i / 8, for i up
// to 31; slots from 32 on are "extra" strips governed by the extraUnits setting.
//
// Threads: every member runs on the desk's queue (Desk::queue()). HUI events are posted there
// from the MIDI delivery thread; release jobs and the delayed half of setSlotFader run there
// as cancellable steady_timer jobs. Others (command executor, status report) hop onto that
// queue before reading `strips` or calling setSlotFader, counterText or mainDisplayText.
//
// Ownership: held by shared_ptr (create()). The handlers installed on the desk and the HUI
// ports, and the delayed jobs, hold the bridge weakly: one that fires after the bridge is gone
// does nothing. The Desk and the HUIBank must outlive the bridge and stay where they are.
//
// Bad input: messages for strips or units without a slot, slots beyond 31 and HUI ports that
// do not exist are dropped silently. An unmapped section button is logged and reported through
// onButton; a button-map row whose HUI zone or port cannot be sent is skipped with one warning.

#include "core/config.h"
#include "desk/desk.h"
#include "hui/hui_in.h"
#include "hui/hui_port.h"

#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// One HUI strip as the bridge knows it.
struct StripState {
  using Time = DeskUnit::Time;

  int hostFader = 0;   // last set by Pro Tools (or setSlotFader), 0-1023
  int deskFader = 0;   // last reported by the desk or sent to its motor, 0-1023
  bool touched = false;  // held or moved by hand; Pro Tools has been told "touched"
  // The pending release of the touch; cancelled by a touch or movement before it runs.
  std::shared_ptr<boost::asio::steady_timer> releaseWork;
  std::string name = "    ";
  std::array<bool, 8> leds{};   // HUI strip ports 0-7 as last set by Pro Tools
  int ring = 0;                 // raw HUI ring value
  std::array<int, 2> meter{};   // left, right; 0-15
  Time lastClip = DeskUnit::kDistantPast;  // a level above 11 last arrived
  int peak = 0;                 // highest level since the last reset (by the command executor)
  std::string lastTopRow;
  Time lastTopRowSent = DeskUnit::kDistantPast;
};

// One physical strip in fader order.
struct Slot {
  DeskUnit* unit = nullptr;  // by identity; units live as long as the Desk
  int strip = 0;             // within the unit, from 0
  bool operator==(const Slot&) const = default;
};

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  using Time = DeskUnit::Time;
  using Clock = std::function<Time()>;

  static constexpr int kStrips = 32;

  struct Options {
    Clock clock;  // default: steady_clock::now; stamps lastClip and the top-row rate limit
  };

  // Creates the strips and installs the bridge (weakly) as the desk's onMessage, onOnline and
  // onUnitsChanged and as every HUI port's receiver. Call before the desk starts.
  static std::shared_ptr<Bridge> create(Desk& desk, HUIBank& hui, Config config, Options options = {});
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Strips in fader order: 24 for a unit whose name contains "CNTRL", 8 for any other.
  std::vector<Slot> slots() const;
  std::optional<int> slotIndex(const DeskUnit& unit, int strip) const;

  // Moves strip `index` (0-31) to `value` as a hand would: touch and move now, then 0.08 s
  // later move again, release, and drive the motor.
  void setSlotFader(int index, int value);

  // "000.123.45": the counter as shown, a blank for a dark digit, "." after a lit dot.
  std::string counterText() const;
  // The two 40-character lines of the HUI main display.
  std::pair<std::string, std::string> mainDisplayText() const;

  // HUI ring value (mode in bits 4-5, position 1-11 in bits 0-3) to the desk's 15-LED mask,
  // bit 0 the leftmost LED.
  static int ringMask(int value);
  // HUI meter level (0-12 lit, above 12 clipped to full) to the desk's 14-segment mask.
  static int meterMask(int level);

  // What arrives; public so tests and benchmarks can drive the bridge on its queue.
  void fromDesk(DeskUnit& unit, const DigiMsg& message);
  void fromHUI(int port, const HUIIn& event);
  // Repaints a unit that has come online from the bridge's state (all but meters).
  void repaint(DeskUnit& unit);

  // Per HUI strip, created at construction and never replaced.
  std::array<StripState, kStrips> strips;
  std::map<std::string, bool> sectionLEDs;  // "zone.port" in decimal
  std::array<std::string, 8> mainDisplay;   // ten characters per zone
  std::array<uint8_t, 8> timecode{};        // position 0 is the rightmost digit
  std::map<std::pair<Mac, int>, int> faderMSB;  // (unit MAC, strip) -> last high byte
  bool nudgeHeld = false;

  // Set once at wiring; called on the desk queue.
  std::function<void()> onSnapshotButton;
  std::function<void(const std::string&)> onButton;
  std::function<void()> onChange;

 private:
  Bridge(Desk& desk, HUIBank& hui, Config config, Options options);
  void install();

  // Desk side in.
  void deskFaderMoved(DeskUnit& unit, int strip, int position);
  void stripButton(DeskUnit& unit, int strip, int button, bool down);
  void sectionButton(int button, int zone, bool down);
  void releaseTouch(int index, const boost::asio::steady_timer& job);

  // HUI side in.
  void hostFaderMoved(int index, int value);
  void stripLED(int index, int port, bool on);
  void sectionLED(int zone, int port, bool on);
  void hostRing(int index, int value);
  void hostMeter(int index, bool right, int level);
  void scribble(int index, const std::string& text);
  void setMainDisplay(int zone, const std::string& text);
  void setTimecode(const std::map<int, uint8_t>& digits);

  // Displays.
  void updateTopRow(int index, bool force);
  void writeName(const Slot& slot, const std::string& text);
  void mirror(int index);
  void paintExtraDisplays();
  void paintCounter();

  // The unit that shows the counter and the section LEDs: the first "MAINUNIT" in fader order,
  // else the first unit.
  DeskUnit* mainTarget() const;
  // Strip i's HUI port when i is 0-31 and the port exists.
  HUIPort* portFor(int index) const;
  std::optional<Slot> slotAt(int index) const;
  // Sends 90 b (40 if lit) + strip for each mapped strip LED of `index` to `slot`.
  void sendStripLEDs(const Slot& slot, int index);
  void sendSectionLED(DeskUnit& unit, int zone, int port, bool on);
  // Runs `job` on the desk queue after `seconds`, given the bridge and the job's own timer,
  // unless the timer is cancelled first or the bridge is gone.
  using Job = std::function<void(Bridge&, const boost::asio::steady_timer&)>;
  std::shared_ptr<boost::asio::steady_timer> after(double seconds, Job job);

  Desk& desk_;
  HUIBank& hui_;
  const Config config_;
  const Clock clock_;
  std::set<const void*> unsendableWarned_;  // button-map rows already warned about
  std::vector<std::pair<int, HUIIn>> huiEvents_;  // the desk queue's half of the HUI inbox
};
