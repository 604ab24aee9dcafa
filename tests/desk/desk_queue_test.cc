// The unit's queue of messages for the desk: the newest message per target, bounded room for
// the rest; and the frames the outbox builds from it while the desk is slower than the host.

#include "desk/desk_queue.h"

#include "core/hex.h"
#include "desk/desk_outbox.h"
#include "desk/digi_enc.h"
#include "selftest/loop_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const char* text) { return *fromHex(text); }

Bytes meter(uint8_t family, uint8_t strip, bool right, uint8_t level) {
  return {0xF0, 0x13, family, DigiEnc::kMeterKind, uint8_t(strip | (right ? 0x20 : 0)), 0x00, level, 0xF7};
}

// Takes everything waiting, oldest first.
std::vector<std::string> drain(DeskQueue& q) {
  std::vector<std::string> out;
  for (; !q.empty(); q.pop()) out.push_back(hex(q.front()));
  return out;
}

// A unit online on the in-memory wire, its outbox, and the frames it takes.
struct Link {
  Link() {
    wire.record = true;
    unit.state = UnitState::online;
    unit.iface = std::string(LoopTransport::kInterface);
    unit.mac = {0x00, 0xA0, 0x7E, 0x00, 0x00, 0x01};
  }

  // Data frames written since the last call.
  std::vector<DigiFrame> frames() {
    std::vector<DigiFrame> out;
    for (auto& s : wire.sent)
      if (s.frame.cmd == FrameCmd::data) out.push_back(s.frame);
    wire.sent.clear();
    return out;
  }

  // Acknowledges each frame in flight until nothing more leaves; the bodies, in order.
  std::vector<std::string> acknowledgeAll() {
    std::vector<std::string> bodies;
    for (int guard = 0; unit.inFlightCounter() && guard < 100; ++guard) {
      outbox.acknowledged(unit, *unit.inFlightCounter());
      for (const auto& f : frames()) bodies.push_back(hex(f.body));
    }
    return bodies;
  }

  LoopTransport wire;
  DeskOutbox outbox{wire, [] { return DeskUnit::Time{}; }};
  DeskUnit unit;
};

struct StreamCase {
  const char* name;
  std::vector<Bytes> stream;           // sent one message at a time while a frame is in flight
  std::vector<std::string> wantFrames;  // the bodies that follow its acknowledgement
};

std::vector<Bytes> meterStream(int levels) {
  std::vector<Bytes> out;
  for (int level = 0; level < levels; ++level) {
    out.push_back(meter(0, 3, false, uint8_t(level % 0x80)));
    out.push_back(meter(0, 3, true, uint8_t((level * 3) % 0x80)));
  }
  return out;
}

std::vector<Bytes> distinctLEDs(int n) {
  std::vector<Bytes> out;
  for (int i = 0; i < n; ++i) out.push_back({0x90, uint8_t(i), 0x40});
  return out;
}

std::string ledBodies(int from, int to) {
  std::string out;
  char one[16];
  for (int i = from; i < to; ++i) {
    std::snprintf(one, sizeof one, "%s90 %02x 40", out.empty() ? "" : " ", i);
    out += one;
  }
  return out;
}

const StreamCase kStreams[] = {
    {"an LED switched on and off again and again leaves once, as it ended",
     {bytes("90 10 40"), bytes("90 10 00"), bytes("90 10 40"), bytes("90 10 00")},
     {"90 10 00"}},
    {"each button and zone is its own LED; a rewrite keeps the first one's place",
     {bytes("90 10 40"), bytes("90 11 40"), bytes("90 10 41"), bytes("90 10 00")},
     {"90 10 00 90 11 40 90 10 41"}},
    {"a streaming meter leaves once per side, with its newest level",
     meterStream(500),
     {"f0 13 00 10 03 00 73 f7 f0 13 00 10 23 00 59 f7"}},
    {"scribble displays and the counter rewritten: the newest text per address",
     {DigiEnc::scribble(0, 0, "Kick", 4), DigiEnc::scribble(0, 32, "Snare", 8), DigiEnc::scribble(0, 0, "Bass", 4),
      DigiEnc::counter(0, 9, std::vector<uint8_t>{0x30}, 0), DigiEnc::counter(0, 9, std::vector<uint8_t>{0x6D}, 0)},
     {"f0 13 00 40 00 00 42 61 73 73 f7 f0 13 00 40 20 00 53 6e 61 72 65 20 20 20 f7 "
      "f0 13 00 30 09 00 00 00 00 00 00 00 00 6d f7"}},
    {"a ring's first LED rides in its address byte: same ring, newest mask",
     {DigiEnc::ring(0, 3, 1), DigiEnc::ring(0, 3, 2)},
     {"f0 13 00 00 03 40 00 f7"}},
    {"the same meter of the other family is another target",
     {meter(0, 1, false, 5), meter(1, 1, false, 6), meter(0, 1, false, 7)},
     {"f0 13 00 10 01 00 07 f7 f0 13 01 10 01 00 06 f7"}},
    {"mixed: faders first, each target once in its first place, the rest in order",
     {DigiEnc::fader(2, 100), bytes("90 01 40"), bytes("f0 01 02 03 f7"), meter(0, 0, false, 1), bytes("90 01 00"),
      DigiEnc::fader(2, 200), meter(0, 0, false, 9), bytes("f0 01 02 03 f7")},
     {"b0 02 19 22 00 90 01 00 f0 01 02 03 f7 f0 13 00 10 00 00 09 f7 f0 01 02 03 f7"}},
    {"two keepalives due while a frame is in flight: one leaves, alone", {bytes("00"), bytes("00")}, {"00"}},
    {"more targets than a frame holds spill into the next, in order",
     distinctLEDs(60),
     {ledBodies(0, 48), ledBodies(48, 60)}},
};

