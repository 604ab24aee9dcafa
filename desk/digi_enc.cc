#include "desk/digi_enc.h"

#include "core/ascii.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounds half away from zero, as the desk's ring and meter scales are defined.
int roundHalfAway(double x) { return static_cast<int>(std::lround(x)); }

}  // namespace

namespace DigiEnc {

std::vector<uint8_t> led(uint8_t button, int zone, bool on) {
  return {0x90, static_cast<uint8_t>(button & 0x7F), static_cast<uint8_t>((zone & 0x3F) | (on ? 0x40 : 0))};
}

std::vector<uint8_t> meter(uint8_t family, int strip, bool right, int mask) {
  return {0xF0,
          0x13,
          family,
          kMeterKind,
          static_cast<uint8_t>((strip & 0x1F) | (right ? 0x20 : 0)),
          static_cast<uint8_t>((mask >> 7) & 0x7F),
          static_cast<uint8_t>(mask & 0x7F),
          0xF7};
}

std::vector<uint8_t> counterSetup(uint8_t family, uint8_t address) {
  return {0xF0, 0x13, family, kCounterSetupKind, address, 0x20, 0xF7};
}

int ringMask(int value) {
  const int p = value % 16;
  if (p < 1 || p > 11) return 0;
  const int b = p - 1;
  const int c = roundHalfAway(14.0 * b / 10.0);
  auto bits = [](int from, int to) {
    int m = 0;
    for (int k = from; k <= to; ++k) m |= 1 << k;
    return m;
  };
  switch ((value >> 4) & 3) {
    case 0:
      return 1 << c;
    case 1:
      return bits(std::min(c, 7), std::max(c, 7));
    case 2:
      return bits(0, c);
    default: {
      const int w = roundHalfAway(7.0 * b / 10.0);
      return bits(std::max(7 - w, 0), std::min(7 + w, 14));
    }
  }
}

int meterMask(int level) {
  const int t = roundHalfAway(level * 14.0 / 12.0);
  if (t < 1) return 0;
  if (t > 13) return 0x3FFF;
  return (1 << t) - 1;
}

std::vector<uint8_t> fader(int strip, int value) {
  std::vector<uint8_t> out;
  out.reserve(5);
  appendFader(out, strip, value);
  return out;
}

void appendFader(std::vector<uint8_t>& out, int strip, int value) {
  value = std::clamp(value, 0, 1023);
  auto s = static_cast<uint8_t>(strip & 0x1F);
  out.insert(out.end(), {0xB0, s, static_cast<uint8_t>(value >> 3), static_cast<uint8_t>(s | 0x20),
                         static_cast<uint8_t>((value & 7) << 4)});
}

std::vector<uint8_t> ring(uint8_t family, int address, int mask) {
  auto led = [mask](int k) { return (mask >> (k - 1)) & 1; };
  uint8_t first = static_cast<uint8_t>((address & 0x3F) | led(1) << 6);
  uint8_t low = 0, high = 0;
  for (int k = 2; k <= 8; ++k) low |= static_cast<uint8_t>(led(k) << (8 - k));
  for (int k = 9; k <= 15; ++k) high |= static_cast<uint8_t>(led(k) << (15 - k));
  return {0xF0, 0x13, family, kRingKind, first, low, high, 0xF7};
}

std::vector<uint8_t> counter(uint8_t family, uint8_t address, std::span<const uint8_t> digits,
                             uint8_t dots) {
  std::vector<uint8_t> out{0xF0, 0x13, family, kCounterKind, address,
                           static_cast<uint8_t>(dots & 0x7F)};
  out.reserve(15);
  for (int i = 7; i >= 0; --i)
    out.push_back(static_cast<size_t>(i) < digits.size() ? digits[static_cast<size_t>(i)] : 0x00);
  out.push_back(0xF7);
  return out;
}

std::vector<uint8_t> scribble(uint8_t family, int address, std::string_view text, int width) {
  std::vector<uint8_t> out;
  scribbleInto(out, family, address, text, width);
  return out;
}

void scribbleInto(std::vector<uint8_t>& out, uint8_t family, int address, std::string_view text, int width) {
  width = std::max(width, 0);
  out.clear();
  out.reserve(static_cast<size_t>(width) + 7);
  out.insert(out.end(), {0xF0, 0x13, family, kScribbleKind, static_cast<uint8_t>(address & 0x7F), 0x00});
  const size_t end = out.size() + static_cast<size_t>(width);
  // One byte per Unicode scalar: a lead byte starts a scalar, continuation bytes (10xxxxxx)
  // belong to it. Anything outside printable ASCII is shown as a blank.
  for (size_t i = 0; i < text.size() && out.size() < end; ++i) {
    auto b = static_cast<uint8_t>(text[i]);
    if ((b & 0xC0) == 0x80) continue;
    out.push_back(b >= 0x20 && b <= 0x7E ? b : 0x20);
  }
  out.resize(end, 0x20);
  out.push_back(0xF7);
}

}  // namespace DigiEnc

namespace Seg7 {

const std::map<char, uint8_t>& table() {
  static const auto& glyphs = *new std::map<char, uint8_t>{
      {'0', 0x7E}, {'1', 0x30}, {'2', 0x6D}, {'3', 0x79}, {'4', 0x33}, {'5', 0x5B},
      {'6', 0x5F}, {'7', 0x70}, {'8', 0x7F}, {'9', 0x7B}, {'A', 0x77}, {'b', 0x1F},
      {'C', 0x4E}, {'c', 0x0D}, {'d', 0x3D}, {'E', 0x4F}, {'F', 0x47}, {'H', 0x37},
      {'h', 0x17}, {'J', 0x3C}, {'L', 0x0E}, {'o', 0x1D}, {'P', 0x67}, {'r', 0x05},
      {'S', 0x5B}, {'U', 0x3E}, {'u', 0x1C}, {'Y', 0x3B}, {'Z', 0x6D}, {'-', 0x01},
      {' ', 0x00}, {'G', 0x5E}, {'n', 0x15}, {'t', 0x0F},
  };
  return glyphs;
}

uint8_t glyph(char c) {
  const auto& t = table();
  if (auto it = t.find(c); it != t.end()) return it->second;
  const char upper = asciiUpper(c);
  if (auto it = t.find(upper); it != t.end()) return it->second;
  return 0;
}

}  // namespace Seg7
