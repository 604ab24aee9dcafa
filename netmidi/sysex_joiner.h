#pragma once
// Joins the system-exclusive segments one remote participant sends across datagrams (see
// rtp_midi.h) into whole F0 … F7 messages. One per participant; its state is the message being
// joined.
//
// take() gets each decoded command in order and gives the complete message it finishes, if
// any: any command that is not a segment as it is, a whole F0 … F7 as it is, a last segment's
// joined message. Dropped, each counted once in dropped():
//   - a message left unfinished when a whole message or another first segment arrives;
//   - middle and last segments with no first one before them (one count for the run);
//   - a message that would grow past kMaxBytes, with the rest of its segments;
//   - what reset() cuts off.
// A cancelled message (F0 … F4, F7 … F4) is forgotten without counting: the sender meant it.
// A command starting F0 or F7 that is not a segment (fewer than two bytes, or another end) is
// dropped and counted.
//
// Not thread-safe: owned by one session.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class SysexJoiner {
 public:
  static constexpr size_t kMaxBytes = size_t{64} * 1024;

  // The message `command` completes: `command` itself, or a joined message in the joiner's
  // own buffer, valid until the next call.
  std::optional<std::span<const uint8_t>> take(std::span<const uint8_t> command);

  // A datagram went missing: the message being joined cannot be trusted.
  void reset();

  uint64_t dropped() const { return dropped_; }

 private:
  enum class State { idle, joining, skipping };

  void drop();

  State state_ = State::idle;
  std::vector<uint8_t> held_;
  uint64_t dropped_ = 0;
};
