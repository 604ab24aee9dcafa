#include "netmidi/rtp_midi.h"

#include "core/big_endian.h"

#include <algorithm>

namespace {

using BigEndian::get;

constexpr uint8_t kSysexStart = 0xF0;
constexpr uint8_t kSysexEnd = 0xF7;
constexpr uint8_t kSysexCancel = 0xF4;

bool isData(uint8_t b) { return b < 0x80; }
bool isRealtime(uint8_t b) { return b >= 0xF8; }

// Data bytes after a status byte other than F0, F4, F5 and F7.
size_t dataBytes(uint8_t status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2;
  if (status == 0xF2) return 2;
  return status == 0xF1 || status == 0xF3 ? 1 : 0;
}

// The status a data byte after `status` repeats: channel statuses only; F0–F7 cancel it,
// F8–FF leave it.
uint8_t runningAfter(uint8_t status, uint8_t running) {
  if (status < 0xF0) return status;
  return isRealtime(status) ? running : 0;
}

// Reads one delta time at `i`. False when it runs past the list or past four bytes.
bool readDelta(std::span<const uint8_t> list, size_t& i, uint32_t& delta) {
  delta = 0;
  for (int n = 0; n < 4; ++n) {
    if (i >= list.size()) return false;
    uint8_t b = list[i++];
    delta = delta << 7 | (b & 0x7Fu);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// Reads a MIDI list into a packet's commands, copying each command's bytes into the packet's
// room (reserved beforehand for the most a list can need, so views taken stay valid).
class ListReader {
 public:
  ListReader(std::vector<MidiCommand>& commands, std::vector<uint8_t>& bytes) : commands_(commands), bytes_(bytes) {}

  bool read(std::span<const uint8_t> list, bool firstHasDelta) {
    static constexpr uint8_t kSegmentEnds[] = {kSysexEnd, kSysexStart, kSysexCancel};
    static constexpr uint8_t kUndefinedEnds[] = {kSysexEnd};
    // A command takes its wire bytes plus, with running status, one: twice the list at most.
    bytes_.reserve(2 * list.size());
    uint8_t running = 0;
    size_t i = 0;
    for (bool first = true; i < list.size(); first = false) {
      uint32_t delta = 0;
      if (!first || firstHasDelta) {
        if (!readDelta(list, i, delta)) return false;
        // Nothing after a last delta time: nothing more to read.
        if (i == list.size()) break;
      }
      uint8_t b = list[i];
      if (b == kSysexStart || b == kSysexEnd || b == 0xF4 || b == 0xF5) {
        // Undefined F4 and F5 carry their data up to an F7, their length being unknown.
        bool segment = b == kSysexStart || b == kSysexEnd;
        if (!readFramed(list, i, delta, segment ? std::span<const uint8_t>(kSegmentEnds) : std::span<const uint8_t>(kUndefinedEnds)))
          return false;
        running = 0;
        continue;
      }
      uint8_t status = b;
      if (isData(b)) {
        if (running == 0) return false;
        status = running;
      } else {
        ++i;
      }
      size_t n = dataBytes(status);
      if (list.size() - i < n) return false;
      const size_t at = bytes_.size();
      bytes_.push_back(status);
      for (size_t k = 0; k < n; ++k) {
        if (!isData(list[i])) return false;
        bytes_.push_back(list[i++]);
      }
      add(delta, at);
      running = runningAfter(status, running);
    }
    return true;
  }

 private:
  void add(uint32_t delta, size_t at) {
    commands_.push_back({delta, std::span<const uint8_t>(bytes_).subspan(at)});
  }

  // A system-exclusive segment, or F4/F5 with its data, starting at `i`: the bytes up to and
  // including one of `ends`. Realtime bytes inside become commands of their own, before it.
  bool readFramed(std::span<const uint8_t> list, size_t& i, uint32_t delta, std::span<const uint8_t> ends) {
    const size_t start = i;
    size_t end = i + 1;
    for (;; ++end) {
      if (end == list.size()) return false;
      const uint8_t b = list[end];
      if (isData(b)) continue;
      if (std::find(ends.begin(), ends.end(), b) != ends.end()) break;
      if (!isRealtime(b)) return false;
      bytes_.push_back(b);
      add(delta, bytes_.size() - 1);
    }
    const size_t at = bytes_.size();
    bytes_.push_back(list[start]);
    for (size_t k = start + 1; k < end; ++k)
      if (isData(list[k])) bytes_.push_back(list[k]);
    bytes_.push_back(list[end]);
    add(delta, at);
    i = end + 1;
    return true;
  }

  std::vector<MidiCommand>& commands_;
  std::vector<uint8_t>& bytes_;
};


}  // namespace

// Collects messages into MIDI lists of at most `maxList` bytes, each written in place after
// room for the longest header; a short header leaves the room's first byte out of the datagram.
class RtpMidiEncoder::Packer {
 public:
  static constexpr size_t kHeadRoom = 12 + 2;

  Packer(RtpMidiEncoder& e, uint16_t& seq, uint32_t timestamp, uint32_t ssrc, size_t maxList,
         RtpMidiJournaler* journaler)
      : wire_(e.wire_),
        extents_(e.extents_),
        carried_(e.carried_),
        seq_(seq),
        timestamp_(timestamp),
        ssrc_(ssrc),
        maxList_(maxList),
        journaler_(journaler) {}

  void add(std::span<const uint8_t> message) {
    if (message[0] == kSysexStart && message.size() > maxList_) return addSegments(message);
    addFramed({}, message, {});
  }

  void finish() { flush(); }

  // A datagram with an empty list and the journal alone.
  void journalOnly() {
    open();
    flush(true);
  }

 private:
  size_t listSize() const { return open_ ? wire_.size() - start_ - kHeadRoom : 0; }

  // One command made of up to three pieces, so a segment needs no copy of its own.
  void addFramed(std::span<const uint8_t> head, std::span<const uint8_t> body, std::span<const uint8_t> tail) {
    const size_t size = head.size() + body.size() + tail.size();
    if (listSize() != 0 && listSize() + 1 + size > maxList_) flush();
    if (!open_) {
      open();
    } else if (listSize() != 0) {
      wire_.push_back(0);  // delta time 0
    }
    const size_t at = wire_.size();
    for (auto piece : {head, body, tail}) wire_.insert(wire_.end(), piece.begin(), piece.end());
    if (journaler_) carried_.emplace_back(at, size);
  }

  void open() {
    start_ = wire_.size();
    wire_.resize(start_ + kHeadRoom);
    open_ = true;
    carried_.clear();
  }

  // Each segment but the last fills a list of its own; the last may share its list.
  void addSegments(std::span<const uint8_t> message) {
    auto data = message.subspan(1, message.size() - 2);
    size_t room = maxList_ - 2;
    for (size_t at = 0; at < data.size(); at += room) {
      bool last = data.size() - at <= room;
      const uint8_t head = at == 0 ? kSysexStart : kSysexEnd;
      const uint8_t tail = last ? kSysexEnd : kSysexStart;
      addFramed({&head, 1}, data.subspan(at, std::min(room, data.size() - at)), {&tail, 1});
    }
  }

  void flush(bool empty = false) {
    if (!open_ || (listSize() == 0 && !empty)) return;
    const size_t list = listSize();
    size_t first = start_ + (list <= 15 ? 1 : 0);
    const std::span<uint8_t> d = std::span<uint8_t>(wire_).subspan(first);
    d[0] = 0x80;                 // V=2, no padding, extension or CSRC
    d[1] = kRtpMidiPayloadType;  // marker 0: the Windows driver drops packets with 1
    BigEndian::set<uint16_t>(d, 2, seq_);
    BigEndian::set<uint32_t>(d, 4, timestamp_);
    BigEndian::set<uint32_t>(d, 8, ssrc_);
    const uint8_t j = journaler_ ? 0x40 : 0;
    if (list <= 15) {
      d[12] = static_cast<uint8_t>(j | list);
    } else {
      d[12] = static_cast<uint8_t>(0x80 | j | list >> 8);
      d[13] = static_cast<uint8_t>(list);
    }
    const uint16_t seq = seq_++;
    if (journaler_) {
      // The journal covers the packets before this one; then this one's messages enter the history.
      journaler_->writeJournal(seq, wire_);
      for (auto [at, size] : carried_) journaler_->carried(seq, std::span<const uint8_t>(wire_).subspan(at, size));
      carried_.clear();
    }
    extents_.emplace_back(first, wire_.size());
    open_ = false;
  }

  std::vector<uint8_t>& wire_;
  std::vector<std::pair<size_t, size_t>>& extents_;
  std::vector<std::pair<size_t, size_t>>& carried_;
  uint16_t& seq_;
  uint32_t timestamp_;
  uint32_t ssrc_;
  size_t maxList_;
  RtpMidiJournaler* journaler_;
  bool open_ = false;  // a datagram is being filled, its head room at start_
  size_t start_ = 0;
};

RtpMidiPacket& RtpMidiPacket::operator=(const RtpMidiPacket& other) {
  if (this == &other) return *this;
  seq = other.seq;
  timestamp = other.timestamp;
  ssrc = other.ssrc;
  journal = other.journal;
  bytes_ = other.bytes_;
  journal_ = other.journal_;
  commands_.clear();
  for (const auto& c : other.commands_)
    commands_.push_back({c.delta, std::span<const uint8_t>(bytes_).subspan(
                                      static_cast<size_t>(c.bytes.data() - other.bytes_.data()), c.bytes.size())});
  return *this;
}

bool RtpMidiPacket::operator==(const RtpMidiPacket& other) const {
  return seq == other.seq && timestamp == other.timestamp && ssrc == other.ssrc && journal == other.journal &&
         std::equal(commands_.begin(), commands_.end(), other.commands_.begin(), other.commands_.end(),
                    [](const MidiCommand& a, const MidiCommand& b) {
                      return a.delta == b.delta && std::ranges::equal(a.bytes, b.bytes);
                    });
}

bool decodeRtpMidi(std::span<const uint8_t> bytes, RtpMidiPacket& p) {
  p.commands_.clear();
  p.bytes_.clear();
  p.journal_.clear();
  if (bytes.size() < 13) return false;
  if (bytes[0] >> 6 != 2 || (bytes[1] & 0x7F) != kRtpMidiPayloadType) return false;
  p.seq = get<uint16_t>(bytes, 2);
  p.timestamp = get<uint32_t>(bytes, 4);
  p.ssrc = get<uint32_t>(bytes, 8);
  size_t at = 12 + 4 * size_t{bytes[0] & 0x0Fu};
  if (bytes[0] & 0x10) {
    if (bytes.size() < at + 4) return false;
    at += 4 + 4 * size_t{get<uint16_t>(bytes, at + 2)};
  }
  if (bytes.size() <= at) return false;
  uint8_t flags = bytes[at++];
  size_t len = flags & 0x0Fu;
  if (flags & 0x80) {
    if (bytes.size() <= at) return false;
    len = len << 8 | bytes[at++];
  }
  if (bytes.size() - at < len) return false;
  p.journal = flags & 0x40;
  p.journal_.clear();
  if (p.journal) {
    auto rest = bytes.subspan(at + len);
    // Padding (P): its last byte counts it; a count that does not fit is no padding of ours.
    if (bytes[0] & 0x20) {
      const size_t pad = bytes.back();
      if (pad <= rest.size()) rest = rest.first(rest.size() - pad);
    }
    p.journal_.assign(rest.begin(), rest.end());
  }
  return ListReader(p.commands_, p.bytes_).read(bytes.subspan(at, len), flags & 0x20);
}

std::optional<RtpMidiPacket> decodeRtpMidi(std::span<const uint8_t> bytes) {
  RtpMidiPacket p;
  if (!decodeRtpMidi(bytes, p)) return std::nullopt;
  return p;
}

std::span<const uint8_t> RtpMidiEncoder::encodeJournalOnly(uint16_t& seq, uint32_t timestamp, uint32_t ssrc,
                                                           RtpMidiJournaler& journaler) {
  wire_.clear();
  extents_.clear();
  datagrams_.clear();
  Packer packer(*this, seq, timestamp, ssrc, kMaxListBytes, &journaler);
  packer.journalOnly();
  auto [first, end] = extents_.front();
  return std::span<const uint8_t>(wire_).subspan(first, end - first);
}

std::span<const std::span<const uint8_t>> RtpMidiEncoder::encode(uint16_t& seq, uint32_t timestamp, uint32_t ssrc,
                                                                 std::span<const uint8_t> group, size_t maxListBytes,
                                                                 RtpMidiJournaler* journaler) {
  wire_.clear();
  extents_.clear();
  datagrams_.clear();
  Packer packer(*this, seq, timestamp, ssrc, std::clamp<size_t>(maxListBytes, 16, 4095), journaler);
  uint8_t running = 0;
  size_t i = 0;
  auto skipData = [&] {
    while (i < group.size() && isData(group[i])) ++i;
  };
  while (i < group.size()) {
    uint8_t b = group[i];
    if (b == kSysexStart) {
      size_t start = i++;
      skipData();
      running = 0;
      if (i < group.size() && group[i] == kSysexEnd) packer.add(group.subspan(start, ++i - start));
      continue;
    }
    if (b == kSysexEnd || b == 0xF4 || b == 0xF5) {
      // A lone F7 would start a segment on the wire; F4 and F5 are undefined.
      ++i;
      skipData();
      running = 0;
      continue;
    }
    uint8_t status = b;
    if (isData(b)) {
      if (running == 0) {
        skipData();
        continue;
      }
      status = running;
    } else {
      ++i;
    }
    size_t n = dataBytes(status);
    size_t have = 0;
    while (have < n && i + have < group.size() && isData(group[i + have])) ++have;
    if (have == n) {
      uint8_t message[3] = {status, 0, 0};
      std::copy_n(group.begin() + static_cast<ptrdiff_t>(i), n, message + 1);
      packer.add({message, n + 1});
    }
    i += have;
    running = runningAfter(status, running);
  }
  packer.finish();
  for (auto [first, end] : extents_) datagrams_.push_back(std::span<const uint8_t>(wire_).subspan(first, end - first));
  return datagrams_;
}

std::vector<std::vector<uint8_t>> encodeRtpMidi(uint16_t& seq, uint32_t timestamp, uint32_t ssrc,
                                                std::span<const uint8_t> group, size_t maxListBytes) {
  RtpMidiEncoder encoder;
  std::vector<std::vector<uint8_t>> out;
  for (auto d : encoder.encode(seq, timestamp, ssrc, group, maxListBytes)) out.emplace_back(d.begin(), d.end());
  return out;
}
