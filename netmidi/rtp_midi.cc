#include "netmidi/rtp_midi.h"

#include "netmidi/big_endian.h"

#include <algorithm>

namespace {

using BigEndian::get16;
using BigEndian::get32;
using BigEndian::put;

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

// A system-exclusive segment, or F4/F5 with its data, starting at `i`: the bytes up to and
// including one of `ends`. Realtime bytes inside become commands of their own.
bool readFramed(std::span<const uint8_t> list, size_t& i, MidiCommand& c, std::span<const uint8_t> ends,
                std::vector<MidiCommand>& out) {
  c.bytes.push_back(list[i++]);
  while (i < list.size()) {
    uint8_t b = list[i++];
    if (isData(b)) {
      c.bytes.push_back(b);
    } else if (std::find(ends.begin(), ends.end(), b) != ends.end()) {
      c.bytes.push_back(b);
      return true;
    } else if (isRealtime(b)) {
      out.push_back({c.delta, {b}});
    } else {
      return false;
    }
  }
  return false;
}

bool parseList(std::span<const uint8_t> list, bool firstHasDelta, std::vector<MidiCommand>& out) {
  static constexpr uint8_t kSegmentEnds[] = {kSysexEnd, kSysexStart, kSysexCancel};
  static constexpr uint8_t kUndefinedEnds[] = {kSysexEnd};
  uint8_t running = 0;
  size_t i = 0;
  for (bool first = true; i < list.size(); first = false) {
    MidiCommand c;
    if (!first || firstHasDelta) {
      if (!readDelta(list, i, c.delta)) return false;
      // Nothing after a last delta time: nothing more to read.
      if (i == list.size()) break;
    }
    uint8_t b = list[i];
    if (b == kSysexStart || b == kSysexEnd || b == 0xF4 || b == 0xF5) {
      // Undefined F4 and F5 carry their data up to an F7, their length being unknown.
      bool segment = b == kSysexStart || b == kSysexEnd;
      if (!readFramed(list, i, c, segment ? std::span<const uint8_t>(kSegmentEnds) : std::span<const uint8_t>(kUndefinedEnds), out))
        return false;
      running = 0;
      out.push_back(std::move(c));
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
    c.bytes.push_back(status);
    for (size_t k = 0; k < n; ++k) {
      if (!isData(list[i])) return false;
      c.bytes.push_back(list[i++]);
    }
    running = runningAfter(status, running);
    out.push_back(std::move(c));
  }
  return true;
}

// Collects messages into MIDI lists of at most `maxList` bytes and turns each into a datagram.
class Packer {
 public:
  Packer(uint16_t& seq, uint32_t timestamp, uint32_t ssrc, size_t maxList)
      : seq_(seq), timestamp_(timestamp), ssrc_(ssrc), maxList_(maxList) {}

  void add(std::span<const uint8_t> message) {
    if (message[0] == kSysexStart && message.size() > maxList_) return addSegments(message);
    if (!list_.empty() && list_.size() + 1 + message.size() > maxList_) flush();
    if (!list_.empty()) list_.push_back(0);  // delta time 0
    list_.insert(list_.end(), message.begin(), message.end());
  }

  std::vector<std::vector<uint8_t>> finish() {
    flush();
    return std::move(out_);
  }

 private:
  // Each segment but the last fills a list of its own; the last may share its list.
  void addSegments(std::span<const uint8_t> message) {
    auto data = message.subspan(1, message.size() - 2);
    size_t room = maxList_ - 2;
    for (size_t at = 0; at < data.size(); at += room) {
      bool last = data.size() - at <= room;
      auto part = data.subspan(at, std::min(room, data.size() - at));
      std::vector<uint8_t> segment;
      segment.reserve(part.size() + 2);
      segment.push_back(at == 0 ? kSysexStart : kSysexEnd);
      segment.insert(segment.end(), part.begin(), part.end());
      segment.push_back(last ? kSysexEnd : kSysexStart);
      add(segment);
    }
  }

  void flush() {
    if (list_.empty()) return;
    std::vector<uint8_t> d;
    d.reserve(14 + list_.size());
    d.push_back(0x80);  // V=2, no padding, extension or CSRC
    d.push_back(kRtpMidiPayloadType);  // marker 0: the Windows driver drops packets with 1
    put(d, seq_++, 2);
    put(d, timestamp_, 4);
    put(d, ssrc_, 4);
    if (list_.size() <= 15) {
      d.push_back(static_cast<uint8_t>(list_.size()));
    } else {
      d.push_back(static_cast<uint8_t>(0x80 | list_.size() >> 8));
      d.push_back(static_cast<uint8_t>(list_.size()));
    }
    d.insert(d.end(), list_.begin(), list_.end());
    out_.push_back(std::move(d));
    list_.clear();
  }

  uint16_t& seq_;
  uint32_t timestamp_;
  uint32_t ssrc_;
  size_t maxList_;
  std::vector<uint8_t> list_;
  std::vector<std::vector<uint8_t>> out_;
};

}  // namespace

std::optional<RtpMidiPacket> decodeRtpMidi(std::span<const uint8_t> bytes) {
  if (bytes.size() < 13) return std::nullopt;
  if (bytes[0] >> 6 != 2 || (bytes[1] & 0x7F) != kRtpMidiPayloadType) return std::nullopt;
  RtpMidiPacket p;
  p.seq = get16(bytes, 2);
  p.timestamp = get32(bytes, 4);
  p.ssrc = get32(bytes, 8);
  size_t at = 12 + 4 * size_t{bytes[0] & 0x0Fu};
  if (bytes[0] & 0x10) {
    if (bytes.size() < at + 4) return std::nullopt;
    at += 4 + 4 * size_t{get16(bytes, at + 2)};
  }
  if (bytes.size() <= at) return std::nullopt;
  uint8_t flags = bytes[at++];
  size_t len = flags & 0x0Fu;
  if (flags & 0x80) {
    if (bytes.size() <= at) return std::nullopt;
    len = len << 8 | bytes[at++];
  }
  if (bytes.size() - at < len) return std::nullopt;
  p.journal = flags & 0x40;
  if (!parseList(bytes.subspan(at, len), flags & 0x20, p.commands)) return std::nullopt;
  return p;
}

std::vector<std::vector<uint8_t>> encodeRtpMidi(uint16_t& seq, uint32_t timestamp, uint32_t ssrc,
                                                std::span<const uint8_t> group, size_t maxListBytes) {
  Packer packer(seq, timestamp, ssrc, std::clamp<size_t>(maxListBytes, 16, 4095));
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
  return packer.finish();
}
