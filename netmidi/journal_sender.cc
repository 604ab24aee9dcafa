#include "netmidi/journal_sender.h"

#include "netmidi/recovery_journal.h"

#include <algorithm>

using RecoveryJournal::ControllerLog;
using RecoveryJournal::Tool;

namespace {

// Controllers that carry a turn, not a state: the V-pots and the jog wheel.
bool carriesATurn(uint8_t number) { return number == 0x0D || (number >= 0x40 && number <= 0x4B); }
// HUI's zone/port pairs: host to device (LEDs), device to host (switches).
bool zonePort(uint8_t number) { return number == 0x0C || number == 0x2C || number == 0x0F || number == 0x2F; }
// Controllers coded with a count-tool log before their value.
bool counted(uint8_t number) { return carriesATurn(number) || zonePort(number); }

size_t dataBytes(uint8_t status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2;
  if (status == 0xF2) return 2;
  return status == 0xF1 || status == 0xF3 ? 1 : 0;
}

}  // namespace

JournalSender::JournalSender() {
  entries_.resize(16 * kPerChannel);
  controllerLogs_.reserve(size_t{2} * 128);
  noteLogs_.reserve(128);
  offNotes_.reserve(128);
  extraLogs_.reserve(size_t{2} * 128);
  pressureLogs_.reserve(128);
  sysexLogs_.reserve(kMaxSysexKept);
  sysexData_.resize(kMaxSysexKept * kMaxSysexData);
  repeats_.reserve(kMaxRepeats);
  reset(0);
}

void JournalSender::forget() {
  std::fill(entries_.begin(), entries_.end(), Entry{});
  head_ = tail_ = -1;
  channelsUsed_ = 0;
  sysexFirst_ = sysexCount_ = 0;
}

void JournalSender::reset(uint16_t nextSeq) {
  forget();
  sysexFloor_ = 0;
  lastNoteOff_.fill(0);
  next_ = 1;  // packet numbers start at 1: 0 in lastNoteOff_ is "none"
  nextWire_ = nextSeq;
  checkpoint_ = 1;
  lastContent_.reset();
  contentSinceSent_ = false;
  guardDue_.reset();
  guardEvery_ = kGuardFirst;
  journals_ = journalBytes_ = 0;
  faderHigh_.fill(0);
  faderLow_.fill(0);
  zone_ = 0;
  repeats_.clear();
}

void JournalSender::unlist(size_t index) {
  Entry& e = entries_[index];
  if (!e.listed) return;
  if (e.prev >= 0)
    entries_[static_cast<size_t>(e.prev)].next = e.next;
  else
    head_ = e.next;
  if (e.next >= 0)
    entries_[static_cast<size_t>(e.next)].prev = e.prev;
  else
    tail_ = e.prev;
  e.prev = e.next = -1;
  e.listed = false;
}

void JournalSender::touch(size_t index, uint64_t packet) {
  unlist(index);
  Entry& e = entries_[index];
  e.packet = packet;
  e.prev = tail_;
  e.next = -1;
  if (tail_ >= 0)
    entries_[static_cast<size_t>(tail_)].next = static_cast<int16_t>(index);
  else
    head_ = static_cast<int16_t>(index);
  tail_ = static_cast<int16_t>(index);
  e.listed = true;
}

void JournalSender::forgetNotes(uint8_t channel) {
  for (uint8_t n = 0; n < 128; ++n) {
    const size_t i = note(channel, n);
    unlist(i);
    entries_[i] = Entry{};
  }
}

