#include "hui/hui_parser.h"

#include "core/hex.h"
#include "hui/hui_out.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> bytes(const std::string& text) {
  auto b = fromHex(text);
  EXPECT_TRUE(b) << text;
  return b.value_or(std::vector<uint8_t>{});
}

// Feeds each arrival in turn to one parser; returns every event in order.
std::vector<HUIIn> decode(HUIParser& p, const std::vector<std::string>& arrivals) {
  std::vector<HUIIn> got;
  HUIParser::Sink sink = [&](const HUIIn& e) { got.push_back(e); };
  for (const auto& a : arrivals) p.receive(bytes(a), sink);
  return got;
}

std::vector<HUIIn> decode(const std::vector<std::string>& arrivals) {
  HUIParser p;
  return decode(p, arrivals);
}

using H = HUIIn;

const std::string kSysex = "f0 00 00 66 05 00 ";
// "Mix 01 L R " and "Bus A     " as main-display characters.
const std::string kMix = "4d 69 78 20 30 31 20 4c 20 52";
const std::string kBus = "42 75 73 20 41 20 20 20 20 20";

struct InCase {
  const char* name;
  std::vector<std::string> arrivals;
  std::vector<HUIIn> want;
};

const InCase kIn[] = {
    {"fader halves", {"b0 02 55 b0 22 30"}, {H::fader(2, 683)}},
    {"fader low half alone after start", {"b0 22 30"}, {H::fader(2, 3)}},
    {"fader in running status", {"b0 02 55 22 30"}, {H::fader(2, 683)}},
    {"high half kept per strip", {"b0 02 55 b0 01 10 b0 21 00 b0 22 30"}, {H::fader(1, 128), H::fader(2, 683)}},
    {"channel is ignored", {"b5 07 7f 27 70"}, {H::fader(7, 1023)}},
    {"message split across arrivals", {"b0 02", "55 b0", "22", "30"}, {H::fader(2, 683)}},
    {"running status across arrivals", {"b0 02 55", "22 30"}, {H::fader(2, 683)}},
    {"led zone then port", {"b0 0c 03 b0 2c 42", "b0 2c 02"}, {H::led(3, 2, true), H::led(3, 2, false)}},
    {"led port is the low four bits", {"b0 2c 5f"}, {H::led(0, 15, true)}},
    {"ring", {"b0 10 01 1b 7f"}, {H::ring(0, 1), H::ring(11, 127)}},
    {"meter", {"a0 13 1c a0 05 0f"}, {H::meter(3, true, 12), H::meter(5, false, 15)}},
    {"ping", {"90 00 00"}, {H::ping()}},
    {"note with velocity is not a ping", {"90 00 7f 90 01 00"}, {}},
    {"other controllers ignored", {"b0 0d 10 b0 30 10 b0 1c 10 b0 0f 05"}, {}},
    {"data bytes without status skipped", {"22 30 55", "b0 22 30"}, {H::fader(2, 3)}},
    {"status byte cuts a message short", {"b0 02 b0 22 30"}, {H::fader(2, 3)}},
    {"program change takes one data byte", {"c0 05 b0 22 30"}, {H::fader(2, 3)}},
    {"pressure takes one data byte", {"d0 05 b0 22 30"}, {H::fader(2, 3)}},
    {"other statuses take two", {"e0 01 02 80 00 00"}, {}},
    {"running status survives a sysex", {"b0 02 55 " + kSysex + "13 f7 22 30"}, {H::fader(2, 683)}},
    {"strip name", {kSysex + "10 01 41 42 43 44 f7"}, {H::scribble(1, "ABCD")}},
    {"strip name split across arrivals", {kSysex + "10", "01 41 42 43 44 f7"}, {H::scribble(1, "ABCD")}},
    {"sysex split three ways with a fader after", {"f0 00", "00 66 05 00 10 01 41", "42 43 44 f7 b0 22 30"},
     {H::scribble(1, "ABCD"), H::fader(2, 3)}},
    {"unprintable characters become blanks", {kSysex + "10 02 48 69 00 09 f7"}, {H::scribble(2, "Hi  ")}},
    {"strip names in order, partial group ignored", {kSysex + "10 00 61 62 63 64 07 77 78 79 7a 03 41 f7"},
     {H::scribble(0, "abcd"), H::scribble(7, "wxyz")}},
    {"strip-name payload under one group", {kSysex + "10 01 41 42 43 f7"}, {}},
    {"main display, two zones in order", {kSysex + "12 00 " + kMix + " 01 " + kBus + " f7"},
     {H::mainDisplay(0, "Mix 01 L R"), H::mainDisplay(1, "Bus A     ")}},
    {"main-display payload under one group", {kSysex + "12 00 41 42 43 44 45 46 47 48 49 f7"}, {}},
    {"time code", {kSysex + "11 00 01 0a 7f f7"}, {H::timecode({{0, 0x00}, {1, 0x01}, {2, 0x0a}, {3, 0x7f}})}},
    {"foreign header", {"f0 00 00 66 06 00 10 01 41 42 43 44 f7 f0 7e 00 66 05 00 10 01 41 42 43 44 f7"}, {}},
    {"unknown command", {kSysex + "13 01 41 42 43 44 f7"}, {}},
    {"sysex under 8 bytes", {"f0 00 00 66 05 00 f7", "f0 f7"}, {}},
    {"unfinished sysex held", {kSysex + "10 01 41 42 43 44"}, {}},
};

