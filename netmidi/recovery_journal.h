#pragma once
// The recovery journal of RTP MIDI (RFC 6295 §5, Appendices A and B): what a datagram whose
// J bit is set carries after its MIDI list, so that a receiver that lost datagrams can put its
// state right. Multi-byte numbers are big-endian; "S" bits are the single-packet-loss bits of
// A.1 (0 when the element codes a command of the previous packet, and then every element that
// contains it 0 too).
//
// Journal header (3 bytes):
//   0   1  S Y A H TOTCHAN. Y: a system journal follows. A: TOTCHAN + 1 channel journals follow
//          (after the system journal). H: enhanced Chapter C (never without SDP)
//   1   2  checkpoint: the sequence number of the first packet the journal covers (the
//          "checkpoint history" runs from it to the packet before this one)
// System journal: 2 bytes S D V Q F X LENGTH (10 bits, the whole system journal), then the
//   chapters the bits name, in that order: D (simple system commands, B.1), V (active sense,
//   1 byte), Q (sequencer, B.3), F (time code, B.4), X (system exclusive, B.5, to the end).
// Channel journal: 3 bytes S CHAN(4) H LENGTH (10 bits, the whole channel journal) and a table
//   of contents P C M W N E T A, then those chapters in that order:
//   P  program change, 3 bytes
//   C  control change: S LEN (logs − 1), then logs of 2 bytes: S NUMBER, A VALUE (A = 0, the
//      value tool) or A T ALT (the toggle tool, T = 0, or the count tool, T = 1: a count of
//      the controller's commands, modulo 64)
//   M  parameter system: S P E U W Z LENGTH (10 bits, the whole chapter), …
//   W  pitch wheel, 2 bytes
//   N  notes: B LEN LOW HIGH, LEN logs of 2 bytes (S NOTENUM, Y VELOCITY), then HIGH − LOW + 1
//      bytes of note-off bits when LOW <= HIGH (LOW 15 with HIGH 0 or 1: none; LEN 127 with
//      LOW 15, HIGH 0: 128 logs). B is the note-off bits' S bit
//   E  note extras: S LEN (logs − 1), logs of 2 bytes: S NOTENUM, V COUNT/VEL (V = 0: the
//      note's count of note-ons less note-offs, at most 127; V = 1: its release velocity)
//   T  channel aftertouch, 1 byte
//   A  poly aftertouch: S LEN (logs − 1), logs of 2 bytes: S NOTENUM, X PRESSURE
// Chapter X: logs, each a byte S T C F D L STA(2), then TCOUNT (T), COUNT (C), FIRST (F: 1 to
//   4 bytes of 7 bits, high bit set on all but the last) and DATA (D: the command's data bytes,
//   no status byte, high bit set on the last). STA: 0 unfinished, 1 cancelled, 2 finished
//   without its F7, 3 finished. The first log's S bit is the chapter's.
//
// decode() walks the journal by its lengths (A.1: LENGTH fields are how a receiver moves on,
// whatever it makes of what is inside) and never reads past `bytes`. A chapter or journal that
// does not fit where it sits, or that breaks its own format (Chapter N's LOW above HIGH but
// for the two allowed pairs, a LENGTH shorter than its header, a Chapter X log cut short),
// ends the walk: what came before stays read, `complete` is false, and nothing else happens.
// Bytes a LENGTH holds beyond the chapters it names are skipped.
//
// Writer builds a journal into a byte vector it appends to, reusing its room, so a sender that
// keeps the vector journals packet after packet without allocating.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace RecoveryJournal {

// A channel chapter, in table-of-contents order (the TOC bit is 0x80 >> index).
enum class Chapter : uint8_t { P, C, M, W, N, E, T, A };
inline constexpr size_t kChapters = 8;
// A system chapter, in header order (the bit in the header's first byte is 0x40 >> index).
enum class SystemChapter : uint8_t { D, V, Q, F, X };
inline constexpr size_t kSystemChapters = 5;