void JournalSender::writeJournal(uint16_t seq, std::vector<uint8_t>& out) {
  const uint64_t packet = next_++;
  nextWire_ = static_cast<uint16_t>(seq + 1);
  if (packet - checkpoint_ > kLongestHistory) checkpoint_ = packet - kLongestHistory;
  while (head_ >= 0 && entries_[static_cast<size_t>(head_)].packet < checkpoint_) unlist(static_cast<size_t>(head_));
  while (sysexCount_ > 0 && sysex_[sysexFirst_].packet < checkpoint_) {
    sysexFirst_ = (sysexFirst_ + 1) % kMaxSysexKept;
    --sysexCount_;
  }
  // A channel whose controllers would need more logs than Chapter C holds: the journal starts
  // later, after the newest command that does not fit (a history shorter than the feedback
  // allows is always correct; the receiver sees what it covers).
  uint64_t from = std::max(checkpoint_, sysexFloor_);
  std::array<size_t, 16> logs{};
  for (int i = tail_; i >= 0; i = entries_[static_cast<size_t>(i)].prev) {
    const size_t index = static_cast<size_t>(i);
    const size_t ch = index / kPerChannel, number = index % kPerChannel;
    if (number >= 128 || entries_[index].packet < from) continue;
    const size_t need = counted(static_cast<uint8_t>(number)) ? 2 : 1;
    if (logs[ch] + need > RecoveryJournal::kMaxLogs) {
      from = entries_[index].packet + 1;
      break;
    }
    logs[ch] += need;
  }
  from = sysexFrom(from);
  const size_t at = out.size();
  RecoveryJournal::Writer w(out);
  w.begin(static_cast<uint16_t>(seq - (packet - from)));
  writeSystem(w, packet, from);
  for (uint8_t ch = 0; ch < 16; ++ch)
    if (channelsUsed_ & (1u << ch)) writeChannel(w, ch, packet, from);
  w.finish();
  ++journals_;
  journalBytes_ += out.size() - at;
}

// Where the history must start for Chapter X to fit: after the newest command that does not.
uint64_t JournalSender::sysexFrom(uint64_t from) const {
  size_t bytes = 0;
  for (size_t k = sysexCount_; k > 0; --k) {
    const Sysex& x = sysex_[(sysexFirst_ + k - 1) % kMaxSysexKept];
    if (x.packet < from) break;
    bytes += 1 + x.size;
    if (bytes > kMaxSysexJournal) return x.packet + 1;
  }
  return from;
}

void JournalSender::writeSystem(RecoveryJournal::Writer& w, uint64_t packet, uint64_t from) {
  sysexLogs_.clear();
  for (size_t k = 0; k < sysexCount_; ++k) {
    const size_t slot = (sysexFirst_ + k) % kMaxSysexKept;
    const Sysex& x = sysex_[slot];
    if (x.packet < from) continue;
    RecoveryJournal::SysexLog log;
    log.s = x.packet + 1 != packet;
    log.data = std::span<const uint8_t>(sysexData_).subspan(slot * kMaxSysexData, x.size);
    log.hasData = x.size > 0;
    sysexLogs_.push_back(log);
  }
  if (sysexLogs_.empty()) return;
  w.beginSystem();
  w.chapterX(sysexLogs_);
  w.endSystem();
}

void JournalSender::writeChannel(RecoveryJournal::Writer& w, uint8_t channel, uint64_t packet, uint64_t from) {
  controllerLogs_.clear();
  noteLogs_.clear();
  offNotes_.clear();
  extraLogs_.clear();
  pressureLogs_.clear();
  for (int i = head_; i >= 0; i = entries_[static_cast<size_t>(i)].next) {
    const size_t index = static_cast<size_t>(i);
    if (index / kPerChannel != channel) continue;
    const Entry& e = entries_[index];
    if (e.packet < from) continue;
    const bool s = e.packet + 1 != packet;  // 0: a command of the packet before this one
    const size_t kind = index % kPerChannel;
    const auto number = static_cast<uint8_t>(kind % 128);
    if (kind < 128) {
      if (counted(number)) controllerLogs_.push_back({s, number, Tool::count, static_cast<uint8_t>(e.count & 0x3F)});
      controllerLogs_.push_back({s, number, Tool::value, e.value});
      continue;
    }
    if (kind >= 256) {
      pressureLogs_.push_back({s, number, e.on, e.value});
      continue;
    }
    const auto n = number;
    if (e.on)
      noteLogs_.push_back({s, n, !s, e.value});
    else
      offNotes_.push_back(n);
    if (e.notes > (e.on ? 1u : 0u))
      extraLogs_.push_back({s, n, false, static_cast<uint8_t>(std::min<uint16_t>(e.notes, 127))});
    if (!e.on && e.release != 64) extraLogs_.push_back({s, n, true, e.release});
  }
  if (controllerLogs_.empty() && noteLogs_.empty() && offNotes_.empty() && pressureLogs_.empty()) return;
  w.beginChannel(channel);
  if (!controllerLogs_.empty()) w.chapterC(controllerLogs_);
  if (!noteLogs_.empty() || !offNotes_.empty()) {
    // B = 0 when the packet before this one ended a note on this channel.
    const bool b = lastNoteOff_[channel] + 1 != packet;
    w.chapterN(b, noteLogs_, offNotes_);
  }
  if (!extraLogs_.empty()) {
    // Past 128 logs the release velocities go first (A.7.2).
    if (extraLogs_.size() > RecoveryJournal::kMaxLogs)
      std::erase_if(extraLogs_, [](const RecoveryJournal::NoteExtraLog& l) { return l.v; });
    if (extraLogs_.size() > RecoveryJournal::kMaxLogs) extraLogs_.resize(RecoveryJournal::kMaxLogs);
    w.chapterE(extraLogs_);
  }
  if (!pressureLogs_.empty()) w.chapterA(pressureLogs_);
  w.endChannel();
}

