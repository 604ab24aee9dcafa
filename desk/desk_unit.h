#pragma once
// One desk unit (a Main unit, a Fader Pack, a Control|24) as the session manager sees it.
// Created by Desk when the unit is first heard and never removed; the bridge, the menu and
// the status report hold references to it. Every field is read and written on Desk::q only.

#include "desk/desk_queue.h"
#include "desk/digi_dec.h"
#include "desk/digi_frame.h"
#include "desk/unit_kind.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class UnitState { heard, waking, online, offline };

// "heard", "waking", "online", "offline" (the texts of status reports).
std::string_view unitStateText(UnitState state);

// The newest motor target of each strip (0-31) not yet sent, in a fixed table: a fader move
// on its way to the desk allocates nothing.
class FaderTargets {
 public:
  void set(int strip, int value) {
    if (strip < 0 || strip >= kStrips) return;
    value_[size_t(strip)] = value;
    pending_ |= 1u << strip;
  }
  bool empty() const { return pending_ == 0; }
  bool has(int strip) const { return strip >= 0 && strip < kStrips && (pending_ >> strip & 1u) != 0; }
  int value(int strip) const { return value_[size_t(strip)]; }
  void erase(int strip) { pending_ &= ~(1u << strip); }
  void clear() { pending_ = 0; }
  static constexpr int kStrips = 32;

 private:
  std::array<int, kStrips> value_{};
  uint32_t pending_ = 0;  // bit s: strip s has a target
};

struct DeskUnit {
  using Time = std::chrono::steady_clock::time_point;
  // Stands for "never": far enough back that every "more than N s since" rule holds, near
  // enough that subtracting it from a real time does not overflow.
  static constexpr Time kDistantPast = Time(Time::duration::min() / 4);

  Mac mac{};
  std::string iface;             // interface the unit was last heard on
  std::string name;              // from its announcement; the Main unit says "MAINUNIT"
  UnitKind kind = UnitKind::faderPack;  // read from the name when it is announced
  std::string version;           // firmware version text from its announcement
  UnitState state = UnitState::heard;
  Time lastHeard;                // last accepted frame
  uint32_t sendCounter = 0;      // the host's message sequence number (a wake takes one too); never reset
  DeskQueue queue;                          // messages waiting, oldest first, newest per target; counts drops
  FaderTargets faderPending;                // strip → newest motor target not yet sent
  std::optional<DigiFrame> inFlight;        // sent and not yet acknowledged
  std::vector<uint8_t> spareBody;           // the last acknowledged frame's body, kept for its room
  Time inFlightSent = kDistantPast;
  Time lastKeepalive;
  std::optional<uint32_t> lastDeskCounter;  // sendCounter of the last desk data frame taken
  Time lastWake = kDistantPast;
  int deafWakes = 0;                        // wakes sent since the unit last acknowledged
  bool everOnline = false;                  // has been online in this run: "offline", not "heard"
  // The latest announcement named a computer that is not this one. While it does, the tick
  // does not wake the unit: waking a desk that another computer holds would fight over it.
  bool heldElsewhere = false;
  DigiDec decoder;  // what the unit says, read with its fader halves kept

  // "Main" for the Main unit, "Control|24" for a Control|24, "Unit" when the name is empty,
  // else the name with each word capitalised.
  std::string label() const;

  const UnitTraits& traits() const { return traitsOf(kind); }
  // A message from the unit, as an event (digi_dec.h).
  DeskEvent decode(const DigiMsg& message) { return decoder.decode(message, traits()); }
};
