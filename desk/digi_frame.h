#pragma once
// The desk's wire format: Ethernet II frames of EtherType 0x885F to and from the units.
//
// Frame (multi-byte numbers big-endian; as handed to the link layer, without the FCS):
//   0   6  dst
//   6   6  src
//   12  2  EtherType 0x88 0x5F
//   14  2  length: 16 + body length (bytes from offset 14 to the end of the body)
//   16  2  checksum: sum of the body bytes modulo 65,536 (header not included)
//   18  4  sendCounter   sequence number of the sender's first message
//   22  4  ackCounter    sequence number being acknowledged
//   26  2  retry         0 on first transmission, then the number of re-sends
//   28  1  cmd           0x00 data, 0xA0 ack, 0xE0/0xE1 announcement, 0xE2 wake
//   29  1  numCommands   number of messages in the body
//   30  n  body
//   zero padding up to 60 bytes when 30 + n < 60
//
// Body: MIDI-style messages with running status (see parseBody).
//
// Announcement body (cmd 0xE0 not in session, 0xE1 in session; at least 33 bytes):
//   0   6  MAC of the computer the unit is in session with
//   6   9  not interpreted
//   15  9  firmware version text
//   24  9  unit name text ("MAINUNIT" for the Main unit)
//   33  …  not interpreted
// A text field ends at its first zero byte or after nine bytes; bytes outside 0x20–0x7E are
// dropped.

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

using Mac = std::array<uint8_t, 6>;

inline constexpr uint16_t kDeskEtherType = 0x885F;
inline constexpr size_t kMinFrameBytes = 60;
inline constexpr size_t kMaxBodyBytes = 65519;
// Announcements go to every station on the segment.
inline constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

namespace FrameCmd {
inline constexpr uint8_t data = 0x00;
inline constexpr uint8_t ack = 0xA0;
inline constexpr uint8_t announce = 0xE0;
inline constexpr uint8_t announceInSession = 0xE1;
inline constexpr uint8_t wake = 0xE2;
}  // namespace FrameCmd

// A frame's header fields (offsets above).
struct FrameHeader {
  Mac dst{};
  Mac src{};
  uint32_t sendCounter = 0;
  uint32_t ackCounter = 0;
  uint16_t retry = 0;
  uint8_t cmd = 0;
  uint8_t numCommands = 0;

  bool operator==(const FrameHeader&) const = default;
};

struct DigiFrame;

// A received frame as it lies in the read buffer: the header's fields and a view of the body.
// decode() never reads past `bytes` and copies nothing; it gives nothing for anything that is
// not a desk frame (fewer than 30 bytes, another EtherType, a length below 16 or past the
// end). The checksum is not verified and numCommands is not compared with the body: receivers
// parse the body as it comes. The view lives as long as the bytes it was decoded from; a
// receiver that keeps a frame keeps copy().
struct DigiFrameView : FrameHeader {
  std::span<const uint8_t> body;

  static std::optional<DigiFrameView> decode(std::span<const uint8_t> bytes);
  DigiFrame copy() const;
};

// One desk frame that owns its body: what the session builds, sends and keeps in flight.
struct DigiFrame : FrameHeader {
  std::vector<uint8_t> body;

  // The wire bytes, padded to 60. The body must not exceed kMaxBodyBytes.
  std::vector<uint8_t> encode() const;
  // The same into `out`, replacing what it held (a buffer kept for this allocates once).
  void encodeInto(std::vector<uint8_t>& out) const;
  // DigiFrameView::decode, copied.
  static std::optional<DigiFrame> decode(std::span<const uint8_t> bytes);
  // Viewed where a received frame is expected (as a string is viewed as a string_view).
  operator DigiFrameView() const { return DigiFrameView{FrameHeader(*this), body}; }

  bool operator==(const DigiFrame&) const = default;
};

// One message of a frame body, viewing the body's bytes: it lives as long as they do. The
// channel nibble of note and cc status bytes is not kept.
struct DigiMsg {
  // From the desk, a switch: key the button, velocity its zone | 40 when down (digi_dec.h).
  struct Note {
    uint8_t key, velocity;
    bool operator==(const Note&) const = default;
  };
  // From the desk, a fader half, a V-pot or the jog wheel (digi_dec.h).
  struct CC {
    uint8_t controller, value;
    bool operator==(const CC&) const = default;
  };
  struct Sysex {
    std::span<const uint8_t> bytes;  // from 0xF0 to 0xF7, both included
    bool operator==(const Sysex& o) const { return std::equal(bytes.begin(), bytes.end(), o.bytes.begin(), o.bytes.end()); }
  };
  struct Other {
    uint8_t status;
    std::span<const uint8_t> data;
    bool operator==(const Other& o) const {
      return status == o.status && std::equal(data.begin(), data.end(), o.data.begin(), o.data.end());
    }
  };
  std::variant<Note, CC, Sysex, Other> value;