void JournalSender::carried(uint16_t /*seq*/, std::span<const uint8_t> message) {
  const uint64_t packet = next_ - 1;  // the packet writeJournal() has just written
  contentSinceSent_ = true;
  lastContent_ = packet;
  if (message.empty()) return;
  const uint8_t status = message[0];
  if (status == 0xFF) {
    // A reset: no command before it is active any more (A.1), and counts start again.
    forget();
    return;
  }
  if (status == 0xF0) {
    // A whole command (F0 … F7) that fits a slot; segments (F0 … F0, F7 …) are not journaled.
    if (message.size() < 2 || message.back() != 0xF7 || message.size() - 2 > kMaxSysexData) return;
    if (sysexCount_ == kMaxSysexKept) {
      // The oldest goes; if the history still held it, the history now starts after it.
      sysexFloor_ = std::max(sysexFloor_, sysex_[sysexFirst_].packet + 1);
      sysexFirst_ = (sysexFirst_ + 1) % kMaxSysexKept;
      --sysexCount_;
    }
    const size_t slot = (sysexFirst_ + sysexCount_++) % kMaxSysexKept;
    sysex_[slot] = {packet, message.size() - 2};
    std::copy(message.begin() + 1, message.end() - 1,
              sysexData_.begin() + static_cast<std::ptrdiff_t>(slot * kMaxSysexData));
    return;
  }
  if (status >= 0xF0 || message.size() < 3) return;
  const auto channel = static_cast<uint8_t>(status & 0x0F);
  const uint8_t d1 = message[1] & 0x7F, d2 = message[2] & 0x7F;
  switch (status & 0xF0) {
    case 0xB0: {
      const size_t i = controller(channel, d1);
      entries_[i].value = d2;
      entries_[i].count = static_cast<uint8_t>((entries_[i].count + 1) & 0x3F);
      touch(i, packet);
      channelsUsed_ |= static_cast<uint16_t>(1u << channel);
      // All sound off and the all-notes-off family: no earlier note is N-active (A.1), and the
      // aftertouch before them is marked (A.9).
      if (d1 == 120 || d1 >= 123) {
        forgetNotes(channel);
        for (uint8_t n = 0; n < 128; ++n) entries_[pressure(channel, n)].on = true;
      }
      // Reset all controllers: no earlier aftertouch is C-active.
      if (d1 == 121)
        for (uint8_t n = 0; n < 128; ++n) {
          unlist(pressure(channel, n));
          entries_[pressure(channel, n)] = Entry{};
        }
      break;
    }
    case 0xA0: {
      const size_t i = pressure(channel, d1);
      entries_[i].value = d2;
      entries_[i].on = false;
      touch(i, packet);
      channelsUsed_ |= static_cast<uint16_t>(1u << channel);
      break;
    }
    case 0x90:
    case 0x80: {
      const size_t i = note(channel, d1);
      Entry& e = entries_[i];
      if ((status & 0xF0) == 0x90 && d2 != 0) {
        e.on = true;
        e.value = d2;
        if (e.notes < 0xFFFF) ++e.notes;
      } else {
        e.on = false;
        e.release = (status & 0xF0) == 0x80 ? d2 : 64;
        if (e.notes > 0) --e.notes;
        lastNoteOff_[channel] = packet;
      }
      touch(i, packet);
      channelsUsed_ |= static_cast<uint16_t>(1u << channel);
      break;
    }
    default:
      break;  // not journaled: the desk sends none
  }
}

