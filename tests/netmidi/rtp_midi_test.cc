#include "netmidi/rtp_midi.h"

#include "core/hex.h"
#include "netmidi/sysex_joiner.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<uint8_t> bytes(const std::string& text) {
  auto b = fromHex(text);
  EXPECT_TRUE(b) << text;
  return b.value_or(std::vector<uint8_t>{});
}

// A command as the tables write it: its delta time, a colon and its bytes.
std::string cmd(uint32_t delta, const char* text) { return std::to_string(delta) + ":" + hex(bytes(text)); }

std::vector<std::string> described(std::span<const MidiCommand> commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(std::to_string(c.delta) + ":" + hex(c.bytes));
  return out;
}

// RTP header: version 2, payload type 0x61, sequence 7, timestamp 100, SSRC 0a0b0c0d.
const std::string kHeader = "80 61 00 07 00 00 00 64 0a 0b 0c 0d ";

struct DecodeCase {
  const char* name;
  std::string wire;
  std::optional<std::vector<std::string>> want;  // nothing: rejected
  bool journal = false;
};

const std::vector<DecodeCase>& decodeCases() {
  static const std::vector<DecodeCase> cases = {
      {"short header", kHeader + "03 90 40 7f", {{cmd(0, "90 40 7f")}}},
      {"long header", kHeader + "80 07 90 40 7f 00 80 40 00", {{cmd(0, "90 40 7f"), cmd(0, "80 40 00")}}},
      {"Z: the first command has a delta time", kHeader + "24 05 90 40 7f", {{cmd(5, "90 40 7f")}}},
      {"delta times of 1 to 4 bytes",
       kHeader + "80 19 b0 07 10 01 b0 07 11 81 00 b0 07 12 81 80 00 b0 07 13 ff ff ff 7f b0 07 14",
       {{cmd(0, "b0 07 10"), cmd(1, "b0 07 11"), cmd(128, "b0 07 12"), cmd(16384, "b0 07 13"),
         cmd(0x0fffffff, "b0 07 14")}}},
      {"running status", kHeader + "06 b0 07 10 00 08 20", {{cmd(0, "b0 07 10"), cmd(0, "b0 08 20")}}},
      {"realtime keeps running status", kHeader + "08 b0 07 10 00 f8 00 08 20",
       {{cmd(0, "b0 07 10"), cmd(0, "f8"), cmd(0, "b0 08 20")}}},
      {"one data byte for C0 and D0", kHeader + "07 c0 05 00 06 00 d0 07",
       {{cmd(0, "c0 05"), cmd(0, "c0 06"), cmd(0, "d0 07")}}},
      {"system common lengths", kHeader + "0b f1 01 00 f2 01 02 00 f3 03 00 f6",
       {{cmd(0, "f1 01"), cmd(0, "f2 01 02"), cmd(0, "f3 03"), cmd(0, "f6")}}},
      {"undefined F5 up to its F7", kHeader + "06 f5 01 02 f7 00 f8", {{cmd(0, "f5 01 02 f7"), cmd(0, "f8")}}},
      {"journal skipped", kHeader + "43 90 40 7f 20 00 07 08 81 f1 00 00 ff", {{cmd(0, "90 40 7f")}}, true},
      {"bytes after the list ignored", kHeader + "03 90 40 7f 90", {{cmd(0, "90 40 7f")}}},
      {"empty list", kHeader + "00", {{}}},
      {"a last delta time without a command", kHeader + "04 90 40 7f 00", {{cmd(0, "90 40 7f")}}},
      {"whole sysex, then a status again", kHeader + "07 f0 7e f7 00 90 40 7f", {{cmd(0, "f0 7e f7"), cmd(0, "90 40 7f")}}},
      {"sysex first part", kHeader + "04 f0 01 02 f0", {{cmd(0, "f0 01 02 f0")}}},
      {"sysex middle part", kHeader + "03 f7 03 f0", {{cmd(0, "f7 03 f0")}}},
      {"sysex last part", kHeader + "03 f7 04 f7", {{cmd(0, "f7 04 f7")}}},
      {"sysex cancelled", kHeader + "07 f0 01 f4 00 f7 02 f4", {{cmd(0, "f0 01 f4"), cmd(0, "f7 02 f4")}}},
      {"realtime inside sysex comes first", kHeader + "05 f0 01 f8 02 f7", {{cmd(0, "f8"), cmd(0, "f0 01 02 f7")}}},
      {"marker bit not checked", "80 e1 00 07 00 00 00 64 0a 0b 0c 0d 03 90 40 7f", {{cmd(0, "90 40 7f")}}},
      {"CSRC skipped", "81 61 00 07 00 00 00 64 0a 0b 0c 0d de ad be ef 03 90 40 7f", {{cmd(0, "90 40 7f")}}},
      {"extension skipped", "90 61 00 07 00 00 00 64 0a 0b 0c 0d be de 00 01 01 02 03 04 03 90 40 7f",
       {{cmd(0, "90 40 7f")}}},
      {"version 1", "40 61 00 07 00 00 00 64 0a 0b 0c 0d 03 90 40 7f", std::nullopt},
      {"payload type 0x60", "80 60 00 07 00 00 00 64 0a 0b 0c 0d 03 90 40 7f", std::nullopt},
      {"no command section", kHeader, std::nullopt},
      {"LEN past the end", kHeader + "04 90 40 7f", std::nullopt},
      {"long LEN past the end", kHeader + "80 04 90 40 7f", std::nullopt},
      {"long LEN byte missing", kHeader + "80", std::nullopt},
      {"CSRC past the end", "8f 61 00 07 00 00 00 64 0a 0b 0c 0d 00", std::nullopt},
      {"command cut by LEN", kHeader + "02 90 40 7f", std::nullopt},
      {"running status does not carry over from an earlier datagram", kHeader + "02 08 20", std::nullopt},
      {"system common ends running status", kHeader + "08 b0 07 10 00 f6 00 08 20", std::nullopt},
      {"status byte where data is due", kHeader + "03 90 40 90", std::nullopt},
      {"delta time of 5 bytes", kHeader + "0b 90 40 7f 81 81 81 81 01 90 40 7f", std::nullopt},
      {"delta time cut", kHeader + "04 90 40 7f 81", std::nullopt},
      {"sysex without its end", kHeader + "03 f0 01 02", std::nullopt},
      {"status inside sysex", kHeader + "04 f0 01 90 f7", std::nullopt},
      {"undefined F4 without its F7", kHeader + "03 f4 01 02", std::nullopt},
  };
  return cases;
}

