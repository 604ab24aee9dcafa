#pragma once
// Fixed-width big-endian fields of the wire formats (desk frames, the network MIDI session
// commands, RTP headers), read and written through Boost.Endian. A field's width is its type's:
// get<uint32_t> reads four bytes. Readers take a position the caller has checked against the
// size; a field that does not fit is a broken invariant (asserted), never read. Fields whose
// width varies (RTP MIDI's delta times and list length) are not fixed-width fields: their codecs
// read them byte by byte.

#include <boost/endian/conversion.hpp>

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace BigEndian {

template <std::unsigned_integral T>
T get(std::span<const uint8_t> bytes, size_t at) {
  assert(at <= bytes.size() && bytes.size() - at >= sizeof(T));
  return boost::endian::endian_load<T, sizeof(T), boost::endian::order::big>(bytes.data() + at);
}

// Writes `v` over the bytes at `at`, which the caller has checked are there.
template <std::unsigned_integral T>
void set(std::span<uint8_t> bytes, size_t at, std::type_identity_t<T> v) {
  assert(at <= bytes.size() && bytes.size() - at >= sizeof(T));
  boost::endian::endian_store<T, sizeof(T), boost::endian::order::big>(bytes.data() + at, v);
}

// Appends `v`; the width is named, never taken from the argument's type.
template <std::unsigned_integral T>
void put(std::vector<uint8_t>& out, std::type_identity_t<T> v) {
  // Grown first and written in place: inserting a field's copy makes GCC 12 at -O3 warn of a
  // copy out of bounds that cannot happen.
  out.resize(out.size() + sizeof(T));
  boost::endian::endian_store<T, sizeof(T), boost::endian::order::big>(out.data() + out.size() - sizeof(T), v);
}

}  // namespace BigEndian
