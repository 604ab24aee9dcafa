#include "netmidi/recovery_journal.h"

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

std::string hex2(unsigned v) {
  char s[8];
  std::snprintf(s, sizeof s, "%02x", v);
  return s;
}

// A journal as the tables write it: "checkpoint 7 S | system … | ch0 S C[07=10 27=20] | …",
// "incomplete" last when the walk ended early. Logs: controllers "07=10" (value tool), "0d#03"
// (count), "40^01" (toggle); notes "00:7f" (y: play it), "off 3c"; extras "00#7f" (count),
// "03v40" (release velocity); pressure "00=15" (x: before an all-notes-off); "!" after an
// element whose S bit is 0. Chapters the receiver does not read show their bytes in braces.
std::string describe(const Journal& j) {
  std::string out = "checkpoint " + std::to_string(j.checkpoint) + (j.s ? " S" : "") + (j.h ? " H" : "");
  const char* statuses[] = {"unfinished", "cancelled", "dropped-f7", "finished"};
  if (j.system) {
    const SystemJournal& sj = *j.system;
    out += " | system";
    if (sj.s) out += " S";
    const char* names = "DVQF";
    for (size_t c = 0; c < 4; ++c)
      if (sj.has(static_cast<SystemChapter>(c)))
        out += std::string(" ") + names[c] + "{" + hex(sj.chapter(static_cast<SystemChapter>(c))) + "}";
    if (sj.has(SystemChapter::X)) {
      out += " X[";
      const auto x = sj.chapter(SystemChapter::X);
      size_t at = 0;
      SysexLog log;
      bool firstLog = true;
      while (at < x.size() && readSysexLog(x, at, log)) {
        if (!firstLog) out += ", ";
        firstLog = false;
        out += statuses[static_cast<int>(log.status)];
        if (log.tcount) out += " tcount=" + std::to_string(*log.tcount);
        if (log.count) out += " count=" + std::to_string(*log.count);
        if (log.first) out += " first=" + std::to_string(*log.first);
        if (log.hasData) {
          std::vector<uint8_t> data;
          for (uint8_t b : log.data) data.push_back(b & 0x7F);
          out += " data=" + hex(data);
        }
        if (log.list) out += " list";
        if (!log.s) out += "!";
      }
      out += "]";
    }
  }
  for (const auto& cj : j.channelJournals()) {
    out += " | ch" + std::to_string(cj.channel) + (cj.s ? " S" : "") + (cj.h ? " H" : "");
    const char* names = "PCMWNETA";
    for (size_t c = 0; c < kChapters; ++c) {
      const auto chapter = static_cast<Chapter>(c);
      if (!cj.has(chapter)) continue;
      const auto b = cj.chapter(chapter);
      std::string logs;
      auto add = [&](const std::string& text) { logs += (logs.empty() ? "" : " ") + text; };
      switch (chapter) {
        case Chapter::C:
          for (size_t i = 0; i < controllerLogCount(b); ++i) {
            auto l = controllerLog(b, i);
            const char* tool = l.tool == Tool::value ? "=" : l.tool == Tool::count ? "#" : "^";
            add(hex2(l.number) + tool + hex2(l.value) + (l.s ? "" : "!"));
          }
          out += std::string(" C") + (b[0] & 0x80 ? "" : "!") + "[" + logs + "]";
          break;
        case Chapter::N: {
          auto n = noteChapter(b);
          for (size_t i = 0; i < n.logCount(); ++i) {
            auto l = n.log(i);
            add(hex2(l.note) + ":" + hex2(l.velocity) + (l.y ? "y" : "") + (l.s ? "" : "!"));
          }
          for (unsigned note = 0; note < 128; ++note)
            if (n.off(static_cast<uint8_t>(note))) add("off " + hex2(note));
          out += std::string(" N") + (n.b ? "" : "!") + "[" + logs + "]";
          break;
        }
        case Chapter::E:
          for (size_t i = 0; i < noteExtraLogCount(b); ++i) {
            auto l = noteExtraLog(b, i);
            add(hex2(l.note) + (l.v ? "v" : "#") + hex2(l.value) + (l.s ? "" : "!"));
          }
          out += std::string(" E") + (b[0] & 0x80 ? "" : "!") + "[" + logs + "]";
          break;
        case Chapter::A:
          for (size_t i = 0; i < pressureLogCount(b); ++i) {
            auto l = pressureLog(b, i);
            add(hex2(l.note) + "=" + hex2(l.pressure) + (l.x ? "x" : "") + (l.s ? "" : "!"));
          }
          out += std::string(" A") + (b[0] & 0x80 ? "" : "!") + "[" + logs + "]";
          break;
        default:
          out += std::string(" ") + names[c] + "{" + hex(b) + "}";
      }
    }
  }
  if (!j.complete) out += " | incomplete";
  return out;
}