inline constexpr size_t kHeaderBytes = 3;
inline constexpr size_t kMaxLength = 1023;  // a 10-bit LENGTH
inline constexpr size_t kMaxLogs = 128;     // a 7-bit LEN of logs − 1

struct ChannelJournal {
  bool s = true;
  uint8_t channel = 0;  // 0-15, as in a status byte
  bool h = false;
  uint8_t toc = 0;  // P C M W N E T A bits
  // Each chapter present, its bytes (header included); empty when absent.
  std::array<std::span<const uint8_t>, kChapters> chapters{};

  bool has(Chapter c) const { return toc & (0x80 >> static_cast<int>(c)); }
  std::span<const uint8_t> chapter(Chapter c) const { return chapters[static_cast<size_t>(c)]; }
};

struct SystemJournal {
  bool s = true;
  uint8_t toc = 0;  // D V Q F X as 0x10 … 0x01
  std::array<std::span<const uint8_t>, kSystemChapters> chapters{};

  bool has(SystemChapter c) const { return toc & (0x10 >> static_cast<int>(c)); }
  std::span<const uint8_t> chapter(SystemChapter c) const { return chapters[static_cast<size_t>(c)]; }
};

// A journal as decode() walked it: views into the bytes it was given.
struct Journal {
  bool s = true, y = false, a = false, h = false;
  uint8_t totchan = 0;  // as written: the channel journals announced, less one
  uint16_t checkpoint = 0;
  std::optional<SystemJournal> system;  // when Y and it could be read
  std::array<ChannelJournal, 16> channels{};
  size_t channelCount = 0;  // channel journals read, in order
  // Every structure the headers announce was read whole.
  bool complete = false;
  // Bytes the walk took (header, system journal, channel journals read).
  size_t size = 0;

  std::span<const ChannelJournal> channelJournals() const { return {channels.data(), channelCount}; }
};

// Reads a journal from the start of `bytes` into `out` (replacing what it held). False, and
// `out` empty, only when `bytes` is shorter than the header.
bool decode(std::span<const uint8_t> bytes, Journal& out);

// The size of a chapter starting at `bytes[0]`, read from its own fields, or nothing when it
// does not fit in `bytes` or breaks its format. Chapter X has no size of its own (it runs to the
// end of the system journal): its logs are checked and their total given.
std::optional<size_t> chapterSize(Chapter c, std::span<const uint8_t> bytes);
std::optional<size_t> systemChapterSize(SystemChapter c, std::span<const uint8_t> bytes);

// Chapter C's logs.
enum class Tool : uint8_t { value, toggle, count };
struct ControllerLog {
  bool s = true;
  uint8_t number = 0;
  Tool tool = Tool::value;
  uint8_t value = 0;  // VALUE (7 bits) or ALT (6 bits)
  bool operator==(const ControllerLog&) const = default;
};
// The logs of a Chapter C that chapterSize() accepted.
size_t controllerLogCount(std::span<const uint8_t> chapter);
ControllerLog controllerLog(std::span<const uint8_t> chapter, size_t i);

// Chapter A's logs (and their layout is Chapter E's too).
struct PressureLog {
  bool s = true;
  uint8_t note = 0;
  bool x = false;  // the command came before an all-notes-off
  uint8_t pressure = 0;
  bool operator==(const PressureLog&) const = default;
};
size_t pressureLogCount(std::span<const uint8_t> chapter);
PressureLog pressureLog(std::span<const uint8_t> chapter, size_t i);

