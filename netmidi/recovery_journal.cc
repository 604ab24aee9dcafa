#include "netmidi/recovery_journal.h"

#include "core/big_endian.h"

#include <algorithm>
#include <cassert>

namespace RecoveryJournal {

namespace {

// A 10-bit LENGTH in the low 2 bits of `hi` and all of `lo`.
size_t length10(uint8_t hi, uint8_t lo) { return size_t{hi & 0x03u} << 8 | lo; }

// Chapters whose layout is a header of S LEN (logs − 1) and logs of 2 bytes: C, E, A.
std::optional<size_t> logListSize(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const size_t size = 1 + 2 * (size_t{bytes[0] & 0x7Fu} + 1);
  if (size > bytes.size()) return std::nullopt;
  return size;
}

struct NoteShape {
  size_t logs = 0, offbits = 0;
};

// Chapter N's counts from its header, when they are allowed.
std::optional<NoteShape> noteShape(uint8_t b0, uint8_t b1) {
  const uint8_t len = b0 & 0x7F, low = b1 >> 4, high = b1 & 0x0F;
  NoteShape shape;
  if (low <= high) {
    shape.offbits = size_t{high} - low + 1;
  } else if (low != 15 || high > 1) {
    return std::nullopt;
  }
  shape.logs = len == 127 && low == 15 && high == 0 ? 128 : len;
  return shape;
}

}  // namespace

std::optional<size_t> chapterSize(Chapter c, std::span<const uint8_t> bytes) {
  auto fixed = [&](size_t n) -> std::optional<size_t> {
    if (bytes.size() < n) return std::nullopt;
    return n;
  };
  switch (c) {
    case Chapter::P:
      return fixed(3);
    case Chapter::W:
      return fixed(2);
    case Chapter::T:
      return fixed(1);
    case Chapter::C:
    case Chapter::E:
    case Chapter::A:
      return logListSize(bytes);
    case Chapter::M: {
      if (bytes.size() < 2) return std::nullopt;
      const size_t len = length10(bytes[0], bytes[1]);
      if (len < 2 || len > bytes.size()) return std::nullopt;
      return len;
    }
    case Chapter::N: {
      if (bytes.size() < 2) return std::nullopt;
      auto shape = noteShape(bytes[0], bytes[1]);
      if (!shape) return std::nullopt;
      const size_t size = 2 + 2 * shape->logs + shape->offbits;
      if (size > bytes.size()) return std::nullopt;
      return size;
    }
  }
  return std::nullopt;
}

std::optional<size_t> systemChapterSize(SystemChapter c, std::span<const uint8_t> bytes) {
  switch (c) {
    case SystemChapter::V:
      if (bytes.empty()) return std::nullopt;
      return 1;
    case SystemChapter::Q: {
      if (bytes.empty()) return std::nullopt;
      const size_t size = 1 + (bytes[0] & 0x10 ? 2 : 0) + (bytes[0] & 0x08 ? 3 : 0);
      if (size > bytes.size()) return std::nullopt;
      return size;
    }
    case SystemChapter::F: {
      if (bytes.empty()) return std::nullopt;
      const size_t size = 1 + (bytes[0] & 0x40 ? 4 : 0) + (bytes[0] & 0x20 ? 4 : 0);
      if (size > bytes.size()) return std::nullopt;
      return size;
    }
    case SystemChapter::D: {
      if (bytes.empty()) return std::nullopt;
      const uint8_t h = bytes[0];
      size_t at = 1;
      // Reset, tune request and song select: a byte each.
      for (uint8_t bit : {0x40, 0x20, 0x10})
        if (h & bit) ++at;
      if (at > bytes.size()) return std::nullopt;
      // The undefined system common logs (F4, F5): a 10-bit LENGTH in their first 2 bytes.
      for (uint8_t bit : {0x08, 0x04}) {
        if (!(h & bit)) continue;
        if (bytes.size() - at < 2) return std::nullopt;
        const size_t len = length10(bytes[at], bytes[at + 1]);
        if (len < 2 || len > bytes.size() - at) return std::nullopt;
        at += len;
      }
      // The undefined real-time logs (F9, FD): a 5-bit LENGTH in their first byte.
      for (uint8_t bit : {0x02, 0x01}) {
        if (!(h & bit)) continue;
        if (at >= bytes.size()) return std::nullopt;
        const size_t len = bytes[at] & 0x1Fu;
        if (len < 1 || len > bytes.size() - at) return std::nullopt;
        at += len;
      }
      return at;
    }
    case SystemChapter::X: {
      // At least one log, and logs to the very end.
      if (bytes.empty()) return std::nullopt;
      size_t at = 0;
      SysexLog log;
      while (at < bytes.size())
        if (!readSysexLog(bytes, at, log)) return std::nullopt;
      return at;
    }
  }
  return std::nullopt;
}

bool decode(std::span<const uint8_t> bytes, Journal& out) {
  out = Journal{};
  if (bytes.size() < kHeaderBytes) return false;
  const uint8_t b0 = bytes[0];
  out.s = b0 & 0x80;
  out.y = b0 & 0x40;
  out.a = b0 & 0x20;
  out.h = b0 & 0x10;
  out.totchan = b0 & 0x0F;
  out.checkpoint = BigEndian::get<uint16_t>(bytes, 1);
  size_t at = kHeaderBytes;
  out.size = at;
  if (out.y) {
    if (bytes.size() - at < 2) return true;
    const size_t len = length10(bytes[at], bytes[at + 1]);
    if (len < 2 || len > bytes.size() - at) return true;
    SystemJournal& sj = out.system.emplace();
    sj.s = bytes[at] & 0x80;
    const uint8_t toc = (bytes[at] >> 2) & 0x1F;
    const auto body = bytes.subspan(at + 2, len - 2);
    size_t pos = 0;
    for (size_t c = 0; c < kSystemChapters; ++c) {
      if (!(toc & (0x10 >> c))) continue;
      const auto chapter = static_cast<SystemChapter>(c);
      const auto rest = body.subspan(pos);
      // Chapter X, the last, runs to the end of the system journal.
      auto size = systemChapterSize(chapter, rest);
      if (!size) return true;  // the walk ends; the chapters before stay read
      sj.chapters[c] = rest.first(*size);
      sj.toc |= static_cast<uint8_t>(0x10 >> c);
      pos += *size;
    }
    at += len;
    out.size = at;
  }
  if (out.a) {
    for (size_t n = 0; n <= out.totchan; ++n) {
      if (bytes.size() - at < 3) return true;
      const uint8_t h0 = bytes[at];
      const size_t len = length10(h0, bytes[at + 1]);
      if (len < 3 || len > bytes.size() - at) return true;
      ChannelJournal& cj = out.channels[out.channelCount];
      cj.s = h0 & 0x80;
      cj.channel = (h0 >> 3) & 0x0F;
      cj.h = h0 & 0x04;
      const uint8_t toc = bytes[at + 2];
      const auto body = bytes.subspan(at + 3, len - 3);
      size_t pos = 0;
      for (size_t c = 0; c < kChapters; ++c) {
        if (!(toc & (0x80 >> c))) continue;
        auto size = chapterSize(static_cast<Chapter>(c), body.subspan(pos));
        if (!size) {
          // What this channel journal held before the chapter that breaks stays read.
          ++out.channelCount;
          return true;
        }
        cj.chapters[c] = body.subspan(pos, *size);
        cj.toc |= static_cast<uint8_t>(0x80 >> c);
        pos += *size;
      }
      ++out.channelCount;
      at += len;
      out.size = at;
    }
  }
  out.complete = true;
  return true;
}

size_t controllerLogCount(std::span<const uint8_t> chapter) { return size_t{chapter[0] & 0x7Fu} + 1; }

ControllerLog controllerLog(std::span<const uint8_t> chapter, size_t i) {
  const uint8_t a = chapter[1 + 2 * i], b = chapter[2 + 2 * i];
  ControllerLog log;
  log.s = a & 0x80;
  log.number = a & 0x7F;
  if (!(b & 0x80)) {
    log.tool = Tool::value;
    log.value = b & 0x7F;
  } else {
    log.tool = b & 0x40 ? Tool::count : Tool::toggle;
    log.value = b & 0x3F;
  }
  return log;
}

size_t pressureLogCount(std::span<const uint8_t> chapter) { return size_t{chapter[0] & 0x7Fu} + 1; }

PressureLog pressureLog(std::span<const uint8_t> chapter, size_t i) {
  const uint8_t a = chapter[1 + 2 * i], b = chapter[2 + 2 * i];
  return {bool(a & 0x80), uint8_t(a & 0x7F), bool(b & 0x80), uint8_t(b & 0x7F)};
}

size_t noteExtraLogCount(std::span<const uint8_t> chapter) { return size_t{chapter[0] & 0x7Fu} + 1; }

NoteExtraLog noteExtraLog(std::span<const uint8_t> chapter, size_t i) {
  const uint8_t a = chapter[1 + 2 * i], b = chapter[2 + 2 * i];
  return {bool(a & 0x80), uint8_t(a & 0x7F), bool(b & 0x80), uint8_t(b & 0x7F)};
}

NoteChapter noteChapter(std::span<const uint8_t> chapter) {
  NoteChapter n;
  n.b = chapter[0] & 0x80;
  n.low = chapter[1] >> 4;
  n.high = chapter[1] & 0x0F;
  const NoteShape shape = noteShape(chapter[0], chapter[1]).value_or(NoteShape{});
  n.logs = chapter.subspan(2, 2 * shape.logs);
  n.offbits = chapter.subspan(2 + 2 * shape.logs, shape.offbits);
  return n;
}

NoteLog NoteChapter::log(size_t i) const {
  const uint8_t a = logs[2 * i], b = logs[2 * i + 1];
  return {bool(a & 0x80), uint8_t(a & 0x7F), bool(b & 0x80), uint8_t(b & 0x7F)};
}

bool NoteChapter::off(uint8_t note) const {
  if (offbits.empty() || note / 8 < low || note / 8 > high) return false;
  return offbits[note / 8 - low] & (0x80 >> (note % 8));
}

bool SysexLog::operator==(const SysexLog& o) const {
  return s == o.s && tcount == o.tcount && count == o.count && first == o.first && list == o.list &&
         status == o.status && hasData == o.hasData && std::ranges::equal(data, o.data);
}

bool readSysexLog(std::span<const uint8_t> chapter, size_t& at, SysexLog& out) {
  out = SysexLog{};
  if (at >= chapter.size()) return false;
  size_t i = at;
  const uint8_t h = chapter[i++];
  out.s = h & 0x80;
  out.list = h & 0x04;
  out.status = static_cast<SysexStatus>(h & 0x03);
  if (h & 0x40) {
    if (i >= chapter.size()) return false;
    out.tcount = chapter[i++];
  }
  if (h & 0x20) {
    if (i >= chapter.size()) return false;
    out.count = chapter[i++];
  }
  if (h & 0x10) {
    uint32_t first = 0;
    for (int n = 0;; ++n) {
      if (n == 4 || i >= chapter.size()) return false;
      const uint8_t b = chapter[i++];
      first = first << 7 | (b & 0x7Fu);
      if (!(b & 0x80)) break;
    }
    out.first = first;
  }
  if (h & 0x08) {
    const size_t from = i;
    for (;;) {
      if (i >= chapter.size()) return false;
      if (chapter[i++] & 0x80) break;
    }
    out.data = chapter.subspan(from, i - from);
    out.hasData = true;
  }
  at = i;
  return true;
}

void Writer::markS(bool s) { containerS_ = containerS_ && s; }

void Writer::begin(uint16_t checkpoint, bool h) {
  start_ = out_.size();
  journalH_ = h;
  out_.push_back(0);
  out_.push_back(static_cast<uint8_t>(checkpoint >> 8));
  out_.push_back(static_cast<uint8_t>(checkpoint));
  journalS_ = true;
  system_ = false;
  channels_ = 0;
}

void Writer::beginSystem() {
  containerStart_ = out_.size();
  out_.push_back(0);
  out_.push_back(0);
  toc_ = 0;
  containerS_ = true;
}

void Writer::systemChapter(SystemChapter c, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  toc_ |= static_cast<uint8_t>(0x10 >> static_cast<int>(c));
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  markS(bytes[0] & 0x80);
}

void Writer::chapterX(std::span<const SysexLog> logs) {
  if (logs.empty()) return;
  toc_ |= 0x01;
  // The first log's S bit is the chapter's (B.5.1): 0 when any log's is.
  const bool all = std::ranges::all_of(logs, [](const SysexLog& l) { return l.s; });
  for (const SysexLog& log : logs) {
    const bool data = log.hasData && !log.data.empty();
    const bool s = &log == &logs.front() ? all : log.s;
    out_.push_back(static_cast<uint8_t>((s ? 0x80 : 0) | (log.tcount ? 0x40 : 0) | (log.count ? 0x20 : 0) |
                                        (log.first ? 0x10 : 0) | (data ? 0x08 : 0) | (log.list ? 0x04 : 0) |
                                        static_cast<uint8_t>(log.status)));
    if (log.tcount) out_.push_back(*log.tcount);
    if (log.count) out_.push_back(*log.count);
    if (log.first) {
      const uint32_t v = *log.first & 0x0FFFFFFF;
      int n = 1;
      while (n < 4 && v >> (7 * n)) ++n;
      for (int k = n - 1; k >= 0; --k) out_.push_back(static_cast<uint8_t>((v >> (7 * k) & 0x7F) | (k ? 0x80 : 0)));
    }
    if (data) {
      for (size_t k = 0; k < log.data.size(); ++k)
        out_.push_back(static_cast<uint8_t>((log.data[k] & 0x7F) | (k + 1 == log.data.size() ? 0x80 : 0)));
    }
    markS(log.s);
  }
}

void Writer::endSystem(std::optional<bool> s) {
  const size_t len = out_.size() - containerStart_;
  assert(len <= kMaxLength);
  const bool bit = s.value_or(containerS_);
  out_[containerStart_] = static_cast<uint8_t>((bit ? 0x80 : 0) | toc_ << 2 | (len >> 8 & 0x03));
  out_[containerStart_ + 1] = static_cast<uint8_t>(len);
  journalS_ = journalS_ && bit;
  system_ = true;
}

void Writer::beginChannel(uint8_t channel, bool h) {
  containerStart_ = out_.size();
  out_.insert(out_.end(), 3, 0);
  channel_ = channel & 0x0F;
  h_ = h;
  toc_ = 0;
  containerS_ = true;
}

void Writer::chapter(Chapter c, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  toc_ |= static_cast<uint8_t>(0x80 >> static_cast<int>(c));
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  markS(bytes[0] & 0x80);
}

void Writer::chapterC(std::span<const ControllerLog> logs) {
  if (logs.empty()) return;
  assert(logs.size() <= kMaxLogs);
  toc_ |= 0x40;
  const size_t head = out_.size();
  out_.push_back(static_cast<uint8_t>(logs.size() - 1));
  bool all = true;
  for (const ControllerLog& log : logs) {
    out_.push_back(static_cast<uint8_t>((log.s ? 0x80 : 0) | (log.number & 0x7F)));
    switch (log.tool) {
      case Tool::value:
        out_.push_back(log.value & 0x7F);
        break;
      case Tool::toggle:
        out_.push_back(static_cast<uint8_t>(0x80 | (log.value & 0x3F)));
        break;
      case Tool::count:
        out_.push_back(static_cast<uint8_t>(0xC0 | (log.value & 0x3F)));
        break;
    }
    all = all && log.s;
  }
  if (all) out_[head] |= 0x80;
  markS(all);
}

void Writer::chapterN(bool b, std::span<const NoteLog> logs, std::span<const uint8_t> off) {
  assert(logs.size() <= kMaxLogs && (logs.size() < kMaxLogs || off.empty()));
  toc_ |= 0x08;
  uint8_t low = 15, high = 1;
  if (!off.empty()) {
    auto [lo, hi] = std::ranges::minmax(off);
    low = (lo & 0x7F) / 8;
    high = (hi & 0x7F) / 8;
  } else if (logs.size() == kMaxLogs) {
    high = 0;
  }
  out_.push_back(static_cast<uint8_t>((b ? 0x80 : 0) | (logs.size() == kMaxLogs ? 127 : logs.size())));
  out_.push_back(static_cast<uint8_t>(low << 4 | high));
  bool all = b;
  for (const NoteLog& log : logs) {
    out_.push_back(static_cast<uint8_t>((log.s ? 0x80 : 0) | (log.note & 0x7F)));
    out_.push_back(static_cast<uint8_t>((log.y ? 0x80 : 0) | (log.velocity & 0x7F)));
    all = all && log.s;
  }
  if (low <= high) {
    const size_t at = out_.size();
    out_.insert(out_.end(), size_t{high} - low + 1, 0);
    for (uint8_t note : off) out_[at + (note & 0x7F) / 8 - low] |= static_cast<uint8_t>(0x80 >> (note % 8));
  }
  markS(all);
}

void Writer::chapterE(std::span<const NoteExtraLog> logs) {
  if (logs.empty()) return;
  assert(logs.size() <= kMaxLogs);
  toc_ |= 0x04;
  const size_t head = out_.size();
  out_.push_back(static_cast<uint8_t>(logs.size() - 1));
  bool all = true;
  for (const NoteExtraLog& log : logs) {
    out_.push_back(static_cast<uint8_t>((log.s ? 0x80 : 0) | (log.note & 0x7F)));
    out_.push_back(static_cast<uint8_t>((log.v ? 0x80 : 0) | (log.value & 0x7F)));
    all = all && log.s;
  }
  if (all) out_[head] |= 0x80;
  markS(all);
}

void Writer::chapterA(std::span<const PressureLog> logs) {
  if (logs.empty()) return;
  assert(logs.size() <= kMaxLogs);
  toc_ |= 0x01;
  const size_t head = out_.size();
  out_.push_back(static_cast<uint8_t>(logs.size() - 1));
  bool all = true;
  for (const PressureLog& log : logs) {
    out_.push_back(static_cast<uint8_t>((log.s ? 0x80 : 0) | (log.note & 0x7F)));
    out_.push_back(static_cast<uint8_t>((log.x ? 0x80 : 0) | (log.pressure & 0x7F)));
    all = all && log.s;
  }
  if (all) out_[head] |= 0x80;
  markS(all);
}

void Writer::endChannel(std::optional<bool> s) {
  const size_t len = out_.size() - containerStart_;
  assert(len <= kMaxLength);
  const bool bit = s.value_or(containerS_);
  out_[containerStart_] = static_cast<uint8_t>((bit ? 0x80 : 0) | channel_ << 3 | (h_ ? 0x04 : 0) | (len >> 8 & 0x03));
  out_[containerStart_ + 1] = static_cast<uint8_t>(len);
  out_[containerStart_ + 2] = toc_;
  journalS_ = journalS_ && bit;
  ++channels_;
}

void Writer::finish(std::optional<bool> s) {
  const bool bit = s.value_or(journalS_);
  out_[start_] = static_cast<uint8_t>((bit ? 0x80 : 0) | (system_ ? 0x40 : 0) | (channels_ ? 0x20 : 0) |
                                      (journalH_ ? 0x10 : 0) | (channels_ ? (channels_ - 1) & 0x0F : 0));
}

}  // namespace RecoveryJournal
