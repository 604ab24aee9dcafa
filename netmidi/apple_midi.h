#pragma once
// The session commands of network MIDI (the protocol macOS Network MIDI and the Windows
// rtpMIDI driver speak beside RTP MIDI). Each is one UDP datagram on a session's control port
// N or data port N + 1. Multi-byte numbers are big-endian.
//
// Every command:
//   0   2  0xFF 0xFF
//   2   2  two ASCII letters naming the command
//
// IN (invitation), OK (invitation accepted), NO (invitation rejected), BY (end):
//   4   4  protocol version, 2
//   8   4  initiator token: chosen by the initiator, echoed in the answers
//   12  4  SSRC of the sender
//   16  …  name of the sender, UTF-8, ending with a NUL (IN and OK; optional on NO and BY)
//
// CK (clock synchronisation; data port only):
//   4   4  SSRC of the sender
//   8   1  count: 0 from the initiator, 1 the responder's answer, 2 the initiator's close
//   9   3  padding, zero
//   12  8  timestamp 1, set by the initiator (count 0)
//   20  8  timestamp 2, set by the responder (count 1)
//   28  8  timestamp 3, set by the initiator (count 2)
// Timestamps count 100 µs units. Round trip = t3 − t1; offset = (t1 + t3) / 2 − t2.
//
// RS (receiver feedback; control port):
//   4   4  SSRC of the sender
//   8   4  the last RTP sequence number received, in the high 16 bits. One well-known
//          participant puts it in the low 16 bits: when the high half is 0 the low half is read
//          as `seq`; the low half is kept as it came (`low`) for a reader that weighs both.
//          encode() writes `seq` in the high half and `low` below it (0 unless set).
//
// decode() never reads past `bytes`. It gives nothing for a datagram that does not start with
// 0xFFFF, for an unknown command, for one shorter than its fixed fields, or for a CK count above
// 2. Bytes after the fixed fields are ignored, except the name: everything up to the first NUL,
// or to the end when there is none; no bytes there at all means no name. The version is kept as
// found; whether to accept it is the caller's business.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace AppleMidi {

enum class Kind : uint16_t {
  invitation = 0x494E,  // "IN"
  accept = 0x4F4B,      // "OK"
  reject = 0x4E4F,      // "NO"
  end = 0x4259,         // "BY"
};

inline constexpr uint32_t kVersion = 2;

// IN, OK, NO or BY.
struct Exchange {
  Kind kind = Kind::invitation;
  uint32_t version = kVersion;
  uint32_t token = 0;
  uint32_t ssrc = 0;
  std::optional<std::string> name;  // encoded up to its first NUL, then a NUL

  bool operator==(const Exchange&) const = default;
};

// CK.
struct Sync {
  uint32_t ssrc = 0;
  uint8_t count = 0;  // 0, 1 or 2
  std::array<uint64_t, 3> timestamps{};

  bool operator==(const Sync&) const = default;
};

// RS.
struct Feedback {
  uint32_t ssrc = 0;
  uint16_t seq = 0;
  uint16_t low = 0;  // the field's low half, as received

  bool operator==(const Feedback&) const = default;
};

using Command = std::variant<Exchange, Sync, Feedback>;

// True when `bytes` starts with 0xFFFF: a session command, never an RTP packet (whose first
// byte starts with version bits 10).
bool isCommand(std::span<const uint8_t> bytes);

std::optional<Command> decode(std::span<const uint8_t> bytes);
std::vector<uint8_t> encode(const Command& command);

}  // namespace AppleMidi
