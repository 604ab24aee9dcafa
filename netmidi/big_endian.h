#pragma once
// Big-endian fields of the network MIDI codecs. Readers take a position the caller has checked
// against the size.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace BigEndian {

inline void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint64_t get(std::span<const uint8_t> b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

inline uint16_t get16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(get(b, at, 2)); }
inline uint32_t get32(std::span<const uint8_t> b, size_t at) { return static_cast<uint32_t>(get(b, at, 4)); }

}  // namespace BigEndian
