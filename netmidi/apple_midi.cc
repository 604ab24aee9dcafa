#include "netmidi/apple_midi.h"

#include "netmidi/big_endian.h"

#include <algorithm>

namespace AppleMidi {

namespace {

using BigEndian::get;
using BigEndian::get16;
using BigEndian::get32;
using BigEndian::put;

constexpr uint16_t kSync = 0x434B;      // "CK"
constexpr uint16_t kFeedback = 0x5253;  // "RS"

std::optional<Command> decodeExchange(Kind kind, std::span<const uint8_t> bytes) {
  if (bytes.size() < 16) return std::nullopt;
  Exchange e;
  e.kind = kind;
  e.version = get32(bytes, 4);
  e.token = get32(bytes, 8);
  e.ssrc = get32(bytes, 12);
  if (bytes.size() > 16) {
    auto rest = bytes.subspan(16);
    auto nul = std::find(rest.begin(), rest.end(), uint8_t{0});
    e.name = std::string(rest.begin(), nul);
  }
  return e;
}

}  // namespace

bool isCommand(std::span<const uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFF;
}

std::optional<Command> decode(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4 || !isCommand(bytes)) return std::nullopt;
  uint16_t letters = get16(bytes, 2);
  switch (letters) {
    case static_cast<uint16_t>(Kind::invitation):
    case static_cast<uint16_t>(Kind::accept):
    case static_cast<uint16_t>(Kind::reject):
    case static_cast<uint16_t>(Kind::end):
      return decodeExchange(static_cast<Kind>(letters), bytes);
    case kSync: {
      if (bytes.size() < 36 || bytes[8] > 2) return std::nullopt;
      Sync s;
      s.ssrc = get32(bytes, 4);
      s.count = bytes[8];
      for (size_t i = 0; i < 3; ++i) s.timestamps[i] = get(bytes, 12 + 8 * i, 8);
      return s;
    }
    case kFeedback: {
      if (bytes.size() < 12) return std::nullopt;
      uint32_t field = get32(bytes, 8);
      uint16_t high = static_cast<uint16_t>(field >> 16);
      return Feedback{get32(bytes, 4), high != 0 ? high : static_cast<uint16_t>(field)};
    }
    default:
      return std::nullopt;  // another session command: not ours to read
  }
}

std::vector<uint8_t> encode(const Command& command) {
  std::vector<uint8_t> out{0xFF, 0xFF};
  if (auto* e = std::get_if<Exchange>(&command)) {
    put(out, static_cast<uint16_t>(e->kind), 2);
    put(out, e->version, 4);
    put(out, e->token, 4);
    put(out, e->ssrc, 4);
    if (e->name) {
      out.insert(out.end(), e->name->begin(), std::find(e->name->begin(), e->name->end(), '\0'));
      out.push_back(0);
    }
  } else if (auto* s = std::get_if<Sync>(&command)) {
    put(out, kSync, 2);
    put(out, s->ssrc, 4);
    put(out, s->count, 1);
    put(out, 0, 3);
    for (uint64_t t : s->timestamps) put(out, t, 8);
  } else {
    const auto& f = std::get<Feedback>(command);
    put(out, kFeedback, 2);
    put(out, f.ssrc, 4);
    put(out, uint32_t{f.seq} << 16, 4);
  }
  return out;
}

}  // namespace AppleMidi
