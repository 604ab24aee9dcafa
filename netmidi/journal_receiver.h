#pragma once
// What a network MIDI session that reads the recovery journal keeps of what one participant
// sent (RFC 6295 §4; recovery_journal.h has the format), and the repair it makes from a journal
// after a loss. Pure: no clock, socket or thread.
//
// observe() sees every message delivered (and repair() notes its own), so the receiver knows
// the last value of each controller and poly aftertouch of each channel, and the last system
// exclusive message of each kind (its first seven data bytes: for HUI the header, the command
// and the strip or zone it writes).
//
// repair() replays what the journal says differs from that, in the RFC's order (the system
// journal, then the channel journals in theirs, each's chapters in TOC order), through `emit`;
// the caller does so before the packet's own commands:
//   - Chapter X: each finished command (status finished or dropped F7) coded whole (data from
//     its first byte) whose data differs from the last of its kind, as F0 … F7; unfinished and
//     cancelled ones, and those coded from a later byte, are left alone;
//   - Chapter C (not enhanced: H = 0): each controller's value-tool log that differs. A
//     controller that carries a turn (HUI's V-pots 0x40-0x4B and jog wheel 0x0D) or that the
//     sender codes with the toggle tool would turn once more: never replayed. A controller below 32 and
//     the one 32 above are a pair whose second commits the first (HUI's fader halves, its
//     zone/port pairs 0x0C/0x2C and 0x0F/0x2F): when the second half is the newer of the two
//     and either differs, both go, first half first; when the first half is the newer, the
//     second's zone is unknown and only the first half goes;
//   - Chapter A: each log that differs and comes after no all-notes-off (X = 0).
// Chapters P, M, W, N, E, T and the system chapters D, V, Q, F are walked past, not replayed:
// Pro Tools sends the desk none of them. S bits are not used to skip: what did not change is
// found equal anyway.
//
// The zone/port controllers (0x0C, 0x2C, 0x0F, 0x2F): a journal holds their last pair only, so
// earlier pairs of a loss may be gone for good. Repair says so when a value log differed, or
// when the count-tool log the sender may add (the controller's commands, modulo 64) differs
// from the count received (then taken as the new count); and, for the caller to weigh after a
// gap, when a zone/port value log came with no count log to show that nothing was lost.
//
// Not thread-safe: owned by one session.

#include "netmidi/recovery_journal.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

class JournalReceiver {
 public:
  struct Repair {
    size_t replayed = 0;            // messages emitted
    bool zonePortDiffered = false;  // see above
    bool zonePortUnproven = false;  // see above
  };
  using Emit = std::function<void(std::span<const uint8_t> message)>;

  JournalReceiver();

  // Forgets what was observed: a new participant.
  void reset();
  // A complete message delivered.
  void observe(std::span<const uint8_t> message);
  Repair repair(const RecoveryJournal::Journal& journal, const Emit& emit);

 private:
  static constexpr uint8_t kUnknown = 0xFF;
  static constexpr size_t kSysexKinds = 64;
  struct SysexSeen {
    uint64_t kind = 0, content = 0;
    uint64_t used = 0;  // 0: empty
  };
  void observeSysex(std::span<const uint8_t> data);  // without F0 and F7
  bool sysexDiffers(std::span<const uint8_t> data) const;
  void repairSysex(std::span<const uint8_t> chapter, const Emit& emit, Repair& r);
  void repairControllers(uint8_t channel, std::span<const uint8_t> chapter, const Emit& emit, Repair& r);
  void repairPressure(uint8_t channel, std::span<const uint8_t> chapter, const Emit& emit, Repair& r);
  void emitController(uint8_t channel, uint8_t number, uint8_t value, const Emit& emit, Repair& r);

  std::array<std::array<uint8_t, 128>, 16> controllers_{};
  std::array<std::array<uint8_t, 128>, 16> counts_{};  // commands received, modulo 64
  std::array<std::array<uint8_t, 128>, 16> pressure_{};
  std::array<SysexSeen, kSysexKinds> sysex_{};
  uint64_t sysexUse_ = 0;
  std::vector<uint8_t> scratch_;  // a replayed system exclusive message
  // Per controller of the chapter being repaired: its value-tool log's place (−1: none), whether
  // it turns (see above), and its count-tool log's value (−1: none).
  std::array<int16_t, 128> valueAt_{};
  std::array<uint8_t, 128> value_{};
  std::array<bool, 128> turns_{};
  std::array<int16_t, 128> count_{};
};
