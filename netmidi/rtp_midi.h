#pragma once
// RTP MIDI data packets (RFC 6295): what a network MIDI session carries on its data port.
// Multi-byte numbers are big-endian.
//
// RTP header:
//   0   1  V (2 bits, 2), P (padding), X (extension), CC (4 bits, CSRC count)
//   1   1  M (marker, 0 on send), payload type 0x61
//   2   2  sequence number, +1 per datagram
//   4   4  timestamp: low 32 bits of the sender's 100 µs clock
//   8   4  SSRC of the sender
//   12  …  CC CSRCs of 4 bytes, then, with X, an extension (2 bytes profile, 2 bytes length
//          in 4-byte words, the words); both skipped
// MIDI command section:
//   0   1  B J Z P and LEN in the low 4 bits. B: LEN takes 12 bits, the next byte being its
//          low 8. J: a recovery journal follows the list. Z: the first command has a delta
//          time. P: the first command's status was not in the sender's MIDI stream (its status
//          is still in the list; nothing to do)
//   …  LEN the MIDI list
//   …      the recovery journal when J (recovery_journal.h), then padding (P in the RTP header:
//          its last byte counts it)
// MIDI list: commands, each but the first (and the first too when Z) after a delta time of 1
// to 4 bytes, 7 bits each, high bit set on every byte but the last. A command is:
//   - a channel message (80–EF), C0–DF with one data byte, the others two; a data byte where a
//     status is due repeats the last channel status (running status; it never crosses
//     datagrams, and F0–F7 cancel it);
//   - F1 and F3 with one data byte, F2 with two, F6 alone, F8–FF alone; F4 and F5 (undefined,
//     so of unknown length) with their data bytes and an F7 that ends them;
//   - system exclusive, whole or as one segment of a message split across datagrams:
//       F0 … F7  whole          F0 … F0  first part
//       F7 … F0  middle part    F7 … F7  last part
//       F0 … F4, F7 … F4  the sender cancelled the message
//     F8–FF inside a segment are commands of their own, given before the segment.
//
// decodeRtpMidi() never reads past `bytes` and gives nothing for: fewer than 13 bytes, version
// other than 2, payload type other than 0x61, skipped header fields or LEN past the end, a delta
// time longer than 4 bytes, a data byte with no running status, a command cut off by LEN, a
// system-exclusive segment holding a status byte other than F8–FF or its end. The marker bit is
// not checked. The journal's bytes are handed on as they are (journalBytes()); what they hold is
// recovery_journal.h's to read, and a journal that does not read never rejects the datagram.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

inline constexpr uint8_t kRtpMidiPayloadType = 0x61;
// Bound on the MIDI list of one datagram we send: with the 12 + 2 header bytes and IP/UDP
// headers a datagram stays well under the 1280-byte IPv6 minimum MTU.
inline constexpr size_t kMaxListBytes = 1000;

// One command of a MIDI list, with its status byte (running status filled in) and, for a
// system-exclusive segment, its framing bytes as received (see SysexJoiner). A view into the
// packet it came from.
struct MidiCommand {
  uint32_t delta = 0;  // in timestamp units
  std::span<const uint8_t> bytes;
};

// A decoded datagram. It owns the bytes its commands view: copying it copies them, and
// decoding into it again reuses its room, so a packet kept for the next datagram lets a
// session read datagram after datagram without allocating.
class RtpMidiPacket {
 public:
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  bool journal = false;  // J was set

  RtpMidiPacket() = default;
  RtpMidiPacket(const RtpMidiPacket& other) { *this = other; }
  RtpMidiPacket& operator=(const RtpMidiPacket& other);
  RtpMidiPacket(RtpMidiPacket&&) noexcept = default;  // the bytes' room moves along: views stay valid
  RtpMidiPacket& operator=(RtpMidiPacket&&) noexcept = default;

  std::span<const MidiCommand> commands() const { return commands_; }
  // What follows the MIDI list when J is set, padding taken off: the recovery journal's bytes
  // (empty without J).
  std::span<const uint8_t> journalBytes() const { return journal_; }

