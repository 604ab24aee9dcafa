#pragma once
// A bank repaint as Pro Tools sends it to the HUI ports: for each channel its name (a channel-name
// system-exclusive message of one group), its fader (high then low half), four channel LEDs
// (select, mute, solo, record ready: zone select then key), its V-pot ring and both meters.
// `round` changes every name and value, so one repaint can be told from the next. For tests and
// benchmarks that need Pro Tools' heaviest burst.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct RepaintStrip {
  std::string name;  // four printable characters
  int fader = 0;     // 0-1023, a multiple of 8 apart from the low half's 3 bits
  std::array<bool, 4> leds{};  // HUI channel keys 1, 2, 3, 7
  int ring = 0;                // 0-127
  int meterLeft = 0, meterRight = 0;  // 0-12
};

inline constexpr std::array<int, 4> kRepaintLedKeys = {1, 2, 3, 7};

// The eight strips of HUI port `port` in repaint `round`.
inline std::vector<RepaintStrip> repaintStrips(int port, int round) {
  std::vector<RepaintStrip> out;
  for (int s = 0; s < 8; ++s) {
    RepaintStrip r;
    const int k = port * 8 + s;
    r.name = {char('A' + round % 26), char('a' + k % 26), char('0' + (k / 10) % 10), char('0' + k % 10)};
    r.fader = (round * 97 + k * 31) % 1024;
    for (int i = 0; i < 4; ++i) r.leds[size_t(i)] = (round + k + i) % 2 == 0;
    r.ring = (round + k) % 12 + 1;
    r.meterLeft = (round + k) % 13;
    r.meterRight = (round + 2 * k) % 13;
    out.push_back(r);
  }
  return out;
}

// One MIDI event per message, in the order Pro Tools would send them.
inline std::vector<std::vector<uint8_t>> repaintEvents(const std::vector<RepaintStrip>& strips) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t s = 0; s < strips.size(); ++s) {
    const RepaintStrip& r = strips[s];
    const auto channel = uint8_t(s);
    std::vector<uint8_t> name = {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, channel};
    for (char c : r.name) name.push_back(uint8_t(c));
    name.push_back(0xF7);
    out.push_back(name);
    out.push_back({0xB0, channel, uint8_t(r.fader >> 3)});
    out.push_back({0xB0, uint8_t(0x20 + channel), uint8_t((r.fader & 7) << 4)});
    for (size_t i = 0; i < 4; ++i) {
      out.push_back({0xB0, 0x0C, channel});
      out.push_back({0xB0, 0x2C, uint8_t(kRepaintLedKeys[i] + (r.leds[i] ? 0x40 : 0))});
    }
    out.push_back({0xB0, uint8_t(0x10 + channel), uint8_t(r.ring)});
    out.push_back({0xA0, channel, uint8_t(r.meterLeft)});
    out.push_back({0xA0, channel, uint8_t(0x10 + r.meterRight)});
  }
  return out;
}