TEST(DeskQueueFrames, StreamsWhileTheDeskIsBusy) {
  for (const auto& c : kStreams) {
    SCOPED_TRACE(c.name);
    Link link;
    link.outbox.add(link.unit, {bytes("90 7f 7f")});  // holds the line while the stream waits
    link.outbox.flush(link.unit);
    ASSERT_EQ(link.frames().size(), 1u);
    for (const auto& m : c.stream) link.outbox.add(link.unit, {m});
    EXPECT_TRUE(link.frames().empty()) << "one frame in flight";
    EXPECT_EQ(link.acknowledgeAll(), c.wantFrames);
    EXPECT_EQ(link.unit.dropped(), 0u);
  }
}

// Pro Tools streams meters for all 32 strips for a long while and the desk never takes one:
// the queue holds one message per meter, each with its newest level, and drops nothing.
TEST(DeskQueue, EndlessMeterStreamStaysOneMessagePerMeter) {
  DeskQueue q;
  size_t peak = 0;
  for (int round = 0; round < 2000; ++round)
    for (uint8_t strip = 0; strip < 32; ++strip)
      for (bool right : {false, true}) {
        ASSERT_TRUE(q.push(meter(0, strip, right, uint8_t((round + strip) % 0x80))));
        peak = std::max(peak, q.size());
      }
  EXPECT_EQ(peak, 64u);
  EXPECT_EQ(q.dropped(), 0u);
  const auto left = drain(q);
  ASSERT_EQ(left.size(), 64u);
  EXPECT_EQ(left[0], hex(meter(0, 0, false, 1999 % 0x80)));
  EXPECT_EQ(left[63], hex(meter(0, 31, true, (1999 + 31) % 0x80)));
}

// Messages of no known target: kMaxOthers wait, the ones after are dropped and counted, and
// room comes back as the desk takes them. Messages with a target still find room.
TEST(DeskQueue, OthersOverflowIsCountedAndTargetsStillFit) {
  DeskQueue q;
  auto other = [](int i) { return Bytes{0xF0, 0x01, uint8_t(i >> 7), uint8_t(i & 0x7F), 0xF7}; };
  const int kMax = int(DeskQueue::kMaxOthers);
  for (int i = 0; i < kMax; ++i) ASSERT_TRUE(q.push(other(i)));
  for (int i = kMax; i < kMax + 5; ++i) EXPECT_FALSE(q.push(other(i)));
  EXPECT_EQ(q.dropped(), 5u);
  EXPECT_TRUE(q.push(bytes("90 01 40"))) << "an LED is not one of the others";
  EXPECT_EQ(q.size(), size_t(kMax) + 1);

  EXPECT_EQ(hex(q.front()), hex(other(0)));
  q.pop();
  EXPECT_TRUE(q.push(other(1000))) << "room again";
  EXPECT_FALSE(q.push(other(1001)));
  EXPECT_EQ(q.dropped(), 6u);

  const auto left = drain(q);
  ASSERT_EQ(left.size(), size_t(kMax) + 1);
  EXPECT_EQ(left[0], hex(other(1)));
  EXPECT_EQ(left[size_t(kMax) - 2], hex(other(kMax - 1)));
  EXPECT_EQ(left[size_t(kMax) - 1], "90 01 40");
  EXPECT_EQ(left[size_t(kMax)], hex(other(1000)));

  q.clear();
  EXPECT_EQ(q.dropped(), 6u) << "the count is for the run, not the session";
}

// The ring against a plain list that does the same thing slowly, through growth and wrap-round:
// pushes of a few targets and others, and pops, in a fixed pseudo-random order.
TEST(DeskQueue, BehavesLikeAListWithReplacementThroughGrowthAndWrap) {
  struct Waiting {
    std::optional<int> target;
    Bytes bytes;
  };
  std::vector<Waiting> model;
  DeskQueue q;
  std::mt19937 random(7);
  for (int step = 0; step < 20000; ++step) {
    const unsigned roll = random() % 10;
    if (roll < 3 && !model.empty()) {
      ASSERT_EQ(hex(q.front()), hex(model.front().bytes)) << "step " << step;
      q.pop();
      model.erase(model.begin());
      continue;
    }
    const uint8_t value = uint8_t(random() % 0x80);
    if (roll < 7) {
      const int target = int(random() % 40);
      Bytes m{0x90, uint8_t(target), uint8_t(value & 0x40)};
      auto same = std::find_if(model.begin(), model.end(), [&](const Waiting& w) { return w.target == target; });
      if (same != model.end())
        same->bytes = m;
      else
        model.push_back({target, m});
      ASSERT_TRUE(q.push(m));
    } else {
      Bytes m{0xF0, 0x01, value, 0xF7};
      const bool room = std::count_if(model.begin(), model.end(), [](const Waiting& w) { return !w.target; }) <
                        long(DeskQueue::kMaxOthers);
      if (room) model.push_back({std::nullopt, m});
      ASSERT_EQ(q.push(m), room);
    }
    ASSERT_EQ(q.size(), model.size()) << "step " << step;
  }
  std::vector<std::string> want;
  for (const auto& w : model) want.push_back(hex(w.bytes));
  EXPECT_EQ(drain(q), want);
}

}  // namespace
