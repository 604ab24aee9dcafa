#include "hui/hui_out.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

HUIGroup::HUIGroup(std::initializer_list<uint8_t> bytes) {
  size_ = uint8_t(std::min(bytes.size(), bytes_.size()));
  std::copy_n(bytes.begin(), size_, bytes_.begin());
}

namespace HUIOut {

namespace {

bool isData(int v) { return v >= 0 && v < 0x80; }

// v for a turn of `delta` steps; 0 when there is nothing to send.
int deltaByte(int delta) {
  if (delta == 0) return 0;
  int n = delta == INT32_MIN ? 63 : std::min(std::abs(delta), 63);
  return delta > 0 ? 0x40 + n : n;
}

}  // namespace

HUIGroup fader(int channel, int value) {
  if (!isData(channel) || !isData(0x20 + channel)) return {};
  value = std::clamp(value, 0, 1023);
  return {0xB0, uint8_t(channel), uint8_t(value / 8), 0xB0, uint8_t(0x20 + channel), uint8_t(value % 8 * 16)};
}

HUIGroup touch(int channel, bool down) { return switchPress(channel, 0, down); }

HUIGroup switchPress(int zone, int key, bool down) {
  if (!isData(zone) || !isData(key) || key >= 0x40) return {};
  return {0xB0, 0x0F, uint8_t(zone), 0xB0, 0x2F, uint8_t(key + (down ? 0x40 : 0))};
}

HUIGroup vpot(int pot, int delta) {
  int v = deltaByte(delta);
  if (v == 0 || !isData(pot) || !isData(0x40 + pot)) return {};
  return {0xB0, uint8_t(0x40 + pot), uint8_t(v)};
}

HUIGroup jog(int delta) {
  int v = deltaByte(delta);
  if (v == 0) return {};
  return {0xB0, 0x0D, uint8_t(v)};
}

HUIGroup pingAnswer() { return {0x90, 0x00, 0x7F}; }

}  // namespace HUIOut
