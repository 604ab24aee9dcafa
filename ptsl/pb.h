#pragma once
// PB: the hand-written Protocol Buffers codec of the scripting client. No schema and no
// generated classes: writers build the few fields we send, and a tolerant reader turns a
// message into a map from field number to raw value.
//
// Wire format (only what we use):
//   varint  little-endian groups of 7 bits, bit 7 set on every byte but the last.
//   tag     varint of field × 8 + wire type; wire type 0 = varint, 1 = 64-bit, 2 = length-
//           delimited (varint length, then that many bytes), 5 = 32-bit; 3 and 4 (groups),
//           6 and 7 are not accepted.
// A varint field is written by the caller as varint(field × 8) followed by varint(value).
//
// parse() never fails and never reads outside `message`: at the first damaged or unsupported
// field it returns what came before. Varint fields are recorded as unsigned 64-bit values,
// length-delimited fields as their own copy of the content; 64-bit and 32-bit fields are
// skipped. A later occurrence of a field number replaces an earlier one.
//
// Pure functions, safe from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace PB {

using Bytes = std::vector<uint8_t>;
using Value = std::variant<uint64_t, Bytes>;
using Message = std::map<int64_t, Value>;

// `value` as a base-128 varint: 1 to 10 bytes.
Bytes varint(uint64_t value);

// One length-delimited field (tag field × 8 + 2, length, data); empty when `data` is empty,
// so an empty field is left out of the message. Field numbers are 1 to 6 in practice.
Bytes bytes(int64_t field, const Bytes& data);

Message parse(const Bytes& message);

// Field `field` of a parsed message when it holds that kind of value; nothing when it is
// absent or holds the other kind.
std::optional<uint64_t> number(const Message& message, int64_t field);
std::optional<Bytes> data(const Message& message, int64_t field);

}  // namespace PB