std::string decoded(const std::vector<uint8_t>& wire) {
  Journal j;
  if (!decode(wire, j)) return "nothing";
  return describe(j);
}

struct Case {
  const char* name;
  std::string wire;
  std::string want;
};

// Every case's chapter bytes are worked out in the comments of the builders below (EncodeTable),
// which write the same journals.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"an empty journal: the header alone", "80 00 07", "checkpoint 7 S"},
      {"Chapter C, the value tool", "a0 00 07 80 08 40 81 87 10 a7 20", "checkpoint 7 S | ch0 S C[07=10 27=20]"},
      {"S bits 0 for a command of the packet before, up to the header", "20 00 07 00 08 40 01 07 10 a7 20",
       "checkpoint 7 | ch0 C![07=10! 27=20]"},
      {"the count and toggle tools", "a0 00 07 80 0a 40 82 8d c3 8d 05 c0 81",
       "checkpoint 7 S | ch0 S C[0d#03 0d=05 40^01]"},
      {"two channel journals, channels 1 and 16", "a1 00 07 80 06 40 80 87 10 f8 06 40 80 87 11",
       "checkpoint 7 S | ch0 S C[07=10] | ch15 S C[07=11]"},
      {"Chapter N: a note-on log and a note-off bit", "a0 00 07 80 08 08 81 77 80 ff 08",
       "checkpoint 7 S | ch0 S N[00:7fy off 3c]"},
      {"Chapter N without note-off bits (LOW 15, HIGH 1)", "a0 00 07 80 07 08 81 f1 80 ff",
       "checkpoint 7 S | ch0 S N[00:7fy]"},
      {"Chapter N's bits only: B 0 for a note-off of the packet before", "20 00 07 00 06 08 00 00 80",
       "checkpoint 7 | ch0 N![off 00]"},
      {"Chapter E after Chapter N: a count and a release velocity", "a0 00 07 80 0c 0c 81 f1 80 ff 81 80 7f 83 c0",
       "checkpoint 7 S | ch0 S N[00:7fy] E[00#7f 03v40]"},
      {"Chapter A", "a0 00 07 80 08 01 81 80 15 81 87", "checkpoint 7 S | ch0 S A[00=15 01=07x]"},
      {"walked past chapters P, M, W and T to Chapter A", "a0 00 07 80 11 f3 85 00 00 80 87 10 80 02 80 40 85 80 80 15",
       "checkpoint 7 S | ch0 S P{85 00 00} C[07=10] M{80 02} W{80 40} T{85} A[00=15]"},
      {"a system journal walked past D, V, Q and F to Chapter X",
       "c0 00 07 fc 19 c0 82 83 d0 00 18 c0 01 02 03 04 8b 00 00 66 05 00 10 00 4b 69 63 eb",
       "checkpoint 7 S | system S D{c0 82} V{83} Q{d0 00 18} F{c0 01 02 03 04} X[finished data=00 00 66 05 00 10 00 "
       "4b 69 63 6b]"},
      // Figure B.5.2's FIRST forms, one to four bytes, and TCOUNT and COUNT.
      {"Chapter X: TCOUNT, COUNT, and FIRST of one to four bytes",
       "40 00 07 04 17 78 01 02 05 11 22 b3 9b 81 48 81 93 81 80 00 91 ff ff ff 7f 01",
       "checkpoint 7 | system X[unfinished tcount=1 count=2 first=5 data=11 22 33!, finished first=200 data=01, "
       "finished first=16384, cancelled first=268435455, cancelled!]"},
      {"a system journal and then a channel journal", "e0 00 07 84 05 8b 01 82 80 06 40 80 87 10",
       "checkpoint 7 S | system S X[finished data=01 02] | ch0 S C[07=10]"},
      {"bytes a channel journal's LENGTH holds past its chapters are skipped",
       "a1 00 07 80 08 40 80 87 10 de ad 88 06 40 80 87 11", "checkpoint 7 S | ch0 S C[07=10] | ch1 S C[07=11]"},
      {"enhanced Chapter C (H) is read as it stands", "b0 00 07 84 06 40 80 87 10",
       "checkpoint 7 S H | ch0 S H C[07=10]"},
      {"the checkpoint's 16 bits", "80 ff fe", "checkpoint 65534 S"},
      // The walk ends without a fault at what it cannot read; what came before stays read.
      {"Chapter N with LOW above HIGH ends the walk after Chapter C",
       "a1 00 07 80 08 48 80 87 10 80 31 88 06 40 80 87 11", "checkpoint 7 S | ch0 S C[07=10] | incomplete"},
      {"Chapter M's LENGTH shorter than its header ends the walk", "a0 00 07 80 08 60 80 87 10 80 01",
       "checkpoint 7 S | ch0 S C[07=10] | incomplete"},
      {"a channel journal's LENGTH past the end", "a0 00 07 80 20 40 80 87 10", "checkpoint 7 S | incomplete"},
      {"a channel journal's LENGTH shorter than its chapters", "a0 00 07 80 05 40 80 87 10",
       "checkpoint 7 S | ch0 S | incomplete"},
      {"a channel journal's LENGTH shorter than its header", "a0 00 07 80 02 40", "checkpoint 7 S | incomplete"},
      {"a channel journal announced and missing", "a1 00 07 80 06 40 80 87 10",
       "checkpoint 7 S | ch0 S C[07=10] | incomplete"},
      {"Chapter X cut inside its DATA", "c0 00 07 84 05 8b 11 22", "checkpoint 7 S | system S | incomplete"},
      {"Chapter X with a FIRST of five bytes", "c0 00 07 84 08 90 ff ff ff ff 00",
       "checkpoint 7 S | system S | incomplete"},
      {"a system journal's LENGTH shorter than its header", "c0 00 07 80 01", "checkpoint 7 S | incomplete"},
      {"Chapter D's F4 log past the system journal", "c0 00 07 c0 06 88 00 09 01",
       "checkpoint 7 S | system S | incomplete"},
      {"no journal header", "80 00", "nothing"},
  };
  return table;
}

}  // namespace

