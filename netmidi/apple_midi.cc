#include "netmidi/apple_midi.h"

#include "core/big_endian.h"

#include <algorithm>

namespace AppleMidi {

namespace {

using BigEndian::get;
using BigEndian::put;

constexpr uint16_t kSync = 0x434B;      // "CK"
constexpr uint16_t kFeedback = 0x5253;  // "RS"

std::optional<Command> decodeExchange(Kind kind, std::span<const uint8_t> bytes) {
  if (bytes.size() < 16) return std::nullopt;
  Exchange e;
  e.kind = kind;
  e.version = get<uint32_t>(bytes, 4);
  e.token = get<uint32_t>(bytes, 8);
  e.ssrc = get<uint32_t>(bytes, 12);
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
  uint16_t letters = get<uint16_t>(bytes, 2);
  switch (letters) {
    case static_cast<uint16_t>(Kind::invitation):
    case static_cast<uint16_t>(Kind::accept):
    case static_cast<uint16_t>(Kind::reject):
    case static_cast<uint16_t>(Kind::end):
      return decodeExchange(static_cast<Kind>(letters), bytes);
    case kSync: {
      if (bytes.size() < 36 || bytes[8] > 2) return std::nullopt;
      Sync s;
      s.ssrc = get<uint32_t>(bytes, 4);
      s.count = bytes[8];
      for (size_t i = 0; i < 3; ++i) s.timestamps[i] = get<uint64_t>(bytes, 12 + 8 * i);
      return s;
    }
    case kFeedback: {
      if (bytes.size() < 12) return std::nullopt;
      uint32_t field = get<uint32_t>(bytes, 8);
      uint16_t high = static_cast<uint16_t>(field >> 16);
      const auto low = static_cast<uint16_t>(field);
      return Feedback{get<uint32_t>(bytes, 4), high != 0 ? high : low, low};
    }
    default:
      return std::nullopt;  // another session command: not ours to read
  }
}

std::vector<uint8_t> encode(const Command& command) {
  std::vector<uint8_t> out{0xFF, 0xFF};
  if (auto* e = std::get_if<Exchange>(&command)) {
    put<uint16_t>(out, static_cast<uint16_t>(e->kind));
    put<uint32_t>(out, e->version);
    put<uint32_t>(out, e->token);
    put<uint32_t>(out, e->ssrc);
    if (e->name) {
      out.insert(out.end(), e->name->begin(), std::find(e->name->begin(), e->name->end(), '\0'));
      out.push_back(0);
    }
  } else if (auto* s = std::get_if<Sync>(&command)) {
    put<uint16_t>(out, kSync);
    put<uint32_t>(out, s->ssrc);
    out.push_back(s->count);
    out.insert(out.end(), 3, 0);  // padding
    for (uint64_t t : s->timestamps) put<uint64_t>(out, t);
  } else {
    const auto& f = std::get<Feedback>(command);
    put<uint16_t>(out, kFeedback);
    put<uint32_t>(out, f.ssrc);
    put<uint32_t>(out, uint32_t{f.seq} << 16 | f.low);
  }
  return out;
}

}  // namespace AppleMidi