std::string hexAll(const std::vector<std::vector<uint8_t>>& datagrams) {
  std::string out;
  for (const auto& d : datagrams) out += (out.empty() ? "" : " | ") + hex(d);
  return out;
}

// The messages `datagrams` carry, joined, as one byte run; with the sequence numbers checked.
std::vector<uint8_t> receiveAll(const std::vector<std::vector<uint8_t>>& datagrams, uint16_t firstSeq,
                                size_t maxList) {
  SysexJoiner joiner;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    auto p = decodeRtpMidi(datagrams[i]);
    EXPECT_TRUE(p) << hex(datagrams[i]);
    if (!p) break;
    EXPECT_EQ(p->seq, static_cast<uint16_t>(firstSeq + i));
    size_t list = datagrams[i][12] & 0x80 ? datagrams[i].size() - 14 : datagrams[i].size() - 13;
    EXPECT_LE(list, maxList);
    for (const auto& c : p->commands())
      if (auto m = joiner.take(c.bytes)) out.insert(out.end(), m->begin(), m->end());
  }
  EXPECT_EQ(joiner.dropped(), 0u);
  return out;
}

}  // namespace

TEST(RtpMidi, DecodeTable) {
  for (const auto& c : decodeCases()) {
    SCOPED_TRACE(c.name);
    auto p = decodeRtpMidi(bytes(c.wire));
    ASSERT_EQ(p.has_value(), c.want.has_value());
    if (!p) continue;
    EXPECT_EQ(p->seq, 7);
    EXPECT_EQ(p->timestamp, 100u);
    EXPECT_EQ(p->ssrc, 0x0a0b0c0du);
    EXPECT_EQ(p->journal, c.journal);
    EXPECT_EQ(described(p->commands()), *c.want);
  }
}

TEST(RtpMidi, EveryCutIsRejectedOrDecodesAsTheWhole) {
  for (const auto& c : decodeCases()) {
    if (!c.want) continue;
    SCOPED_TRACE(c.name);
    auto wire = bytes(c.wire);
    auto whole = decodeRtpMidi(wire);
    for (size_t n = 0; n < wire.size(); ++n) {
      auto cut = decodeRtpMidi({wire.data(), n});
      if (cut) {
        EXPECT_EQ(cut, whole) << n;
      }
    }
  }
}