void JournalSender::sentAt(Clock::time_point now) {
  recomputeGuard(now, contentSinceSent_);
  contentSinceSent_ = false;
}

void JournalSender::recomputeGuard(Clock::time_point now, bool content) {
  if (!lastContent_ || *lastContent_ < checkpoint_) {
    guardDue_.reset();
    return;
  }
  guardEvery_ = content ? Clock::duration(kGuardFirst) : std::min<Clock::duration>(2 * guardEvery_, kGuardLongest);
  guardDue_ = now + guardEvery_;
}

bool JournalSender::feedback(uint16_t high, uint16_t low) {
  if (next_ <= checkpoint_) return false;  // nothing sent since the last confirmation
  const uint64_t last = next_ - 1;
  const auto lastWire = static_cast<uint16_t>(nextWire_ - 1);
  auto packetOf = [&](uint16_t v) -> std::optional<uint64_t> {
    const uint64_t back = static_cast<uint16_t>(lastWire - v);
    if (back > last - checkpoint_) return std::nullopt;
    return last - back;
  };
  const auto a = packetOf(high), b = packetOf(low);
  if (!a && !b) return false;
  const uint64_t confirmed = a && b ? std::min(*a, *b) : a ? *a : *b;
  checkpoint_ = confirmed + 1;
  if (lastContent_ && *lastContent_ < checkpoint_) guardDue_.reset();
  return true;
}

void JournalSender::schedule(std::span<const uint8_t> group, Clock::time_point now) {
  const auto due = now + kRepeatAfter;
  auto add = [&](bool fader, uint8_t a, uint8_t b) {
    auto it = std::find_if(repeats_.begin(), repeats_.end(),
                           [&](const Repeat& r) { return r.fader == fader && r.a == a && (fader || r.b == b); });
    if (it != repeats_.end()) {
      it->due = due;  // waits the repeat out again from the newest
      return;
    }
    if (repeats_.size() >= kMaxRepeats) repeats_.erase(repeats_.begin());
    repeats_.push_back({fader, a, b, due});
  };
  size_t i = 0;
  uint8_t running = 0;
  while (i < group.size()) {
    const uint8_t b = group[i];
    if (b >= 0xF0) {
      ++i;
      if (b == 0xF0)
        while (i < group.size() && group[i] != 0xF7) ++i;
      while (i < group.size() && group[i] < 0x80) ++i;
      if (b < 0xF8) running = 0;
      continue;
    }
    uint8_t status = running;
    if (b & 0x80) {
      status = b;
      ++i;
    } else if (status == 0) {
      ++i;
      continue;
    }
    const size_t n = dataBytes(status);
    if (group.size() - i < n) break;
    const uint8_t d1 = group[i], d2 = n > 1 ? group[i + 1] : 0;
    i += n;
    running = status;
    if (status != 0xB0) continue;
    if (d1 < 8) {
      faderHigh_[d1] = d2;
    } else if (d1 >= 0x20 && d1 < 0x28) {
      faderLow_[d1 - 0x20] = d2;
      add(true, static_cast<uint8_t>(d1 - 0x20), 0);
    } else if (d1 == 0x0F) {
      zone_ = d2;
    } else if (d1 == 0x2F) {
      const auto key = static_cast<uint8_t>(d2 & 0x3F);
      if (d2 & 0x40) {
        // A press: the release waiting to be repeated would undo it.
        std::erase_if(repeats_, [&](const Repeat& r) { return !r.fader && r.a == zone_ && r.b == key; });
      } else {
        add(false, zone_, key);
      }
    }
  }
}

std::optional<JournalSender::Clock::time_point> JournalSender::repeatDue() const {
  std::optional<Clock::time_point> due;
  for (const Repeat& r : repeats_)
    if (!due || r.due < *due) due = r.due;
  return due;
}

void JournalSender::takeRepeats(Clock::time_point now, std::vector<uint8_t>& group) {
  for (const Repeat& r : repeats_) {
    if (r.due > now) continue;
    if (r.fader)
      group.insert(group.end(), {0xB0, r.a, faderHigh_[r.a], 0xB0, static_cast<uint8_t>(0x20 + r.a), faderLow_[r.a]});
    else
      group.insert(group.end(), {0xB0, 0x0F, r.a, 0xB0, 0x2F, r.b});
  }
  std::erase_if(repeats_, [&](const Repeat& r) { return r.due <= now; });
}