  static DigiMsg note(uint8_t key, uint8_t velocity) { return {Note{key, velocity}}; }
  static DigiMsg cc(uint8_t controller, uint8_t value) { return {CC{controller, value}}; }
  static DigiMsg sysex(std::span<const uint8_t> bytes) { return {Sysex{bytes}}; }
  static DigiMsg other(uint8_t status, std::span<const uint8_t> data) { return {Other{status, data}}; }
  bool operator==(const DigiMsg&) const = default;
};

// The messages of a body, in order, read as the loop asks for them: nothing is copied or
// allocated. Running status: a data byte where a status byte is due reuses the last status (a
// data byte before any status is skipped). 0xC0–0xDF take one data byte, every other status
// two. A message cut off by the end of the body, and an 0xF0 without a later 0xF7 together with
// everything after it, yield nothing. A sysex clears running status.
//
//   for (const DigiMsg& m : DigiBody(frame.body)) ...
class DigiBody {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = DigiMsg;
    using difference_type = std::ptrdiff_t;
    using pointer = const DigiMsg*;
    using reference = const DigiMsg&;

    iterator() = default;
    const DigiMsg& operator*() const { return msg_; }
    const DigiMsg* operator->() const { return &msg_; }
    iterator& operator++() {
      next();
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      next();
      return was;
    }
    // Only the end compares equal to the end.
    bool operator==(const iterator& o) const { return done_ == o.done_ && (done_ || pos_ == o.pos_); }

   private:
    friend class DigiBody;
    explicit iterator(std::span<const uint8_t> body) : body_(body), done_(false) { next(); }
    void next();

    std::span<const uint8_t> body_;
    size_t pos_ = 0;
    int running_ = -1;  // last status byte, -1 for none
    bool done_ = true;
    DigiMsg msg_;
  };

  explicit DigiBody(std::span<const uint8_t> body) : body_(body) {}
  iterator begin() const { return iterator(body_); }
  iterator end() const { return iterator(); }

 private:
  std::span<const uint8_t> body_;
};

// Inline: it runs once per message of every frame.
inline void DigiBody::iterator::next() {
  const uint8_t* const bytes = body_.data();
  const size_t size = body_.size();
  size_t pos = pos_;
  // Most of a full frame is fader moves: control changes with their status byte, read here with
  // one bound and one test. Everything else (and this too) the loop reads.
  if (size - pos >= 3 && (bytes[pos] & 0xF0) == 0xB0) [[likely]] {
    msg_.value = DigiMsg::CC{bytes[pos + 1], bytes[pos + 2]};
    running_ = bytes[pos];
    pos_ = pos + 3;
    return;
  }
  while (pos < size) {
    uint8_t status = bytes[pos];
    if (status < 0x80) {
      // A data byte where a status is due: running status, or skipped before any status.
      if (running_ < 0) {
        ++pos;
        continue;
      }
      status = uint8_t(running_);
    } else if (status == 0xF0) [[unlikely]] {
      const auto* end = static_cast<const uint8_t*>(std::memchr(bytes + pos + 1, 0xF7, size - pos - 1));
      if (!end) break;
      const size_t stop = size_t(end - bytes) + 1;
      msg_.value = DigiMsg::Sysex{body_.subspan(pos, stop - pos)};
      pos_ = stop;
      running_ = -1;
      return;
    } else {
      ++pos;
    }
    const size_t need = (status & 0xE0) == 0xC0 ? 1 : 2;
    if (size - pos < need) [[unlikely]]
      break;
    const uint8_t a = bytes[pos];
    if ((status & 0xF0) == 0xB0) [[likely]] {
      msg_.value = DigiMsg::CC{a, bytes[pos + 1]};
    } else if ((status & 0xF0) == 0x90) {
      msg_.value = DigiMsg::Note{a, bytes[pos + 1]};
    } else {
      msg_.value = DigiMsg::Other{status, body_.subspan(pos, need)};
    }
    pos_ = pos + need;
    running_ = status;
    return;
  }
  pos_ = pos;
  done_ = true;
}

// The same messages collected, for callers that want them all at once (tests, tools).
std::vector<DigiMsg> parseBody(std::span<const uint8_t> body);

// A unit's announcement.
struct Announce {
  Mac host{};
  std::string version;
  std::string name;
  bool inSession = false;

  // Nothing unless cmd is 0xE0 or 0xE1 and the body has more than 32 bytes.
  static std::optional<Announce> parse(const DigiFrameView& frame);
  // The broadcast frame `unit` sends to say this (what the pretend desks send): a 40-byte body,
  // the bytes not interpreted left zero, texts cut to nine bytes. parse() of it gives it back
  // when the texts are printable ASCII.
  DigiFrame encode(const Mac& unit, uint32_t sendCounter = 0) const;
  bool operator==(const Announce&) const = default;
};

// "00:a0:7e:01:02:03": the one text form of MAC addresses in logs, menus and settings.
std::string macString(std::span<const uint8_t> mac);