// A session decodes every datagram into the same packet and keeps packets it copies: the views
// must follow the bytes, whatever the packet held before.
TEST(RtpMidi, ReusedCopiedAndMovedPacketsKeepTheirCommands) {
  RtpMidiPacket reused;
  std::vector<std::pair<const DecodeCase*, RtpMidiPacket>> kept;  // growing, it moves every packet
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : decodeCases()) {
      SCOPED_TRACE(c.name);
      ASSERT_EQ(decodeRtpMidi(bytes(c.wire), reused), c.want.has_value());
      if (!c.want) continue;
      EXPECT_EQ(described(reused.commands()), *c.want);
      kept.emplace_back(&c, reused);
    }
  ASSERT_TRUE(decodeRtpMidi(bytes(kHeader + "03 90 40 7f"), reused));
  RtpMidiPacket moved = std::move(kept.front().second);
  kept.front().second = moved;
  for (const auto& [c, p] : kept) EXPECT_EQ(described(p.commands()), *c->want) << c->name;
}

TEST(RtpMidi, EncodeTable) {
  struct Case {
    const char* name;
    const char* group;
    std::string want;  // datagrams joined by " | "
  };
  const Case cases[] = {
      {"one message", "90 40 7f", kHeader + "03 90 40 7f"},
      {"a burst in one datagram, long header past 15", "b0 0f 02 b0 2f 42 b0 0f 02 b0 2f 02 90 00 7f",
       kHeader + "80 13 b0 0f 02 00 b0 2f 42 00 b0 0f 02 00 b0 2f 02 00 90 00 7f"},
      {"short header up to 15", "90 40 7f 90 41 7f 90 42 7f 90 43 7f",
       kHeader + "0f 90 40 7f 00 90 41 7f 00 90 42 7f 00 90 43 7f"},
      {"running status written out", "b0 07 10 08 20", kHeader + "07 b0 07 10 00 b0 08 20"},
      {"realtime and system common", "f8 f2 01 02 c0 05", kHeader + "08 f8 00 f2 01 02 00 c0 05"},
      {"whole sysex", "f0 7e 7f 06 01 f7", kHeader + "06 f0 7e 7f 06 01 f7"},
      {"stray data byte, lone F7 and F5 left out", "40 f7 01 f5 02 90 40 7f", kHeader + "03 90 40 7f"},
      {"message cut by a status left out", "90 40 b0 07 10", kHeader + "03 b0 07 10"},
      {"message cut by the end left out", "b0 07 10 90 40", kHeader + "03 b0 07 10"},
      {"sysex without F7 left out", "f0 01 02 90 40 7f", kHeader + "03 90 40 7f"},
      {"sysex interrupted by realtime left out", "f0 01 f8 02 f7 c0 05", kHeader + "04 f8 00 c0 05"},
      {"empty group", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t seq = 7;
    auto datagrams = encodeRtpMidi(seq, 100, 0x0a0b0c0d, bytes(c.group));
    EXPECT_EQ(hexAll(datagrams), c.want);
    EXPECT_EQ(seq, 7 + datagrams.size());
  }
}

// One encoder sends burst after burst: what it held before never leaks into a datagram.
TEST(RtpMidi, AReusedEncoderWritesWhatAFreshOneWrites) {
  std::vector<uint8_t> big{0xF0};
  big.resize(2500, 0x11);
  big.push_back(0xF7);
  const std::vector<std::vector<uint8_t>> groups = {big, bytes("90 40 7f"), bytes("b0 0f 02 b0 2f 42 b0 0f 02 b0 2f 02 90 00 7f"),
                                                    bytes(""), big, bytes("c0 05")};
  RtpMidiEncoder encoder;
  uint16_t seq = 0xfffe, freshSeq = 0xfffe;
  for (const auto& g : groups) {
    std::vector<std::vector<uint8_t>> got;
    for (auto d : encoder.encode(seq, 100, 0x0a0b0c0d, g, 200)) got.emplace_back(d.begin(), d.end());
    EXPECT_EQ(hexAll(got), hexAll(encodeRtpMidi(freshSeq, 100, 0x0a0b0c0d, g, 200)));
    EXPECT_EQ(seq, freshSeq);
  }
}

TEST(RtpMidi, SplitsOnlyBetweenMessagesPastTheBound) {
  uint16_t seq = 0xffff;
  auto datagrams = encodeRtpMidi(seq, 100, 0x0a0b0c0d, bytes("b0 00 01 b0 01 01 b0 02 01 b0 03 01 b0 04 01 b0 05 01"), 16);
  EXPECT_EQ(hexAll(datagrams),
            "80 61 ff ff 00 00 00 64 0a 0b 0c 0d 0f b0 00 01 00 b0 01 01 00 b0 02 01 00 b0 03 01 | "
            "80 61 00 00 00 00 00 64 0a 0b 0c 0d 07 b0 04 01 00 b0 05 01");
  EXPECT_EQ(seq, 1);
}

TEST(RtpMidi, LongSysexGoesAsSegmentsAndJoinsBack) {
  std::vector<uint8_t> group{0xF0};
  for (int i = 0; i < 2998; ++i) group.push_back(static_cast<uint8_t>(i % 128));
  group.push_back(0xF7);
  auto note = bytes("90 40 7f");
  group.insert(group.end(), note.begin(), note.end());
  uint16_t seq = 7;
  auto datagrams = encodeRtpMidi(seq, 100, 0x0a0b0c0d, group);
  ASSERT_EQ(datagrams.size(), 4u);
  const char* forms[][2] = {{"f0", "f0"}, {"f7", "f0"}, {"f7", "f0"}, {"f7", "f7"}};
  for (size_t i = 0; i < 4; ++i) {
    auto p = decodeRtpMidi(datagrams[i]);
    ASSERT_TRUE(p);
    const auto& segment = p->commands().front().bytes;
    EXPECT_EQ(hex({&segment.front(), 1}), forms[i][0]) << i;
    EXPECT_EQ(hex({&segment.back(), 1}), forms[i][1]) << i;
    EXPECT_EQ(p->commands().size(), i == 3 ? 2u : 1u) << "the note shares the last datagram";
  }
  EXPECT_EQ(receiveAll(datagrams, 7, kMaxListBytes), group);
}

// Any run of complete messages comes back whole and in order, whatever the bound.
TEST(RtpMidi, DecodingAndJoiningGivesBackTheGroup) {
  std::mt19937 random(6295);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> group;
    for (int m = pick(400); m > 0; --m) {
      switch (pick(4)) {
        case 0: {
          uint8_t status = static_cast<uint8_t>(0x80 + pick(0x70));
          group.push_back(status);
          for (int k = (status & 0xE0) == 0xC0 ? 1 : 2; k > 0; --k) group.push_back(static_cast<uint8_t>(pick(128)));
          break;
        }
        case 1:
          group.push_back(static_cast<uint8_t>(0xF8 + pick(8)));
          break;
        case 2:
          group.insert(group.end(), {0xF2, static_cast<uint8_t>(pick(128)), 0x01, 0xF6});
          break;
        default:
          group.push_back(0xF0);
          for (int k = pick(pick(10) == 0 ? 5000 : 40); k > 0; --k) group.push_back(static_cast<uint8_t>(pick(128)));
          group.push_back(0xF7);
      }
    }
    size_t bound = std::array<size_t, 4>{16, 17, 100, kMaxListBytes}[round % 4];
    uint16_t seq = static_cast<uint16_t>(random());
    uint16_t first = seq;
    auto datagrams = encodeRtpMidi(seq, 100, 0x0a0b0c0d, group, bound);
    ASSERT_EQ(receiveAll(datagrams, first, bound), group) << "round " << round;
  }
}

