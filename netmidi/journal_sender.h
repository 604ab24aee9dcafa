#pragma once
// What a network MIDI session that journals keeps for the one participant it sends to (RFC 6295
// §4, Appendix A, C.2.2.2's closed-loop policy; recovery_journal.h has the format), with time
// passed in, like NetSession: no clock, socket or thread of its own.
//
// The journal. Every datagram carries one (the encoder calls writeJournal(), then carried() for
// each message: rtp_midi.h). It covers the packets from the checkpoint to the one before its own
// and holds, per channel that used them (the desk uses channel 1 alone):
//   - Chapter C: one log for each controller whose last command is in that history, oldest
//     first: the value tool (its last value), and before it a count-tool log (its commands so
//     far, modulo 64) for the controllers that carry a turn rather than a state, the V-pots
//     (0x40-0x4B) and the jog wheel (0x0D), and for the zone/port pairs (0x0C/0x2C, 0x0F/0x2F),
//     whose count lets a receiver tell that a pair was lost. Without SDP the enhanced Chapter C
//     that would carry every zone/port pair of a loss cannot be used: a journal gives each
//     controller's last value, so the last fader halves and the last zone/port pair, never the
//     earlier ones (that is what the repeats below are for).
//   - Chapter N: a log for each note whose last command in that history is a note-on (the
//     desk's ping answers, 90 00 7F, which no note-off ever follows), the note-off bits for those
//     whose last is a note-off; Chapter E a count log where a note's count of note-ons less
//     note-offs calls for one (A.7.2: a note-on with a count above 1, or a note-off above 0), a
//     release-velocity log for a note-off whose velocity is not 64.
//   - Chapter A: each note's last poly aftertouch (a HUI meter), X set once an all-notes-off
//     followed it; reset all controllers (121) ends them.
//   - System Chapter X: every whole system exclusive command in that history (each its own
//     type, RFC 6295 B.5.2), finished, data from its first byte, oldest first. Those over
//     kMaxSysexData data bytes, and segments of one split across datagrams, are not journaled
//     (HUI's are a few dozen bytes). At most kMaxSysexKept are kept and Chapter X holds at most
//     kMaxSysexJournal bytes: past either, the journal's history starts after the oldest left
//     out (a shorter history than the feedback allows is always correct: a receiver sees what
//     it covers).
//   - Nothing else: program change, pitch bend and channel aftertouch are not journaled; the
//     desk sends none. A system reset (FF) forgets the history.
// Elements coding a command of the packet just before carry S = 0 (and so do the structures
// that hold them); a note log's Y (play it) is set for those.
//
// The checkpoint moves with the peer's receiver feedback (RS): feedback() takes both halves of
// RS's 32-bit field, as peers differ on which holds the sequence number, and accepts only a
// value between the checkpoint and the last packet sent; when both halves are, the older (a
// checkpoint too early is always safe). The checkpoint then becomes the packet after it. It
// never lags the last packet by more than 32767 (so its 16 bits name one packet).
//
// Guard packets: while the last packet that carried MIDI is not confirmed by an RS, a
// journal-only packet is due kGuardFirst after it, then after twice as long each time up to
// kGuardLongest, so a lost last message (a touch release) is repaired without waiting for the
// next one (RFC 4696 §4.2).
//
// Repeats: the messages that say a state rather than a change, sent once more kRepeatAfter
// later (the session's tick may come a little after; its timer runs on the netmidi thread at
// real-time priority), so a loss is put right even by a peer that reads no journal: a fader's
// last position (B0 0n hi B0 2n lo, channels 0-7; a move in the meantime waits the repeat out
// again), a touch or switch release (B0 0F zone B0 2F key, below 0x40). A press of the same
// key before the repeat cancels it; a press, a V-pot or jog turn is never repeated. At most
// kMaxRepeats wait at once; past that the oldest is dropped.
//
// Not thread-safe: owned by one session.

