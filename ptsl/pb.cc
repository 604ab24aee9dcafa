/*
 * Writes varints and length-delimited fields, and reads a message back into a map. Nested messages
 * are built by passing one field's output as another's data; when reading, they stay raw bytes
 * until parse() is called on them.
 */
#include "ptsl/pb.h"

#include <cassert>
#include <cstddef>
#include <limits>

namespace PB {

Bytes varint(uint64_t value) {
  Bytes out;
  // The loop body runs before the test, so 0 still gives one byte, 00. 300 gives AC 02: the low
  // seven bits with the continuation bit, then 2.
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(byte);
  } while (value != 0);
  return out;
}

Bytes bytes(int64_t field, const Bytes& data) {
  if (data.empty()) return {};
  // The bound keeps field × 8 + 2 within 63 bits, so the tag cannot wrap.
  assert(field >= 0 && field <= (std::numeric_limits<int64_t>::max() >> 3));
  Bytes out = varint(static_cast<uint64_t>(field) * 8 + 2);
  Bytes length = varint(data.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

namespace {

// Reads a varint at `pos`, advancing it. Groups past bit 63 are dropped. Nothing when the
// message ends while a continuation bit is still set.
std::optional<uint64_t> readVarint(const Bytes& m, size_t& pos) {
  uint64_t value = 0;
  unsigned shift = 0;
  while (pos < m.size()) {
    uint8_t byte = m[pos++];
    if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace

Message parse(const Bytes& m) {
  Message fields;
  size_t pos = 0;
  while (pos < m.size()) {
    auto tag = readVarint(m, pos);
    if (!tag) return fields;
    auto field = static_cast<int64_t>(*tag >> 3);
    switch (*tag & 7) {
      case 0: {
        auto value = readVarint(m, pos);
        if (!value) {
          // A value cut off by the end of the message (or missing altogether) counts as 0.
          fields[field] = uint64_t{0};
          return fields;
        }
        fields[field] = *value;
        break;
      }
      case 1:
        // This may pass the end of a truncated message; the loop condition then stops before
        // another read.
        pos += 8;
        break;
      case 2: {
        auto length = readVarint(m, pos);
        // Comparing with the bytes left, rather than adding length to pos, avoids overflow.
        // readVarint() never leaves pos past the end, so the subtraction cannot wrap.
        if (!length || *length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
            *length > m.size() - pos)
          return fields;
        auto begin = m.begin() + static_cast<std::ptrdiff_t>(pos);
        fields[field] = Bytes(begin, begin + static_cast<std::ptrdiff_t>(*length));
        pos += *length;
        break;
      }
      case 5:
        pos += 4;
        break;
      default:
        return fields;
    }
  }
  return fields;
}

std::optional<uint64_t> number(const Message& message, int64_t field) {
  auto it = message.find(field);
  if (it == message.end()) return std::nullopt;
  if (auto* v = std::get_if<uint64_t>(&it->second)) return *v;
  return std::nullopt;
}

std::optional<Bytes> data(const Message& message, int64_t field) {
  auto it = message.find(field);
  if (it == message.end()) return std::nullopt;
  if (auto* v = std::get_if<Bytes>(&it->second)) return *v;
  return std::nullopt;
}

}  // namespace PB
