#pragma once
// The HUI input decoder of one port: turns the bytes Pro Tools writes to the port's MIDI
// destination into `HUIIn` events. Its state (`running`, `pending`, `ledZone`, `faderHi`)
// persists across arrivals, so a message split over two arrivals, or a run of messages in
// running status spread over several, decodes as if the bytes had come together.
//
// Wire format, per arrival (one MIDI packet):
//   - At most 256 bytes of a packet are read; held bytes of an incomplete message go first.
//     A packet is what the MIDI system delivers as one: one JACK event, one sequencer
//     message, one network MIDI command; never a whole cycle's worth. A message cut by the
//     bound is dropped, so it cannot spoil the next packet.
//   - F0 .. F7 is a system-exclusive message. Without its F7 yet, everything from the F0 is
//     held until the next arrival. HUI's own messages start F0 00 00 66 05 00 <command>:
//       10 channel names: groups of 5 bytes, channel then 4 characters;
//       11 time code: one byte per digit position, passed on unchanged;
//       12 main display: groups of 11 bytes, zone then 10 characters.
//     Characters 20-7E are ASCII, any other byte becomes a blank. A trailing partial group,
//     a foreign header, another command or a message under 8 bytes is skipped.
//   - Any other byte of 80 or above is a status; C0-DF take one data byte, the rest two. A
//     data byte with no status yet is skipped; one without a status byte of its own uses the
//     last status (running status). A status byte where a data byte was due ends the
//     unfinished message, which is dropped.
//   - Channel messages (channel ignored):
//       B0 00-07 v  fader high half of channel d1, kept in faderHi; no event
//       B0 20-27 v  fader(d1 - 20, faderHi * 8 + v / 16)
//       B0 0C z     selects the LED zone; no event
//       B0 2C v     led(ledZone, v mod 16, bit 6 of v)
//       B0 10-1B v  ring(d1 - 10, v)
//       A0 s v      meter(s mod 16, bit 4 of v, v mod 16)
//       90 00 00    ping
//     everything else is skipped.
//
// Held bytes are bounded at kMaxPending: an unfinished system-exclusive message that grows
// past it is dropped, and the data bytes that still belong to it are skipped up to the next
// status byte (an F7 there is its end and is skipped too).
//
// Not thread-safe: one arrival at a time, on the MIDI delivery thread.

#include "hui/hui_in.h"
#include "hui/hui_shape.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class HUIParser {
 public:
  static constexpr size_t kMaxPacket = 256;
  static constexpr size_t kMaxPending = size_t{64} * 1024;

  using Sink = std::function<void(const HUIIn&)>;

  // Decodes one arrival; `sink` gets each event in order. Returns true when held bytes were
  // dropped at the bound during this arrival.
  bool receive(std::span<const uint8_t> packet, const Sink& sink);

  uint8_t running = 0;            // last status byte other than F0; 0 = none yet
  std::vector<uint8_t> pending;   // an incomplete message carried to the next arrival
  int ledZone = 0;                // the LED zone last selected
  std::array<int, HUIShape::channelsPerPort> faderHi{};  // last fader high byte for each channel

 private:
  bool parse(std::span<const uint8_t> bytes, const Sink& sink);
  void channel(uint8_t status, uint8_t d1, uint8_t d2, const Sink& sink);

  bool skipping_ = false;  // inside a system-exclusive message dropped at the bound
};

// Decodes one complete system-exclusive message, F0 to F7 inclusive.
void decodeHUISysex(std::span<const uint8_t> msg, const HUIParser::Sink& sink);