  // Same header fields and the same commands, byte for byte (the journal's bytes aside).
  bool operator==(const RtpMidiPacket& other) const;

 private:
  friend bool decodeRtpMidi(std::span<const uint8_t> bytes, RtpMidiPacket& out);
  std::vector<MidiCommand> commands_;
  std::vector<uint8_t> bytes_;  // what commands_ view; never grows while a decode fills it
  std::vector<uint8_t> journal_;
};

// Decodes into `out`, reusing its room. False (and `out` unspecified) when rejected.
bool decodeRtpMidi(std::span<const uint8_t> bytes, RtpMidiPacket& out);
std::optional<RtpMidiPacket> decodeRtpMidi(std::span<const uint8_t> bytes);

// What a sender that journals gives the encoder: each datagram's journal, written when the
// datagram's MIDI list is complete, and then each message the datagram carries (so a journal
// covers the packets before its own, never its own: RFC 6295 A.1).
class RtpMidiJournaler {
 public:
  // Appends the journal of the datagram numbered `seq` to `out`.
  virtual void writeJournal(uint16_t seq, std::vector<uint8_t>& out) = 0;
  // A complete message (a channel or system message, or a whole or segmented system exclusive
  // command as it stands in the list) the datagram numbered `seq` carries, in order; after its
  // writeJournal().
  virtual void carried(uint16_t seq, std::span<const uint8_t> message) = 0;

 protected:
  ~RtpMidiJournaler() = default;
};

// Writes runs of MIDI messages as datagrams into room of its own, kept from run to run, so a
// session sends burst after burst without allocating. Not thread-safe.
//
// encode(): `group` as datagrams: marker 0, Z 0, J 0, delta time 0 before every command after
// the first, every status byte written (no running status), LEN in one byte up to 15, else
// two. Each datagram takes `seq` and increments it (wrapping). Messages go into one datagram
// until the list would pass `maxListBytes` (kept within 16–4095), then into the next, split
// only between messages; a system-exclusive message that cannot fit in an empty list goes as
// segments (F0 … F0, F7 … F0, F7 … F7), one list each at most.
//
// `group` is a run of complete MIDI messages. Running status in it is expanded. Left out: a
// data byte with no status before it, a message cut short by the end or by a status byte, a
// system-exclusive message any status byte but F7 interrupts, a lone F7, and F4 and F5 with
// their data bytes. An empty group gives no datagram.
//
// With a journaler, J is set on every datagram and each carries its journal after its list.
//
// encodeJournalOnly(): one datagram with an empty list (LEN 0) and the journal: how a sender
// that journals repairs the loss of its last datagrams (RFC 6295 §3, RFC 4696 §4.2). It takes
// `seq` and increments it.
//
// The datagrams view the encoder's room and stay valid until the next encode().
class RtpMidiEncoder {
 public:
  std::span<const std::span<const uint8_t>> encode(uint16_t& seq, uint32_t timestamp, uint32_t ssrc,
                                                   std::span<const uint8_t> group, size_t maxListBytes = kMaxListBytes,
                                                   RtpMidiJournaler* journaler = nullptr);
  std::span<const uint8_t> encodeJournalOnly(uint16_t& seq, uint32_t timestamp, uint32_t ssrc,
                                             RtpMidiJournaler& journaler);

 private:
  class Packer;
  std::vector<uint8_t> wire_;                       // the datagrams, one after another
  std::vector<std::pair<size_t, size_t>> extents_;  // each datagram's first byte and end in wire_
  std::vector<std::pair<size_t, size_t>> carried_;  // the open datagram's messages in wire_
  std::vector<std::span<const uint8_t>> datagrams_;
};

// The same as RtpMidiEncoder::encode, each datagram a vector of its own.
std::vector<std::vector<uint8_t>> encodeRtpMidi(uint16_t& seq, uint32_t timestamp, uint32_t ssrc,
                                                std::span<const uint8_t> group,
                                                size_t maxListBytes = kMaxListBytes);