// The journal's bytes are handed on as they came, padding (P) taken off; without J, none.
TEST(RtpMidi, HandsOnTheJournalsBytes) {
  struct Case {
    const char* name;
    std::string wire;
    std::string journal;
  };
  const Case cases[] = {
      {"J", kHeader + "43 90 40 7f 20 00 07 08 81 f1 00 00 ff", "20 00 07 08 81 f1 00 00 ff"},
      {"J with an empty list", kHeader + "40 80 00 07", "80 00 07"},
      {"J, long header", "80 61 00 07 00 00 00 64 0a 0b 0c 0d c0 03 90 40 7f 80 00 07", "80 00 07"},
      {"padding taken off", "a0 61 00 07 00 00 00 64 0a 0b 0c 0d 43 90 40 7f 80 00 07 00 00 03", "80 00 07"},
      {"a padding count past the journal is no padding", "a0 61 00 07 00 00 00 64 0a 0b 0c 0d 43 90 40 7f 80 09",
       "80 09"},
      {"no J: what follows the list is not a journal", kHeader + "03 90 40 7f 80 00 07", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = decodeRtpMidi(bytes(c.wire));
    ASSERT_TRUE(p);
    EXPECT_EQ(hex(p->journalBytes()), c.journal);
    RtpMidiPacket copy = *p;
    EXPECT_EQ(hex(copy.journalBytes()), c.journal);
  }
}

namespace {

// A journaler that writes "80 <seq>" and notes what it is told, in order.
class Notes final : public RtpMidiJournaler {
 public:
  std::vector<std::string> told;
  void writeJournal(uint16_t seq, std::vector<uint8_t>& out) override {
    told.push_back("journal " + std::to_string(seq));
    out.insert(out.end(), {0x80, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)});
  }
  void carried(uint16_t seq, std::span<const uint8_t> message) override {
    told.push_back(std::to_string(seq) + ": " + hex(message));
  }
};

}  // namespace

