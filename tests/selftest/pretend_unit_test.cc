// The pretend unit every pretend desk is built on, driven frame by frame with a clock the test
// steps: what it answers is checked on the wire bytes' fields, as the host would read them.

#include "selftest/pretend_unit.h"

#include "core/hex.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

constexpr Mac kHost{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr Mac kOther{0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
constexpr Mac kUnit{0x00, 0xA0, 0x7E, 0x00, 0x00, 0x01};

// Both counters get the same value, so one helper serves frames where the unit reads the send
// counter (data) and those where it reads the acknowledged one (ack). `n` must match the number of
// messages in `body`, because nothing here counts them.
DigiFrame fromHost(uint8_t cmd, uint32_t counter = 0, const char* body = "", uint8_t n = 0) {
  DigiFrame f;
  f.src = kHost;
  f.dst = kUnit;
  f.cmd = cmd;
  f.sendCounter = counter;
  f.ackCounter = counter;
  f.body = fromHex(body).value();
  f.numCommands = n;
  return f;
}

// The callbacks capture `this`, so a copied or moved Wired would still write into the old object;
// each test keeps its own in place.
struct Wired {
  Wired() {
    unit.nowFn = [this] { return now; };
    unit.onSend = [this](const DigiFrame& f) {
      // Through the codec, as the host would read it.
      sent.push_back(*DigiFrame::decode(f.encode()));
    };
    unit.onMessage = [this](const DigiMsg& m, uint32_t counter) {
      messages.push_back(std::to_string(counter) + " " + hex(messageBytes(m)));
    };
    unit.onSession = [this](const Mac& host) { sessions.push_back(host); };
    unit.onGaveUp = [this](uint32_t counter) { gaveUp.push_back(counter); };
  }
  // Empties the list, so each call returns only the frames sent since the last one.
  std::vector<DigiFrame> take() { return std::exchange(sent, {}); }
  // The wake carries counter 9, so data frames from 10 on are new to the unit. The replies to the
  // wake are dropped to keep them out of a test's frame counts.
  void inSession() {
    unit.receive(fromHost(FrameCmd::wake, 9));
    sent.clear();
  }

  PretendUnit unit{kUnit, "FADERPAK", "2.1"};
  PretendUnit::Clock::time_point now{};
  std::vector<DigiFrame> sent;
  std::vector<std::string> messages;
  std::vector<Mac> sessions;
  std::vector<uint32_t> gaveUp;
};

}  // namespace

TEST(PretendUnit, AnnouncesIsWokenAndAnnouncesItsSession) {
  Wired w;
  w.unit.announce();
  w.unit.receive(fromHost(FrameCmd::wake, 7));
  w.unit.receive(fromHost(FrameCmd::wake, 8));  // the same host again: no new session
  auto wire = w.take();
  // The broadcast announcement, then an acknowledgement and an in-session announcement for wake 7,
  // then the acknowledgement of wake 8 and one more frame that is only counted.
  ASSERT_EQ(wire.size(), 5u);
  EXPECT_EQ(wire[0].dst, kBroadcast);
  EXPECT_EQ(wire[0].cmd, 0xE0);
  EXPECT_EQ(Announce::parse(wire[0]), (Announce{{}, "2.1", "FADERPAK", false}));
  EXPECT_EQ(wire[1].cmd, 0xA0);
  EXPECT_EQ(wire[1].dst, kHost);
  EXPECT_EQ(wire[1].ackCounter, 7u);
  EXPECT_EQ(wire[2].cmd, 0xE1);
  EXPECT_EQ(Announce::parse(wire[2]), (Announce{kHost, "2.1", "FADERPAK", true}));
  EXPECT_EQ(wire[3].ackCounter, 8u);
  EXPECT_EQ(w.sessions, std::vector<Mac>{kHost});
}

TEST(PretendUnit, IgnoresFramesForOthersAndWakesWhileTakenByAnotherComputer) {
  Wired w;
  DigiFrame elsewhere = fromHost(FrameCmd::wake);
  elsewhere.dst = kOther;
  EXPECT_FALSE(w.unit.receive(elsewhere));
  EXPECT_TRUE(w.take().empty());

  // While another computer holds the unit, a wake gets a single frame back: no acknowledgement,
  // just an announcement naming the holder.
  w.unit.take(kOther);
  w.unit.receive(fromHost(FrameCmd::wake, 3));
  auto wire = w.take();
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(Announce::parse(wire[0]), (Announce{kOther, "2.1", "FADERPAK", true}));
  EXPECT_FALSE(w.unit.host);
  w.unit.leave();
  EXPECT_EQ(w.take().at(0).cmd, 0xE0);
}

// Host counters count messages; a frame starting before the next one expected is a copy.
TEST(PretendUnit, AcknowledgesEveryDataFrameAndDeliversEachMessageOnce) {
  Wired w;
  w.inSession();
  // Running status: 23 10 reuses the B0, so this body holds two messages, numbered 10 and 11, and
  // the next new frame starts at 12.
  w.unit.receive(fromHost(FrameCmd::data, 10, "b0 03 40 23 10", 2));
  DigiFrame resent = fromHost(FrameCmd::data, 10, "b0 03 40 23 10", 2);
  resent.retry = 1;
  w.unit.receive(resent);
  w.unit.receive(fromHost(FrameCmd::data, 12, "90 08 43", 1));
  auto wire = w.take();
  ASSERT_EQ(wire.size(), 3u);
  // The resent frame is acknowledged again with 10, although its messages are not delivered twice.
  for (size_t i = 0; i < wire.size(); ++i) {
    EXPECT_EQ(wire[i].cmd, 0xA0);
    EXPECT_EQ(wire[i].ackCounter, i < 2 ? 10u : 12u);
  }
  EXPECT_EQ(w.messages, (std::vector<std::string>{"10 b0 03 40", "11 b0 23 10", "12 90 08 43"}));
  EXPECT_EQ(w.unit.copies, 1u);
  // 64 * 8 + 1 = 513: seven coarse bits above three fine ones.
  EXPECT_EQ(w.unit.fader[3], 0x40 << 3 | 0x1);  // coarse 0x40, fine 0x10 >> 4
  // -1 marks a fader that no message has moved yet.
  EXPECT_EQ(w.unit.fader[4], -1);
}

TEST(PretendUnit, SendsUnderStopAndWaitInFramesOfAtMost48Messages) {
  Wired w;
  // Out of session, send() still accepts messages and queues them.
  for (uint8_t i = 0; i < 50; ++i) ASSERT_TRUE(w.unit.send({0x90, i, 0x40}));
  EXPECT_TRUE(w.take().empty()) << "nothing goes out of session";
  EXPECT_FALSE(w.unit.send(std::vector<uint8_t>(PretendUnit::kMaxBody + 1, 0x01)));

  w.inSession();
  w.unit.tick(w.now);
  auto first = w.take();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].dst, kHost);
  EXPECT_EQ(first[0].sendCounter, 0u);
  EXPECT_EQ(first[0].numCommands, 48);
  // 48 messages of three bytes each.
  EXPECT_EQ(first[0].body.size(), 144u);

  w.unit.receive(fromHost(FrameCmd::ack, 5));  // not ours: nothing is released
  EXPECT_TRUE(w.take().empty());
  // An acknowledgement repeats the frame's starting counter, so 0 releases all 48 messages and
  // lets the next frame go without a tick.
  w.unit.receive(fromHost(FrameCmd::ack, 0));
  auto second = w.take();
  ASSERT_EQ(second.size(), 1u);
  // The counter advances by messages, not frames: 0 + 48. The two left over are i = 48 and 49,
  // hence 30 and 31 in the body.
  EXPECT_EQ(second[0].sendCounter, 48u);
  EXPECT_EQ(hex(second[0].body), "90 30 40 90 31 40");
}

