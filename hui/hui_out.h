#pragma once
// What a HUI controller sends to Pro Tools, as byte groups for one port. Everything is on MIDI
// channel 1 and every message carries its own status byte (no running status on output):
//
//   fader(channel, value)          B0 ch hi     B0 20+ch lo      value clamped to 0-1023,
//                                                                hi = value / 8, lo = (value mod 8) * 16
//   touch(channel, down)           B0 0F ch     B0 2F 40|00      touch is key 0 of the channel's zone
//   switchPress(zone, key, down)   B0 0F zone   B0 2F key(+40 when down)
//   vpot(pot, delta)               B0 40+pot v
//   jog(delta)                     B0 0D v
//   pingAnswer()                   90 00 7F
//
// A delta is sent as v = 40 + n turning up, v = n turning down, n = min(|delta|, 63); a delta
// of 0 sends nothing. Every data byte must stay below 80: an operation whose channel, zone, key
// or pot would not (for example a zone read from an edited button map) gives no bytes, so a
// stray value never breaks the MIDI stream.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

// One group's bytes, held in place: a fader move on its way to Pro Tools allocates nothing.
class HUIGroup {
 public:
  HUIGroup() = default;
  HUIGroup(std::initializer_list<uint8_t> bytes);  // at most six

  bool empty() const { return size_ == 0; }
  std::span<const uint8_t> bytes() const { return {bytes_.data(), size_}; }
  operator std::span<const uint8_t>() const { return bytes(); }

 private:
  std::array<uint8_t, 6> bytes_{};
  uint8_t size_ = 0;
};

namespace HUIOut {

HUIGroup fader(int channel, int value);
HUIGroup touch(int channel, bool down);
HUIGroup switchPress(int zone, int key, bool down);
HUIGroup vpot(int pot, int delta);
HUIGroup jog(int delta);
HUIGroup pingAnswer();

}  // namespace HUIOut