TEST(RecoveryJournal, DecodeTable) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decoded(bytes(c.wire)), c.want);
  }
}

// A cut anywhere is read up to the cut, never past it: what it gives is what the whole gives,
// less what the cut took away, and it says so.
TEST(RecoveryJournal, EveryTruncationEndsTheWalkAtTheCut) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto wire = bytes(c.wire);
    Journal whole;
    if (!decode(wire, whole)) continue;
    for (size_t n = 0; n < wire.size(); ++n) {
      SCOPED_TRACE(n);
      // A copy of its own, so reading past the cut would read past the allocation (ASan).
      const std::vector<uint8_t> cut(wire.begin(), wire.begin() + static_cast<ptrdiff_t>(n));
      Journal j;
      if (!decode(cut, j)) {
        EXPECT_LT(n, kHeaderBytes);
        continue;
      }
      EXPECT_LE(j.size, n);
      EXPECT_EQ(j.checkpoint, whole.checkpoint);
      if (whole.complete && whole.size > n) {
        EXPECT_FALSE(j.complete);
      }
      ASSERT_LE(j.channelCount, whole.channelCount);
      for (size_t i = 0; i < j.channelCount; ++i) {
        const auto& got = j.channels[i];
        const auto& all = whole.channels[i];
        EXPECT_EQ(got.channel, all.channel);
        for (size_t k = 0; k < kChapters; ++k) {
          if (!got.has(static_cast<Chapter>(k))) continue;
          EXPECT_TRUE(all.has(static_cast<Chapter>(k)));
          EXPECT_TRUE(std::ranges::equal(got.chapters[k], all.chapters[k]));
        }
      }
      if (j.system) {
        ASSERT_TRUE(whole.system);
        for (size_t k = 0; k < kSystemChapters; ++k) {
          if (j.system->has(static_cast<SystemChapter>(k))) {
            EXPECT_TRUE(std::ranges::equal(j.system->chapters[k], whole.system->chapters[k]));
          }
        }
      }
    }
  }
}

