// The journal's two ends apart from the session: what JournalReceiver replays for a journal,
// given what it saw, and what JournalSender's history gives in the cases the session tests do
// not reach (net_session_test.cc has the rest, through NetSession).
#include "netmidi/journal_receiver.h"
#include "netmidi/journal_sender.h"

#include "core/hex.h"

#include <gtest/gtest.h>

#include <functional>

using namespace RecoveryJournal;

namespace {

std::vector<uint8_t> bytes(const std::string& text) {
  auto b = fromHex(text);
  EXPECT_TRUE(b) << text;
  return b.value_or(std::vector<uint8_t>{});
}

// Each message of a run of complete messages (no running status, whole system exclusive).
std::vector<std::vector<uint8_t>> messages(const std::string& text) {
  const auto all = bytes(text);
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < all.size();) {
    size_t n = all[i] >= 0xF8 ? 1 : (all[i] & 0xE0) == 0xC0 ? 2 : 3;
    if (all[i] == 0xF0) {
      n = 1;
      while (i + n < all.size() && all[i + n - 1] != 0xF7) ++n;
    }
    out.emplace_back(all.begin() + static_cast<ptrdiff_t>(i), all.begin() + static_cast<ptrdiff_t>(i + n));
    i += n;
  }
  return out;
}

ControllerLog value(uint8_t n, uint8_t v) { return {true, n, Tool::value, v}; }

struct ReceiverCase {
  const char* name;
  std::string seen;  // delivered before the loss
  std::function<void(Writer&)> journal;
  std::string replayed;
  bool zonePort;
};

std::function<void(Writer&)> chapterC(std::vector<ControllerLog> logs, bool h = false) {
  return [logs, h](Writer& w) {
    w.begin(1);
    w.beginChannel(0, h);
    w.chapterC(logs);
    w.endChannel();
  };
}

std::function<void(Writer&)> chapterX(std::vector<std::pair<std::string, SysexLog>> logs) {
  return [logs](Writer& w) {
    std::vector<std::vector<uint8_t>> data;
    for (const auto& [d, log] : logs) data.push_back(bytes(d));
    std::vector<SysexLog> written;
    for (size_t i = 0; i < logs.size(); ++i) {
      SysexLog log = logs[i].second;
      log.data = data[i];
      log.hasData = !data[i].empty();
      written.push_back(log);
    }
    w.begin(1);
    w.beginSystem();
    w.chapterX(written);
    w.endSystem();
  };
}

SysexLog sysex(SysexStatus status = SysexStatus::finished, std::optional<uint32_t> first = std::nullopt) {
  SysexLog log;
  log.status = status;
  log.first = first;
  return log;
}