TEST(HUIParser, DecodesArrivals) {
  for (const auto& c : kIn) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.arrivals), c.want);
  }
}

TEST(HUIParser, KeepsIncompleteMessageInPending) {
  HUIParser p;
  decode(p, {"b0 02 55 22"});
  EXPECT_EQ(hex(p.pending), "b0 22");
  EXPECT_EQ(p.running, 0xB0);
  EXPECT_EQ(p.faderHi[2], 0x55);
  decode(p, {"b0 0c 09 f0 00 00"});
  EXPECT_EQ(hex(p.pending), "f0 00 00");
  EXPECT_EQ(p.ledZone, 9);
}

// A stream of every kind of message; cut at every point into two arrivals it decodes the same,
// and any prefix alone yields only events of the whole, in order.
TEST(HUIParser, EveryCutDecodesTheSame) {
  std::string stream = "b0 02 55 22 30 b0 0c 03 b0 2c 42 a0 13 1c 90 00 00 " + kSysex +
                       "10 01 41 42 43 44 f7 b0 15 07 " + kSysex + "11 01 02 f7 " + kSysex + "12 00 " +
                       kMix + " f7 2c 02";
  auto whole = bytes(stream);
  auto want = decode({stream});
  ASSERT_EQ(want.size(), 9u);
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> a(whole.begin(), whole.begin() + cut), b(whole.begin() + cut, whole.end());
    HUIParser p;
    auto first = decode(p, {hex(a)});
    ASSERT_LE(first.size(), want.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), want.begin()));
    EXPECT_EQ(decode(p, {hex(b)}).size() + first.size(), want.size());
  }
}

TEST(HUIParser, ReadsAtMost256BytesOfAPacket) {
  std::vector<uint8_t> packet;
  for (int i = 0; i < 100; ++i) packet.insert(packet.end(), {0xB0, 0x22, 0x30});  // 300 bytes
  HUIParser p;
  int events = 0;
  p.receive(packet, [&](const HUIIn&) { ++events; });
  EXPECT_EQ(events, 85);  // 255 bytes of whole messages
  EXPECT_TRUE(p.pending.empty()) << hex(p.pending);
}

// A message cut by the bound is dropped: held, an unfinished sysex would take the next
// packet's name as its own end.
TEST(HUIParser, MessageCutAt256BytesLeavesTheNextPacketIntact) {
  std::string longName = kSysex + "10";
  for (int i = 0; i < 300; ++i) longName += " 41";
  const std::vector<std::string> cuts[] = {
      {longName + " f7", kSysex + "10 01 41 42 43 44 f7"},
      {"b0 02 55 " + longName + " f7", "b0 22 30"},
  };
  EXPECT_EQ(decode(cuts[0]), std::vector<HUIIn>{H::scribble(1, "ABCD")});
  EXPECT_EQ(decode(cuts[1]), std::vector<HUIIn>{H::fader(2, 683)});
}

// Pro Tools' packets carry 256 bytes at most; a sysex is fed to the parser that way. Returns
// how many times held bytes were dropped.
int feedSysex(HUIParser& p, size_t payload, bool close, int& events) {
  std::vector<uint8_t> msg = bytes(kSysex + "11");
  msg.resize(msg.size() + payload, 0x30);
  if (close) msg.push_back(0xF7);
  int drops = 0;
  auto sink = [&](const HUIIn&) { ++events; };
  for (size_t at = 0; at < msg.size(); at += 256)
    drops += p.receive(std::span(msg).subspan(at, std::min<size_t>(256, msg.size() - at)), sink);
  return drops;
}

TEST(HUIParser, HoldsSysexUpTo64KiB) {
  HUIParser p;
  int events = 0;
  // F0, 5 header bytes, the command and payload: exactly 65536 bytes held before the F7.
  EXPECT_EQ(feedSysex(p, HUIParser::kMaxPending - 7, true, events), 0);
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(p.pending.empty());
}

TEST(HUIParser, DropsSysexPastTheBoundAndSkipsItsRest) {
  HUIParser p;
  int events = 0;
  // One drop (one warning) however much more of the message follows.
  EXPECT_EQ(feedSysex(p, HUIParser::kMaxPending + 3000, false, events), 1);
  EXPECT_TRUE(p.pending.empty());
  // The rest of the dropped message, its F7, then ordinary traffic again.
  std::vector<HUIIn> got = decode(p, {"30 30", "30 f7 b0 22 30"});
  EXPECT_EQ(events, 0);
  EXPECT_EQ(got, std::vector<HUIIn>{H::fader(2, 3)});
  // A status byte also ends the skipping.
  EXPECT_EQ(feedSysex(p, HUIParser::kMaxPending, false, events), 1);
  EXPECT_EQ(decode(p, {"30 30 b0 02 01 b0 22 30"}), std::vector<HUIIn>{H::fader(2, 11)});
}

// What a port sends decodes back to the same position, for every value and channel.
TEST(HUIParser, FaderOutputDecodesToTheSameValue) {
  for (int channel = 0; channel < 8; ++channel) {
    HUIParser p;
    for (int v = 0; v <= 1023; ++v) {
      std::vector<HUIIn> got;
      p.receive(HUIOut::fader(channel, v), [&](const HUIIn& e) { got.push_back(e); });
      ASSERT_EQ(got, std::vector<HUIIn>{H::fader(channel, v)});
    }
  }
}

}  // namespace