struct NoteLog {
  bool s = true;
  uint8_t note = 0;
  bool y = false;  // the sender's hint: play it
  uint8_t velocity = 1;
  bool operator==(const NoteLog&) const = default;
};
struct NoteExtraLog {
  bool s = true;
  uint8_t note = 0;
  bool v = false;  // false: `value` is the count; true: the release velocity
  uint8_t value = 0;
  bool operator==(const NoteExtraLog&) const = default;
};
// Chapter N, as chapterSize() accepted it.
struct NoteChapter {
  bool b = true;
  std::span<const uint8_t> logs;  // 2 bytes each
  uint8_t low = 15, high = 0;
  std::span<const uint8_t> offbits;  // bit 7 of offbits[0] is note 8 * low
  size_t logCount() const { return logs.size() / 2; }
  NoteLog log(size_t i) const;
  bool off(uint8_t note) const;
};
NoteChapter noteChapter(std::span<const uint8_t> chapter);
size_t noteExtraLogCount(std::span<const uint8_t> chapter);
NoteExtraLog noteExtraLog(std::span<const uint8_t> chapter, size_t i);

// Chapter X's logs.
enum class SysexStatus : uint8_t { unfinished, cancelled, droppedF7, finished };
struct SysexLog {
  bool s = true;
  std::optional<uint8_t> tcount, count;
  std::optional<uint32_t> first;
  bool list = false;  // L: the list tool
  SysexStatus status = SysexStatus::finished;
  std::span<const uint8_t> data;  // as written: the high bit set on the last byte
  bool hasData = false;
  bool operator==(const SysexLog& o) const;
};
// Reads the log at `at` in a Chapter X and moves `at` past it; false when it is cut short or
// malformed (a FIRST longer than 4 bytes).
bool readSysexLog(std::span<const uint8_t> chapter, size_t& at, SysexLog& out);

// Appends a journal to `out`. Calls go in the journal's order: begin(); the system journal
// (beginSystem(), its chapters in D V Q F X order, endSystem()); the channel journals in
// ascending channel order (beginChannel(), chapters in TOC order, endChannel()); finish().
// A container's S bit is given, or left to the writer: 0 when an element it holds has S 0 (for
// chapters given whole, their first byte's high bit; for Chapter N, B and its logs'), else 1.
// Lengths, LEN fields, TOC bits, TOTCHAN, Y and A are the writer's. A structure that would pass
// its LENGTH or LEN is the caller's mistake and is not checked beyond an assert.
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}

  void begin(uint16_t checkpoint, bool h = false);
  void beginSystem();
  void systemChapter(SystemChapter c, std::span<const uint8_t> bytes);  // whole, as it will appear
  // Chapter X from logs: each log's S bit its own, but the first's, which is the chapter's: 0
  // when any log's is (the first log's own then reads from the "phantom" rule, B.5.1).
  void chapterX(std::span<const SysexLog> logs);
  void endSystem(std::optional<bool> s = std::nullopt);
  void beginChannel(uint8_t channel, bool h = false);
  void chapter(Chapter c, std::span<const uint8_t> bytes);  // whole, as it will appear
  // Chapter C: at least one log, at most kMaxLogs; the header's S from the logs.
  void chapterC(std::span<const ControllerLog> logs);
  // Chapter N: the logs (at most 128) and the note-off bits of the notes in `off` (each below
  // 128), written in the fewest bytes.
  void chapterN(bool b, std::span<const NoteLog> logs, std::span<const uint8_t> off);
  // Chapter E and Chapter A: at least one log, at most kMaxLogs; the header's S from the logs.
  void chapterE(std::span<const NoteExtraLog> logs);
  void chapterA(std::span<const PressureLog> logs);
  void endChannel(std::optional<bool> s = std::nullopt);
  // Writes the header's bits; the journal is then complete.
  void finish(std::optional<bool> s = std::nullopt);

 private:
  void markS(bool s);
  std::vector<uint8_t>& out_;
  size_t start_ = 0;          // the header
  size_t containerStart_ = 0;  // the open system or channel journal
  bool containerS_ = true, journalS_ = true;
  uint8_t toc_ = 0;
  uint8_t channel_ = 0;
  bool h_ = false, journalH_ = false;
  bool system_ = false;
  int channels_ = 0;
};

}  // namespace RecoveryJournal