const ReceiverCase kReceiverCases[] = {
    {"a fader's high half changed: both halves, the high first", "b0 03 10 b0 23 00",
     chapterC({value(0x03, 0x11), value(0x23, 0x00)}), "b0 03 11 b0 23 00", false},
    {"nothing changed: nothing", "b0 03 10 b0 23 00", chapterC({value(0x03, 0x10), value(0x23, 0x00)}), "", false},
    {"the low half alone changed: both halves", "b0 03 10 b0 23 00", chapterC({value(0x03, 0x10), value(0x23, 0x40)}),
     "b0 03 10 b0 23 40", false},
    {"the low half alone in the journal", "b0 03 10 b0 23 00", chapterC({value(0x23, 0x30)}), "b0 23 30", false},
    {"an LED's port changed: zone and port, and the LEDs may be stale", "b0 0c 05 b0 2c 41",
     chapterC({value(0x0C, 0x05), value(0x2C, 0x42)}), "b0 0c 05 b0 2c 42", true},
    {"a zone select newer than the last port: the zone alone (the port's zone is unknown)", "b0 0c 03 b0 2c 41",
     chapterC({value(0x2C, 0x42), value(0x0C, 0x06)}), "b0 0c 06", true},
    {"a zone/port pair that did not change", "b0 0c 05 b0 2c 41", chapterC({value(0x0C, 0x05), value(0x2C, 0x41)}), "",
     false},
    {"a zone/port count that is not the count received: a pair was lost", "b0 0c 05 b0 2c 41",
     chapterC({{true, 0x0C, Tool::count, 2}, value(0x0C, 0x05), {true, 0x2C, Tool::count, 2}, value(0x2C, 0x41)}), "",
     true},
    {"zone/port counts as received: nothing lost", "b0 0c 05 b0 2c 41",
     chapterC({{true, 0x0C, Tool::count, 1}, value(0x0C, 0x05), {true, 0x2C, Tool::count, 1}, value(0x2C, 0x41)}), "",
     false},
    {"a controller never seen", "", chapterC({value(0x10, 0x05)}), "b0 10 05", false},
    {"a turn (with a count-tool log) is never replayed", "",
     chapterC({{true, 0x40, Tool::count, 3}, value(0x40, 0x41)}), "", false},
    {"a toggle-tool controller is never replayed", "", chapterC({{true, 0x40, Tool::toggle, 1}, value(0x40, 0x7f)}), "",
     false},
    {"enhanced Chapter C is left alone", "", chapterC({value(0x07, 0x10)}, true), "", false},
    {"Chapter A: the meters that changed, not one after an all-notes-off", "a0 00 15 a0 01 07",
     [](Writer& w) {
       w.begin(1);
       w.beginChannel(0);
       const PressureLog logs[] = {{true, 0, false, 0x15}, {true, 1, false, 0x17}, {true, 2, true, 0x05}};
       w.chapterA(logs);
       w.endChannel();
     },
     "a0 01 17", false},
    {"a name that changed goes, one of another strip that did not stays",
     "f0 00 00 66 05 00 10 00 4b 69 63 6b f7 f0 00 00 66 05 00 10 01 42 61 73 73 f7",
     chapterX({{"00 00 66 05 00 10 01 42 61 73 73", sysex()}, {"00 00 66 05 00 10 00 53 6e 61 72", sysex()}}),
     "f0 00 00 66 05 00 10 00 53 6e 61 72 f7", false},
    {"finished without its F7: goes whole", "", chapterX({{"00 00 66 05 00 11 01 02", sysex(SysexStatus::droppedF7)}}),
     "f0 00 00 66 05 00 11 01 02 f7", false},
    {"unfinished, cancelled, or coded from a later byte: left alone", "",
     chapterX({{"00 00 66", sysex(SysexStatus::unfinished)},
               {"00 00 66 05", sysex(SysexStatus::cancelled)},
               {"05 00 10 00 41", sysex(SysexStatus::finished, 3)}}),
     "", false},
    {"FIRST 0 is the whole command", "", chapterX({{"01 02", sysex(SysexStatus::finished, 0)}}), "f0 01 02 f7", false},
};

}  // namespace

TEST(JournalReceiver, ReplaysWhatDiffersFromWhatItSaw) {
  for (const auto& c : kReceiverCases) {
    SCOPED_TRACE(c.name);
    JournalReceiver r;
    for (const auto& m : messages(c.seen)) r.observe(m);
    std::vector<uint8_t> wire;
    Writer w(wire);
    c.journal(w);
    w.finish();
    Journal j;
    ASSERT_TRUE(decode(wire, j));
    ASSERT_TRUE(j.complete);
    std::string replayed;
    const auto repair =
        r.repair(j, [&](std::span<const uint8_t> m) { replayed += (replayed.empty() ? "" : " ") + hex(m); });
    EXPECT_EQ(replayed, c.replayed);
    EXPECT_EQ(repair.zonePortDiffered, c.zonePort);
    // What it replayed it now knows: the same journal again replays nothing.
    std::string again;
    r.repair(j, [&](std::span<const uint8_t> m) { again += hex(m); });
    EXPECT_EQ(again, "");
  }
}