#include "netmidi/recovery_journal.h"
#include "netmidi/rtp_midi.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class JournalSender final : public RtpMidiJournaler {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kGuardFirst = std::chrono::milliseconds(100);
  static constexpr auto kGuardLongest = std::chrono::seconds(1);
  static constexpr auto kRepeatAfter = std::chrono::milliseconds(50);
  static constexpr size_t kMaxRepeats = 64;
  static constexpr uint64_t kLongestHistory = 32767;
  static constexpr size_t kMaxSysexData = 256;
  static constexpr size_t kMaxSysexKept = 64;
  static constexpr size_t kMaxSysexJournal = 512;

  JournalSender();

  // Forgets the history, the feedback and what waits: a new participant, whose first packet is
  // numbered `nextSeq` and has an empty history.
  void reset(uint16_t nextSeq);

  void writeJournal(uint16_t seq, std::vector<uint8_t>& out) override;
  void carried(uint16_t seq, std::span<const uint8_t> message) override;

  // The datagrams written since the last call went out at `now`: schedules the next guard.
  void sentAt(Clock::time_point now);
  // An RS from the participant: the high and the low half of its field. True when it moved the
  // checkpoint.
  bool feedback(uint16_t high, uint16_t low);
  // The repeats a run of complete messages the session sent calls for.
  void schedule(std::span<const uint8_t> group, Clock::time_point now);
  // Appends the repeats due by `now` to `group` (those scheduled together leave together), and
  // forgets them; the caller sends them without schedule().
  void takeRepeats(Clock::time_point now, std::vector<uint8_t>& group);

  std::optional<Clock::time_point> guardDue() const { return guardDue_; }
  std::optional<Clock::time_point> repeatDue() const;

  // The checkpoint the next journal gives.
  uint16_t checkpoint() const { return static_cast<uint16_t>(checkpoint_); }
  // Journals written, and their bytes, since reset().
  uint64_t journals() const { return journals_; }
  uint64_t journalBytes() const { return journalBytes_; }

 private:
  // One controller, note or note's aftertouch of one channel: its last command and where it
  // sits in the order of the history (a list, oldest first, of those whose last command is
  // still in it).
  struct Entry {
    uint64_t packet = 0;  // the packet that carried its last command
    int16_t prev = -1, next = -1;  // 16 channels of kPerChannel fit
    bool listed = false;
    uint8_t value = 0;     // controller: its last value; note: the velocity of its last note-on;
                           // aftertouch: its pressure
    uint8_t count = 0;     // controller: its commands, modulo 64
    bool on = false;       // note: its last command is a note-on; aftertouch: an all-notes-off
                           // came after it (Chapter A's X)
    uint8_t release = 64;  // note: the velocity of its last note-off
    uint16_t notes = 0;    // note: note-ons less note-offs, never below 0 (held at its top)
  };
  static constexpr size_t kPerChannel = 384;  // 128 controllers, 128 notes, 128 aftertouches
  static_assert(16 * kPerChannel <= 32767);
  static size_t controller(uint8_t channel, uint8_t number) { return channel * kPerChannel + number; }
  static size_t note(uint8_t channel, uint8_t number) { return channel * kPerChannel + 128 + number; }
  static size_t pressure(uint8_t channel, uint8_t number) { return channel * kPerChannel + 256 + number; }

  void touch(size_t index, uint64_t packet);
  void unlist(size_t index);
  void forgetNotes(uint8_t channel);
  void forget();
  uint64_t sysexFrom(uint64_t from) const;
  void writeSystem(RecoveryJournal::Writer& w, uint64_t packet, uint64_t from);
  void writeChannel(RecoveryJournal::Writer& w, uint8_t channel, uint64_t packet, uint64_t from);
  void recomputeGuard(Clock::time_point now, bool content);

  struct Repeat {
    bool fader = false;
    uint8_t a = 0, b = 0;  // fader: channel and (unused); release: zone and key
    Clock::time_point due{};
  };
  void repeatRelease(uint8_t zone, uint8_t key, Clock::time_point now);

  std::vector<Entry> entries_;  // 16 channels of kPerChannel
  int16_t head_ = -1, tail_ = -1;
  uint16_t channelsUsed_ = 0;  // bit per channel with entries
  std::array<uint64_t, 16> lastNoteOff_{};  // per channel: the packet of its last note-off, + 1
  uint64_t next_ = 0;        // the number of the next packet (ours, 64 bits)
  uint16_t nextWire_ = 0;    // its 16 bits on the wire
  uint64_t checkpoint_ = 0;  // the first packet the history holds
  std::optional<uint64_t> lastContent_;  // the last packet that carried messages
  bool contentSinceSent_ = false;
  std::optional<Clock::time_point> guardDue_;
  Clock::duration guardEvery_ = kGuardFirst;
  uint64_t journals_ = 0, journalBytes_ = 0;

  // Room for one channel's logs, kept between journals.
  std::vector<RecoveryJournal::ControllerLog> controllerLogs_;
  std::vector<RecoveryJournal::NoteLog> noteLogs_;
  std::vector<uint8_t> offNotes_;
  std::vector<RecoveryJournal::NoteExtraLog> extraLogs_;
  std::vector<RecoveryJournal::PressureLog> pressureLogs_;
  std::vector<RecoveryJournal::SysexLog> sysexLogs_;

  // The whole system exclusive commands carried, newest last: a ring of kMaxSysexKept, each's
  // data bytes in a slot of its own.
  struct Sysex {
    uint64_t packet = 0;
    size_t size = 0;
  };
  std::array<Sysex, kMaxSysexKept> sysex_{};
  std::vector<uint8_t> sysexData_;  // kMaxSysexKept slots of kMaxSysexData
  size_t sysexFirst_ = 0, sysexCount_ = 0;
  uint64_t sysexFloor_ = 0;  // the history starts after a command that had to be let go

  // What the desk's messages leave for a repeat: the last fader high halves and zone sent.
  std::array<uint8_t, 8> faderHigh_{};
  std::array<uint8_t, 8> faderLow_{};
  uint8_t zone_ = 0;
  std::vector<Repeat> repeats_;
};