namespace {

// The journal `j` written again from what decode() read: the same containers, S and H bits, the
// chapters' bytes as they were.
std::vector<uint8_t> rewritten(const Journal& j) {
  std::vector<uint8_t> out;
  Writer w(out);
  w.begin(j.checkpoint, j.h);
  if (j.system) {
    w.beginSystem();
    for (size_t c = 0; c < kSystemChapters; ++c)
      if (j.system->has(static_cast<SystemChapter>(c)))
        w.systemChapter(static_cast<SystemChapter>(c), j.system->chapters[c]);
    w.endSystem(j.system->s);
  }
  for (const auto& cj : j.channelJournals()) {
    w.beginChannel(cj.channel, cj.h);
    for (size_t c = 0; c < kChapters; ++c)
      if (cj.has(static_cast<Chapter>(c))) w.chapter(static_cast<Chapter>(c), cj.chapters[c]);
    w.endChannel(cj.s);
  }
  w.finish(j.s);
  return out;
}

}  // namespace

TEST(RecoveryJournal, WhatIsReadIsWrittenBackTheSame) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto wire = bytes(c.wire);
    Journal j;
    if (!decode(wire, j) || !j.complete) continue;
    const auto again = rewritten(j);
    EXPECT_EQ(decoded(again), c.want);
    // Byte for byte, but for the bytes a LENGTH held past its chapters.
    if (std::string(c.name).find("skipped") == std::string::npos) {
      EXPECT_EQ(hex(again), hex(wire));
    }
  }
}