namespace {

// A sender that has journaled and carried `groups`, one packet each (numbered from 0), and
// writes the journal of the next.
struct SenderRig {
  JournalSender sender;
  uint16_t seq = 0;
  void packet(const std::string& group) {
    std::vector<uint8_t> ignored;
    sender.writeJournal(seq, ignored);
    for (const auto& m : messages(group)) sender.carried(seq, m);
    ++seq;
  }
  std::string next() {
    std::vector<uint8_t> out;
    sender.writeJournal(seq++, out);
    return hex(out);
  }
};

}  // namespace

TEST(JournalSender, NoteOffsGoInChapterNsBitsAndAReleaseVelocityInChapterE) {
  SenderRig rig;
  rig.packet("90 3c 40 90 3e 40");
  rig.packet("80 3c 20 90 3e 00");
  // Note 60 and 62 ended (bits 4 and 6 of octet 7); the packet before ended them: B 0. 60's
  // release velocity 32 (V); 62's was a note-on of velocity 0, a note-off of velocity 64: none.
  EXPECT_EQ(rig.next(), "20 00 00 00 09 0c 00 77 0a 00 3c a0");
}

TEST(JournalSender, AllNotesOffAndASystemResetForgetWhatCameBefore) {
  SenderRig rig;
  rig.packet("90 00 7f b0 07 10");
  rig.packet("b0 7b 00");  // all notes off: the note is no longer N-active
  EXPECT_EQ(rig.next(), "20 00 00 00 08 40 01 87 10 7b 00");
  rig.packet("ff");
  EXPECT_EQ(rig.next(), "80 00 00");
}

TEST(JournalSender, CountsATurnsCommandsModulo64) {
  SenderRig rig;
  for (int i = 0; i < 65; ++i) rig.packet("b0 0d 41");
  EXPECT_EQ(rig.next(), "20 00 00 00 08 40 01 0d c1 0d 41");
}

// Without feedback the history never lags the last packet by more than 32767, so its 16-bit
// checkpoint names one packet.
TEST(JournalSender, TheHistoryIsAtMost32767PacketsLong) {
  SenderRig rig;
  rig.packet("b0 07 10");
  for (int i = 0; i < 40000; ++i) rig.packet("");
  const auto journal = rig.next();
  EXPECT_EQ(journal, "80 " + hex(std::vector<uint8_t>{uint8_t((40001 - 32767) >> 8), uint8_t(40001 - 32767)}))
      << "the controller's command fell out of the history";
}

TEST(JournalSender, TheZonePortPairsGoWithTheirCounts) {
  SenderRig rig;
  rig.packet("b0 0f 02 b0 2f 42");
  EXPECT_EQ(rig.next(), "20 00 00 00 0c 40 03 0f c1 0f 02 2f c1 2f 42");
}

// A meter (poly aftertouch) in Chapter A; a track name, whole, in the system journal's Chapter
// X, before the channel journal.
TEST(JournalSender, MetersAndNamesAreJournaled) {
  SenderRig rig;
  rig.packet("a0 00 15");
  rig.packet("f0 00 00 66 05 00 10 00 4b 69 63 6b f7");
  EXPECT_EQ(rig.next(), "60 00 00 04 0e 0b 00 00 66 05 00 10 00 4b 69 63 eb 80 06 01 80 80 15");
}

// Chapter X is kept within its bound: the history then starts after what it leaves out.
TEST(JournalSender, ChapterXKeepsWithinItsBound) {
  SenderRig rig;
  std::string name = "f0";
  for (int i = 0; i < 100; ++i) name += " 41";
  name += " f7";
  for (int i = 0; i < 8; ++i) rig.packet(name);
  std::vector<uint8_t> out;
  rig.sender.writeJournal(rig.seq, out);
  Journal j;
  ASSERT_TRUE(decode(out, j));
  ASSERT_TRUE(j.complete && j.system);
  const auto x = j.system->chapter(SystemChapter::X);
  EXPECT_LE(x.size(), JournalSender::kMaxSysexJournal);
  size_t at = 0, logs = 0;
  SysexLog log;
  while (at < x.size() && readSysexLog(x, at, log)) ++logs;
  EXPECT_EQ(logs, 5u) << "five of 101 bytes fit in 512";
  EXPECT_EQ(j.checkpoint, 3) << "the history starts at the oldest kept";
}