TEST(PretendUnit, ResendsEvery100msWithRetryAndGivesUpAfterFive) {
  Wired w;
  w.inSession();
  ASSERT_TRUE(w.unit.send({0x90, 0x10, 0x5C}));
  ASSERT_EQ(w.take().size(), 1u);
  // Exactly 100 ms is still too early; the 101 ms steps below each pass the limit.
  w.now += 100ms;
  w.unit.tick(w.now);
  EXPECT_TRUE(w.take().empty()) << "not before the resend time has passed";
  for (uint16_t retry = 1; retry <= 5; ++retry) {
    w.now += 101ms;
    w.unit.tick(w.now);
    auto wire = w.take();
    ASSERT_EQ(wire.size(), 1u) << retry;
    EXPECT_EQ(wire[0].retry, retry);
    EXPECT_EQ(wire[0].sendCounter, 0u);
  }
  // After the first sending and five resends, the next expiry sends nothing, reports the frame's
  // counter and frees the line.
  w.now += 101ms;
  w.unit.tick(w.now);
  EXPECT_TRUE(w.take().empty());
  EXPECT_EQ(w.gaveUp, std::vector<uint32_t>{0});
  EXPECT_FALSE(w.unit.inFlight());
}

TEST(PretendUnit, RestartForgetsSessionCountersAndMotors) {
  Wired w;
  w.inSession();
  // Moves fader 5 to 0x10 << 3 = 128, so the -1 checked below can only come from the restart.
  w.unit.receive(fromHost(FrameCmd::data, 20, "b0 05 10 25 00", 2));
  ASSERT_TRUE(w.unit.send({0x90, 0x10, 0x5C}));
  w.unit.restart();
  auto wire = w.take();
  ASSERT_FALSE(wire.empty());
  // Frames from before the restart are in the list too, so only the last one is the new
  // announcement.
  EXPECT_EQ(wire.back().cmd, 0xE0);
  EXPECT_EQ(w.unit.sendCounter, 0u);
  EXPECT_EQ(w.unit.fader[5], -1);
  EXPECT_EQ(w.unit.queued(), 0u);
  // Host counters start afresh: an older counter is new again.
  w.unit.receive(fromHost(FrameCmd::data, 3, "90 08 43", 1));
  EXPECT_EQ(w.messages.back(), "3 90 08 43");
}
