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
#include <cstddef>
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

// The session's and the outbox's bookkeeping is private: Desk and DeskOutbox write it, everyone
// else (the bridge, the menu, the status report, the benchmarks and the tests) reads what they
// need through the accessors below.
class DeskUnit {
 public:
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

  // "Main" for the Main unit, "Control|24" for a Control|24, "Unit" when the name is empty,
  // else the name with each word capitalised.
  std::string label() const;

  const UnitTraits& traits() const { return traitsOf(kind); }
  // A message from the unit, as an event (digi_dec.h).
  DeskEvent decode(const DigiMsg& message) { return decoder_.decode(message, traits()); }

  // Anything waiting for the unit or in flight to it (DeskOutbox::busy); idle() is the
  // opposite.
  bool busy() const;
  bool idle() const { return !busy(); }
  // Messages waiting in the queue (fader targets not counted).
  size_t queued() const { return queue_.size(); }
  // Messages the full queue had no room for, since the unit was first heard.
  uint64_t dropped() const { return queue_.dropped(); }
  // The host's sequence number of the frame in flight; nothing when none is.
  std::optional<uint32_t> inFlightCounter() const;
  // The host's sequence number the next message to the unit takes.
  uint32_t sendCounter() const { return sendCounter_; }
  // Wakes sent since the unit last acknowledged.
  int deafWakes() const { return deafWakes_; }

 private:
  friend class Desk;
  friend class DeskOutbox;

  // The session's (Desk).
  Time lastHeard_;                // last accepted frame
  uint32_t sendCounter_ = 0;      // the host's message sequence number (a wake takes one too); never reset
  Time lastKeepalive_;
  std::optional<uint32_t> lastDeskCounter_;  // sendCounter of the last desk data frame taken
  Time lastWake_ = kDistantPast;
  int deafWakes_ = 0;                        // wakes sent since the unit last acknowledged
  bool everOnline_ = false;                  // has been online in this run: "offline", not "heard"
  // The latest announcement named a computer that is not this one. While it does, the tick
  // does not wake the unit: waking a desk that another computer holds would fight over it.
  bool heldElsewhere_ = false;
  DigiDec decoder_;  // what the unit says, read with its fader halves kept

  // The outbox's (DeskOutbox).
  DeskQueue queue_;                          // messages waiting, oldest first, newest per target; counts drops
  FaderTargets faderPending_;                // strip → newest motor target not yet sent
  std::optional<DigiFrame> inFlight_;        // sent and not yet acknowledged
  std::vector<uint8_t> spareBody_;           // the last acknowledged frame's body, kept for its room
  Time inFlightSent_ = kDistantPast;
};
