#include "netmidi/journal_receiver.h"

#include "netmidi/recovery_journal.h"

#include <algorithm>

using RecoveryJournal::Chapter;
using RecoveryJournal::SysexLog;
using RecoveryJournal::SysexStatus;
using RecoveryJournal::SystemChapter;
using RecoveryJournal::Tool;

namespace {

constexpr size_t kKindBytes = 7;

uint64_t fnv(std::span<const uint8_t> bytes, uint64_t h = 1469598103934665603ull) {
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t kindOf(std::span<const uint8_t> data) { return fnv(data.first(std::min(data.size(), kKindBytes))); }
uint64_t contentOf(std::span<const uint8_t> data) { return fnv(data, data.size() * 0x9E3779B97F4A7C15ull + 1); }

bool zonePort(uint8_t number) { return number == 0x0C || number == 0x2C || number == 0x0F || number == 0x2F; }
bool carriesATurn(uint8_t number) { return number == 0x0D || (number >= 0x40 && number <= 0x4B); }

}  // namespace

JournalReceiver::JournalReceiver() {
  scratch_.reserve(1024);
  reset();
}

void JournalReceiver::reset() {
  for (auto& c : controllers_) c.fill(kUnknown);
  for (auto& c : counts_) c.fill(0);
  for (auto& p : pressure_) p.fill(kUnknown);
  sysex_.fill(SysexSeen{});
  sysexUse_ = 0;
}

void JournalReceiver::observe(std::span<const uint8_t> message) {
  if (message.empty()) return;
  const uint8_t status = message[0];
  if (status == 0xF0) {
    if (message.size() >= 2 && message.back() == 0xF7) observeSysex(message.subspan(1, message.size() - 2));
    return;
  }
  if (status >= 0xF0 || message.size() < 3) return;
  const size_t channel = status & 0x0F;
  if ((status & 0xF0) == 0xB0) {
    controllers_[channel][message[1] & 0x7F] = message[2] & 0x7F;
    counts_[channel][message[1] & 0x7F] = static_cast<uint8_t>((counts_[channel][message[1] & 0x7F] + 1) & 0x3F);
  }
  if ((status & 0xF0) == 0xA0) pressure_[channel][message[1] & 0x7F] = message[2] & 0x7F;
}

void JournalReceiver::observeSysex(std::span<const uint8_t> data) {
  const uint64_t kind = kindOf(data);
  SysexSeen* slot = nullptr;
  for (SysexSeen& s : sysex_)
    if (s.used && s.kind == kind) slot = &s;
  if (!slot)
    slot = &*std::min_element(sysex_.begin(), sysex_.end(),
                              [](const SysexSeen& a, const SysexSeen& b) { return a.used < b.used; });
  *slot = {kind, contentOf(data), ++sysexUse_};
}

bool JournalReceiver::sysexDiffers(std::span<const uint8_t> data) const {
  const uint64_t kind = kindOf(data);
  for (const SysexSeen& s : sysex_)
    if (s.used && s.kind == kind) return s.content != contentOf(data);
  return true;
}

JournalReceiver::Repair JournalReceiver::repair(const RecoveryJournal::Journal& journal, const Emit& emit) {
  Repair r;
  if (journal.system && journal.system->has(SystemChapter::X))
    repairSysex(journal.system->chapter(SystemChapter::X), emit, r);
  for (const auto& cj : journal.channelJournals()) {
    // Enhanced Chapter C codes several commands per controller, which only SDP can ask for.
    if (cj.has(Chapter::C) && !cj.h) repairControllers(cj.channel, cj.chapter(Chapter::C), emit, r);
    if (cj.has(Chapter::A)) repairPressure(cj.channel, cj.chapter(Chapter::A), emit, r);
  }
  return r;
}

void JournalReceiver::repairSysex(std::span<const uint8_t> chapter, const Emit& emit, Repair& r) {
  size_t at = 0;
  SysexLog log;
  while (at < chapter.size() && RecoveryJournal::readSysexLog(chapter, at, log)) {
    const bool finished = log.status == SysexStatus::finished || log.status == SysexStatus::droppedF7;
    if (!finished || !log.hasData || (log.first && *log.first != 0)) continue;
    scratch_.clear();
    scratch_.push_back(0xF0);
    for (uint8_t b : log.data) scratch_.push_back(b & 0x7F);
    scratch_.push_back(0xF7);
    const auto data = std::span<const uint8_t>(scratch_).subspan(1, scratch_.size() - 2);
    if (!sysexDiffers(data)) continue;
    observeSysex(data);
    ++r.replayed;
    emit(scratch_);
  }
}

void JournalReceiver::emitController(uint8_t channel, uint8_t number, uint8_t value, const Emit& emit, Repair& r) {
  controllers_[channel][number] = value;
  const uint8_t message[] = {static_cast<uint8_t>(0xB0 | channel), number, value};
  ++r.replayed;
  emit(message);
}

void JournalReceiver::repairControllers(uint8_t channel, std::span<const uint8_t> chapter, const Emit& emit,
                                        Repair& r) {
  valueAt_.fill(-1);
  count_.fill(-1);
  for (uint8_t c = 0; c < 128; ++c) turns_[c] = carriesATurn(c);
  const size_t n = RecoveryJournal::controllerLogCount(chapter);
  for (size_t i = 0; i < n; ++i) {
    const auto log = RecoveryJournal::controllerLog(chapter, i);
    if (log.tool == Tool::value) {
      valueAt_[log.number] = static_cast<int16_t>(i);
      value_[log.number] = log.value;
    } else if (log.tool == Tool::count) {
      count_[log.number] = log.value;
    } else {
      turns_[log.number] = true;
    }
  }
  // The zone/port pairs' counts: a pair lost, or nothing to show none was.
  for (uint8_t number : {0x0C, 0x2C, 0x0F, 0x2F}) {
    if (count_[number] >= 0) {
      if (count_[number] != counts_[channel][number]) r.zonePortDiffered = true;
      counts_[channel][number] = static_cast<uint8_t>(count_[number]);
    } else if (valueAt_[number] >= 0) {
      r.zonePortUnproven = true;
    }
  }
  auto coded = [&](uint8_t number) { return valueAt_[number] >= 0 && !turns_[number]; };
  auto differs = [&](uint8_t number) { return value_[number] != controllers_[channel][number]; };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t number = RecoveryJournal::controllerLog(chapter, i).number;
    // Each controller once, at its last value-tool log.
    if (!coded(number) || valueAt_[number] != static_cast<int16_t>(i)) continue;
    if (number < 64) {
      const uint8_t first = number % 32, second = static_cast<uint8_t>(first + 32);
      if (coded(first) && coded(second)) {
        const bool secondNewer = valueAt_[second] > valueAt_[first];
        if (number != (secondNewer ? second : first)) continue;  // the pair goes at its newer log
        const bool firstDiffers = differs(first), secondDiffers = differs(second);
        if (secondNewer) {
          if (!firstDiffers && !secondDiffers) continue;
          emitController(channel, first, value_[first], emit, r);
          emitController(channel, second, value_[second], emit, r);
          r.zonePortDiffered = r.zonePortDiffered || zonePort(first);
        } else {
          // The second half came before the last first half: with which first half is unknown.
          if (secondDiffers && zonePort(second)) r.zonePortDiffered = true;
          if (firstDiffers) {
            emitController(channel, first, value_[first], emit, r);
            r.zonePortDiffered = r.zonePortDiffered || zonePort(first);
          }
        }
        continue;
      }
    }
    if (!differs(number)) continue;
    emitController(channel, number, value_[number], emit, r);
    r.zonePortDiffered = r.zonePortDiffered || zonePort(number);
  }
}

void JournalReceiver::repairPressure(uint8_t channel, std::span<const uint8_t> chapter, const Emit& emit, Repair& r) {
  const size_t n = RecoveryJournal::pressureLogCount(chapter);
  for (size_t i = 0; i < n; ++i) {
    const auto log = RecoveryJournal::pressureLog(chapter, i);
    if (log.x || pressure_[channel][log.note] == log.pressure) continue;
    pressure_[channel][log.note] = log.pressure;
    const uint8_t message[] = {static_cast<uint8_t>(0xA0 | channel), log.note, log.pressure};
    ++r.replayed;
    emit(message);
  }
}