// Each datagram's journal is written once its list is complete, before the datagram's messages
// are told: a journal covers the packets before its own.
TEST(RtpMidi, AJournalerGivesEachDatagramItsJournal) {
  RtpMidiEncoder encoder;
  Notes notes;
  uint16_t seq = 7;
  std::vector<std::string> got;
  for (auto d :
       encoder.encode(seq, 100, 0x0a0b0c0d, bytes("b0 00 01 b0 01 01 b0 02 01 b0 03 01 b0 04 01 b0 05 01"), 16, &notes))
    got.push_back(hex(d));
  EXPECT_EQ(got, (std::vector<std::string>{kHeader + "4f b0 00 01 00 b0 01 01 00 b0 02 01 00 b0 03 01 80 00 07",
                                           "80 61 00 08 00 00 00 64 0a 0b 0c 0d 47 b0 04 01 00 b0 05 01 80 00 08"}));
  EXPECT_EQ(notes.told, (std::vector<std::string>{"journal 7", "7: b0 00 01", "7: b0 01 01", "7: b0 02 01",
                                                  "7: b0 03 01", "journal 8", "8: b0 04 01", "8: b0 05 01"}));
  EXPECT_EQ(seq, 9);
  const auto only = encoder.encodeJournalOnly(seq, 100, 0x0a0b0c0d, notes);
  EXPECT_EQ(hex(only), "80 61 00 09 00 00 00 64 0a 0b 0c 0d 40 80 00 09");
  EXPECT_EQ(notes.told.back(), "journal 9");
  EXPECT_EQ(seq, 10);
  auto p = decodeRtpMidi(only);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->journal);
  EXPECT_TRUE(p->commands().empty());
  EXPECT_EQ(hex(p->journalBytes()), "80 00 09");
}

// RFC 6295 Figure 6: one system exclusive command in two and three segments, and in as many as
// it can take; each segmentation joins back into the same command.
TEST(RtpMidi, TheRfcsExampleSegmentationsJoinBack) {
  const std::vector<std::vector<std::string>> segmentations = {
      {"f0 01 02 03 04 f0", "f7 05 06 07 08 f7"},
      {"f0 01 f0", "f7 02 03 04 05 06 07 08 f7"},
      {"f0 01 02 f0", "f7 03 04 f0", "f7 05 06 07 08 f7"},
      {"f0 01 f0", "f7 02 f0", "f7 03 f0", "f7 04 f0", "f7 05 f0", "f7 06 f0", "f7 07 f0", "f7 08 f0", "f7 f7"},
  };
  for (const auto& segments : segmentations) {
    SysexJoiner joiner;
    std::vector<std::string> whole;
    uint16_t seq = 1;
    for (const auto& segment : segments) {
      const auto list = bytes(segment);
      std::vector<uint8_t> wire = bytes("80 61 00 00 00 00 00 00 0a 0b 0c 0d");
      wire[3] = static_cast<uint8_t>(seq++);
      wire.push_back(static_cast<uint8_t>(list.size()));
      wire.insert(wire.end(), list.begin(), list.end());
      auto p = decodeRtpMidi(wire);
      ASSERT_TRUE(p) << segment;
      for (const auto& c : p->commands())
        if (auto m = joiner.take(c.bytes)) whole.push_back(hex(*m));
    }
    EXPECT_EQ(whole, (std::vector<std::string>{"f0 01 02 03 04 05 06 07 08 f7"}));
    EXPECT_EQ(joiner.dropped(), 0u);
  }
}
