#pragma once
// Messages the host sends to the desk inside data-frame bodies, and the seven-segment glyphs
// of the time counter: every message to the desk is made here (DigiDec reads the desk's).
// Pure functions; each returns one small byte array.
//
// System-exclusive messages share one frame: F0 13, family, kind, the message's bytes, F7.
// The family is the unit's (UnitTraits::family: 0 for ProControl units, 1 for the Control|24).
// Kinds: 0x00 V-pot ring, 0x10 meter, 0x20 counter set-up, 0x30 time counter, 0x40 scribble
// strip. Kinds 0x70 and above are never sent (Desk::send drops them).
//
// LED: 90, button, zone | 40 when lit: the LED of the switch the desk reports with the same
//   button and zone (digi_dec.h); a strip's LEDs are in the zone of the strip's number.
// Fader: B0, s, value >> 3, s | 0x20, (value & 7) << 4, with s = strip & 0x1F and the value
//   clamped to 0…1023: two control changes on one status byte, coarse then fine. Desk::send
//   recognises exactly this shape (B0, s < 0x20, any, s + 0x20, any) and coalesces it.
// Ring: F0 13 fam 00, (address & 0x3F) | LED1 << 6, LEDs 2–8 in bits 6…0, LEDs 9–15 in bits
//   6…0, F7. LED k is bit k − 1 of the mask; bits 15 and above are ignored.
// Meter: F0 13 fam 10, (strip & 0x1F) | 0x20 for the right meter, mask >> 7, mask & 0x7F, F7;
//   n lit segments of 14 give the mask 2^n − 1.
// Counter set-up: F0 13 fam 20, the counter's address, 20, F7. Sent once to the unit that
//   shows the counter when it comes online, before the digits; what else it sets on the desk
//   is not documented.
// Counter: F0 13 fam 30, address, dots & 0x7F, the 8 glyphs rightmost first, F7. `digits` are
//   listed left to right; fewer than 8 are padded with blanks on the right, more are cut.
// Scribble: F0 13 fam 40, address & 0x7F, 00, `width` text bytes, F7. Scalars 0x20–0x7E keep
//   their value, every other scalar (and invalid UTF-8) becomes a blank; cut or blank-padded
//   to `width`.
// Keepalive: the single byte 00, a data byte without running status that the desk skips.

#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <vector>

namespace DigiEnc {

inline constexpr uint8_t kRingKind = 0x00;
inline constexpr uint8_t kMeterKind = 0x10;
inline constexpr uint8_t kCounterSetupKind = 0x20;
inline constexpr uint8_t kCounterKind = 0x30;
inline constexpr uint8_t kScribbleKind = 0x40;

std::vector<uint8_t> led(uint8_t button, int zone, bool on);
std::vector<uint8_t> meter(uint8_t family, int strip, bool right, int mask);
std::vector<uint8_t> counterSetup(uint8_t family, uint8_t address);
std::vector<uint8_t> fader(int strip, int value);
// The same five bytes appended to `out`.
void appendFader(std::vector<uint8_t>& out, int strip, int value);
std::vector<uint8_t> ring(uint8_t family, int address, int mask);
std::vector<uint8_t> counter(uint8_t family, uint8_t address, std::span<const uint8_t> digits,
                             uint8_t dots);
std::vector<uint8_t> scribble(uint8_t family, int address, std::string_view text, int width);
// The same bytes written over `out`, which keeps its room: a display updated while a fader
// moves allocates nothing.
void scribbleInto(std::vector<uint8_t>& out, uint8_t family, int address, std::string_view text, int width);
inline const std::vector<uint8_t> keepalive{0x00};

// HUI ring value (mode in bits 4-5, position 1-11 in bits 0-3) to the desk's 15-LED mask,
// bit 0 the leftmost LED.
int ringMask(int value);
// HUI meter level (0-12 lit, above 12 clipped to full) to the desk's 14-segment mask.
int meterMask(int level);

}  // namespace DigiEnc

namespace Seg7 {

// Bit 6 segment a (top), 5 b, 4 c, 3 d (bottom), 2 e, 1 f, 0 g (middle); bit 7 never set.
const std::map<char, uint8_t>& table();

// The glyph of `c`, else that of its upper-case form, else 0 (blank). "a" finds "A"; "B" and
// "D" have no glyph.
uint8_t glyph(char c);

}  // namespace Seg7
