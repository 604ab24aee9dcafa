#pragma once
// What the desk says, as typed events: the decoder beside DigiEnc. DigiBody (digi_frame.h)
// splits a data frame's body into messages; this reads each message as the desk means it.
//
// From the desk, per unit (strip s counts from the unit's leftmost strip):
// Switch: 90, button, zone | 40 when down. A button below 0E in a zone below the unit's strip
//   count is strip s = zone's button: 00 Rec, 01 Pan/Send, 02 EQ, 03 Dynamics, 05 Auto,
//   06 Select, 07 Solo, 08 Mute, 09 the fader's touch sensor, 0A Inserts. Any other is a
//   section button, named by (button, zone) in the button map.
// Fader: B0, s, coarse (the upper 7 of 10 bits), then B0, s | 20, fine << 4 (the lower 3 bits in
//   bits 4-6), as DigiEnc::fader sends them; the position is known when the fine half arrives.
//   A fine half with no coarse half before it reads the coarse half as 0.
// V-pot: B0, 40 + s, 40 + steps (a two's-complement-like offset: 41 one step clockwise, 3F one
//   step anticlockwise), for s below the unit's strip count.
// Jog wheel: B0, 5C, 40 + steps.
// Anything else (other controllers, system-exclusive, other statuses) is no event.
//
// Threads: one decoder per unit, on the desk queue.

#include "desk/digi_frame.h"
#include "desk/unit_kind.h"

#include <array>
#include <cstdint>
#include <variant>

struct DeskEvent {
  struct Fader {
    int strip, position;  // position 0-1023
    bool operator==(const Fader&) const = default;
  };
  struct Touch {
    int strip;
    bool down;
    bool operator==(const Touch&) const = default;
  };
  struct StripButton {
    int strip, button;  // button: one of the strip's switches (not the touch sensor)
    bool down;
    bool operator==(const StripButton&) const = default;
  };
  struct SectionButton {
    int button, zone;
    bool down;
    bool operator==(const SectionButton&) const = default;
  };
  struct Vpot {
    int strip, steps;  // steps: positive clockwise
    bool operator==(const Vpot&) const = default;
  };
  struct Jog {
    int steps;  // positive clockwise
    bool operator==(const Jog&) const = default;
  };
  std::variant<std::monostate, Fader, Touch, StripButton, SectionButton, Vpot, Jog> value;
  bool operator==(const DeskEvent&) const = default;
};

class DigiDec {
 public:
  static constexpr uint8_t kTouchSensor = 0x09;
  static constexpr uint8_t kFirstSectionButton = 0x0E;
  static constexpr uint8_t kFirstVpot = 0x40;
  static constexpr uint8_t kJog = 0x5C;

  // The event `message` is on a unit with `traits`; a fader's coarse half is kept for its fine
  // half and is no event itself.
  DeskEvent decode(const DigiMsg& message, const UnitTraits& traits);

 private:
  std::array<uint8_t, 32> coarse_{};  // the last coarse half of each fader
};