TEST(RecoveryJournal, EncodeTable) {
  struct EncodeCase {
    const char* name;
    std::function<void(Writer&)> write;
    std::string want;
  };
  const EncodeCase table[] = {
      {"an empty journal", [](Writer& w) { w.begin(7); }, "80 00 07"},
      // C: header S LEN = 81, logs 87 10 (S, 0x07, value 0x10) and a7 20; LENGTH 3 + 5 = 8.
      {"Chapter C, the value tool",
       [](Writer& w) {
         w.begin(7);
         w.beginChannel(0);
         const ControllerLog logs[] = {{true, 0x07, Tool::value, 0x10}, {true, 0x27, Tool::value, 0x20}};
         w.chapterC(logs);
         w.endChannel();
       },
       "a0 00 07 80 08 40 81 87 10 a7 20"},
      {"a log of the packet before: S 0 in the chapter, the channel journal and the header",
       [](Writer& w) {
         w.begin(7);
         w.beginChannel(0);
         const ControllerLog logs[] = {{false, 0x07, Tool::value, 0x10}, {true, 0x27, Tool::value, 0x20}};
         w.chapterC(logs);
         w.endChannel();
       },
       "20 00 07 00 08 40 01 07 10 a7 20"},
      // Count tool: A and T set, ALT 3 (c3); toggle: A alone, ALT 1 (81).
      {"the count and toggle tools",
       [](Writer& w) {
         w.begin(7);
         w.beginChannel(0);
         const ControllerLog logs[] = {
             {true, 0x0D, Tool::count, 3}, {true, 0x0D, Tool::value, 5}, {true, 0x40, Tool::toggle, 1}};
         w.chapterC(logs);
         w.endChannel();
       },
       "a0 00 07 80 0a 40 82 8d c3 8d 05 c0 81"},
      // TOTCHAN 1; channel 15 is CHAN 1111: f8.
      {"two channel journals",
       [](Writer& w) {
         w.begin(7);
         const ControllerLog a[] = {{true, 0x07, Tool::value, 0x10}};
         const ControllerLog b[] = {{true, 0x07, Tool::value, 0x11}};
         w.beginChannel(0);
         w.chapterC(a);
         w.endChannel();
         w.beginChannel(15);
         w.chapterC(b);
         w.endChannel();
       },
       "a1 00 07 80 06 40 80 87 10 f8 06 40 80 87 11"},
      // N: B LEN = 81; note 60 is bit 4 of octet 7, so LOW = HIGH = 7 (77) and its byte 08; the
      // log 80 ff is note 0, Y, velocity 127.
      {"Chapter N: the fewest note-off bytes",
       [](Writer& w) {
         w.begin(7);
         w.beginChannel(0);
         const NoteLog logs[] = {{true, 0, true, 0x7F}};
         const uint8_t off[] = {60};
         w.chapterN(true, logs, off);
         w.endChannel();
       },
       "a0 00 07 80 08 08 81 77 80 ff 08"},
      {"Chapter N without note-off bits",
       [](Writer& w) {
         w.begin(7);
         w.beginChannel(0);
         const NoteLog logs[] = {{true, 0, true, 0x7F}};
         w.chapterN(true, logs, {});
         w.endChannel();
       },
       "a0 00 07 80 07 08 81 f1 80 ff"},
      {"Chapter N's B bit 0 makes the channel journal's and the header's 0",
       [](Writer& w) {
         w.begin(7);
         w.beginChannel(0);
         const uint8_t off[] = {0};
         w.chapterN(false, {}, off);
         w.endChannel();
       },
       "20 00 07 00 06 08 00 00 80"},
      {"Chapter E",
       [](Writer& w) {
         w.begin(7);
         w.beginChannel(0);
         const NoteLog logs[] = {{true, 0, true, 0x7F}};
         w.chapterN(true, logs, {});
         const NoteExtraLog extras[] = {{true, 0, false, 127}, {true, 3, true, 0x40}};
         w.chapterE(extras);
         w.endChannel();
       },
       "a0 00 07 80 0c 0c 81 f1 80 ff 81 80 7f 83 c0"},
      {"Chapter A",
       [](Writer& w) {
         w.begin(7);
         w.beginChannel(0);
         const PressureLog logs[] = {{true, 0, false, 0x15}, {true, 1, true, 0x07}};
         w.chapterA(logs);
         w.endChannel();
       },
       "a0 00 07 80 08 01 81 80 15 81 87"},
      // The system journal's LENGTH 2 + 2 + 1 + 3 + 5 + 12 = 25; D V Q F X all set: fc.
      {"a system journal, Chapter X from its log",
       [](Writer& w) {
         w.begin(7);
         w.beginSystem();
         const auto d = bytes("c0 82"), v = bytes("83"), q = bytes("d0 00 18"), f = bytes("c0 01 02 03 04");
         w.systemChapter(SystemChapter::D, d);
         w.systemChapter(SystemChapter::V, v);
         w.systemChapter(SystemChapter::Q, q);
         w.systemChapter(SystemChapter::F, f);
         const auto data = bytes("00 00 66 05 00 10 00 4b 69 63 6b");
         SysexLog log;
         log.data = data;
         log.hasData = true;
         const SysexLog logs[] = {log};
         w.chapterX(logs);
         w.endSystem();
       },
       "c0 00 07 fc 19 c0 82 83 d0 00 18 c0 01 02 03 04 8b 00 00 66 05 00 10 00 4b 69 63 eb"},
      {"Chapter X: FIRST in the fewest bytes",
       [](Writer& w) {
         w.begin(7);
         w.beginSystem();
         const auto d1 = bytes("11 22 33"), d2 = bytes("01");
         SysexLog a;
         a.tcount = 1;
         a.count = 2;
         a.first = 5;
         a.data = d1;
         a.hasData = true;
         a.status = SysexStatus::unfinished;
         SysexLog b;
         b.first = 200;
         b.data = d2;
         b.hasData = true;
         SysexLog c;
         c.first = 16384;
         SysexLog d;
         d.first = 0x0FFFFFFF;
         d.status = SysexStatus::cancelled;
         SysexLog e;
         e.s = false;
         e.status = SysexStatus::cancelled;
         const SysexLog logs[] = {a, b, c, d, e};
         w.chapterX(logs);
         w.endSystem();
       },
       // The last log's S 0 makes the first's, the chapter's, 0.
       "40 00 07 04 17 78 01 02 05 11 22 b3 9b 81 48 81 93 81 80 00 91 ff ff ff 7f 01"},
      {"chapters given whole, in TOC order",
       [](Writer& w) {
         w.begin(7);
         w.beginChannel(0);
         const auto p = bytes("85 00 00"), m = bytes("80 02"), wheel = bytes("80 40"), t = bytes("85");
         w.chapter(Chapter::P, p);
         const ControllerLog logs[] = {{true, 0x07, Tool::value, 0x10}};
         w.chapterC(logs);
         w.chapter(Chapter::M, m);
         w.chapter(Chapter::W, wheel);
         w.chapter(Chapter::T, t);
         const PressureLog pressure[] = {{true, 0, false, 0x15}};
         w.chapterA(pressure);
         w.endChannel();
       },
       "a0 00 07 80 11 f3 85 00 00 80 87 10 80 02 80 40 85 80 80 15"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out = bytes("ee");  // the writer appends
    Writer w(out);
    c.write(w);
    w.finish();
    EXPECT_EQ(hex(std::span(out).subspan(1)), c.want);
    EXPECT_EQ(out[0], 0xee);
  }
}

// LEN 127 codes 127 logs, and 128 when LOW is 15 and HIGH 0 (RFC 6295 A.6.1).
TEST(RecoveryJournal, ChapterNOf127And128Logs) {
  for (size_t count : {127u, 128u}) {
    SCOPED_TRACE(count);
    std::vector<NoteLog> logs;
    for (size_t n = 0; n < count; ++n) logs.push_back({true, static_cast<uint8_t>(n), false, 0x40});
    std::vector<uint8_t> out;
    Writer w(out);
    w.begin(7);
    w.beginChannel(0);
    w.chapterN(true, logs, {});
    w.endChannel();
    w.finish();
    ASSERT_GE(out.size(), 8u);
    EXPECT_EQ(out[6], 0xFF) << "B and LEN 127";
    EXPECT_EQ(out[7], count == 128 ? 0xF0 : 0xF1);
    Journal j;
    ASSERT_TRUE(decode(out, j));
    ASSERT_TRUE(j.complete);
    const auto n = noteChapter(j.channels[0].chapter(Chapter::N));
    EXPECT_EQ(n.logCount(), count);
    EXPECT_EQ(n.log(count - 1).note, count - 1);
  }
}

TEST(RecoveryJournal, AWriterReusesItsVectorAndAppends) {
  std::vector<uint8_t> out;
  out.reserve(64);
  const auto* room = out.data();
  for (int round = 0; round < 3; ++round) {
    out.clear();
    Writer w(out);
    w.begin(static_cast<uint16_t>(round));
    w.beginChannel(0);
    const ControllerLog logs[] = {{true, 0x07, Tool::value, 0x10}};
    w.chapterC(logs);
    w.endChannel();
    w.finish();
    EXPECT_EQ(out.data(), room);
    EXPECT_EQ(decoded(out), "checkpoint " + std::to_string(round) + " S | ch0 S C[07=10]");
  }
}
