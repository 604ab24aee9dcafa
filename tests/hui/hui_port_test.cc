/*
 * Runs HUI ports over an in-memory MIDI backend, so both directions can be checked byte for byte
 * without a MIDI system. The output tests call a port's operations and compare the bytes recorded
 * for its source; the input tests inject packets at a destination and watch the events and replies
 * that come out. Creation is tested through the bank, which makes the client and the endpoints or
 * reports which step failed. MemoryMidi is declared before the bank in each test, so it outlives
 * the ports built on it.
 */
#include "hui/hui_port.h"

#include "core/hex.h"
#include "core/log.h"
#include "tests/support/memory_midi.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Text that fromHex refuses becomes an empty packet without a failure here, so a mistyped literal
// shows only in the expectations that follow.
std::vector<uint8_t> bytes(const char* text) { return fromHex(text).value_or(std::vector<uint8_t>{}); }

struct OutCase {
  const char* name;
  std::function<void(HUIPort&)> op;
  const char* want;  // "" = nothing sent
};

// Fader positions have ten bits: the top seven go out first, the low three in the upper bits of
// the second value. So 683 = 85 * 8 + 3 gives 55, then 3 << 4 = 30. Relative moves carry at most
// 63 steps, with 40 added for upward ones: 100 up becomes 3f + 40 = 7f. INT32_MIN has its own case
// because its magnitude does not fit in an int32_t.
const OutCase kOut[] = {
    {"fader top", [](HUIPort& p) { p.fader(3, 1023); }, "b0 03 7f b0 23 70"},
    {"fader clamped high", [](HUIPort& p) { p.fader(0, 2000); }, "b0 00 7f b0 20 70"},
    {"fader clamped low", [](HUIPort& p) { p.fader(0, -5); }, "b0 00 00 b0 20 00"},
    {"fader halves", [](HUIPort& p) { p.fader(2, 683); }, "b0 02 55 b0 22 30"},
    {"touch down", [](HUIPort& p) { p.touch(5, true); }, "b0 0f 05 b0 2f 40"},
    {"touch up", [](HUIPort& p) { p.touch(5, false); }, "b0 0f 05 b0 2f 00"},
    {"switch down", [](HUIPort& p) { p.switchPress(0x0E, 3, true); }, "b0 0f 0e b0 2f 43"},
    {"switch up", [](HUIPort& p) { p.switchPress(0x1D, 0x3F, false); }, "b0 0f 1d b0 2f 3f"},
    {"switch zone not a data byte", [](HUIPort& p) { p.switchPress(0x80, 1, true); }, ""},
    {"switch port past 3F", [](HUIPort& p) { p.switchPress(1, 0x40, true); }, ""},
    {"switch negative port", [](HUIPort& p) { p.switchPress(1, -1, true); }, ""},
    {"vpot up one", [](HUIPort& p) { p.vpot(2, 1); }, "b0 42 41"},
    {"vpot down one", [](HUIPort& p) { p.vpot(2, -1); }, "b0 42 01"},
    {"vpot down capped", [](HUIPort& p) { p.vpot(2, -100); }, "b0 42 3f"},
    {"vpot up capped", [](HUIPort& p) { p.vpot(2, 100); }, "b0 42 7f"},
    {"vpot largest negative", [](HUIPort& p) { p.vpot(0, INT32_MIN); }, "b0 40 3f"},
    {"vpot zero sends nothing", [](HUIPort& p) { p.vpot(2, 0); }, ""},
    {"jog up capped", [](HUIPort& p) { p.jog(70); }, "b0 0d 7f"},
    {"jog down", [](HUIPort& p) { p.jog(-3); }, "b0 0d 03"},
    {"jog zero sends nothing", [](HUIPort& p) { p.jog(0); }, ""},
};

TEST(HUIPort, SendsEachOperationAsOneGroup) {
  MemoryMidi midi;
  auto bank = HUIBank::create(midi, 4);
  ASSERT_TRUE(bank) << bank.error().description();
  for (const auto& c : kOut) {
    SCOPED_TRACE(c.name);
    c.op(bank->port(1));
    // One bank serves all cases, so the groups are counted before takeSent() clears the record for
    // the next case.
    auto groups = midi.groups(1);
    EXPECT_EQ(groups.size(), *c.want ? 1u : 0u);
    EXPECT_EQ(hex(midi.takeSent(1)), c.want);
  }
  // Port 1 did all the sending; bytes on another port would mean the endpoints are mixed up.
  for (int i : {0, 2, 3}) EXPECT_TRUE(midi.sent(i).empty()) << i;
  // The refusals above were logged; let the lines out before the process ends, as the log's
  // file closes at exit whether or not its queue is done.
  Log::flush();
}

TEST(HUIBank, MakesClientAndFourNamedPorts) {
  MemoryMidi midi;
  auto bank = HUIBank::create(midi, 4);
  ASSERT_TRUE(bank) << bank.error().description();
  std::vector<std::string> names = {"Vantlow 1", "Vantlow 2", "Vantlow 3", "Vantlow 4"};
  EXPECT_EQ(midi.clients(), std::vector<std::string>{"Vantlow"});
  EXPECT_EQ(midi.sources(), names);
  EXPECT_EQ(midi.destinations(), names);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(bank->port(i).index, i);
    EXPECT_EQ(bank->port(i).name, names[size_t(i)]);
  }
}

TEST(HUIBank, ReportsTheFirstFailure) {
  struct Case {
    const char* name;
    MemoryMidi::Failures fail;
    const char* want;
  };
  const Case cases[] = {
      {"client", {.client = "no server", .source = {}, .destination = {}}, "MIDI client: no server"},
      {"source", {.client = {}, .source = "port table full", .destination = {}}, "MIDI source: port table full"},
      {"destination",
       {.client = {}, .source = {}, .destination = "port table full"},
       "MIDI destination: port table full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryMidi midi;
    // Set before create(), which is where the client and endpoints are made.
    midi.fail(c.fail);
    auto bank = HUIBank::create(midi, 4);
    ASSERT_FALSE(bank);
    EXPECT_EQ(bank.error().description(), c.want);
    EXPECT_EQ(HUIError::domain, "HUI");
    // Nothing half-made is left behind.
    EXPECT_TRUE(midi.sources().empty());
    EXPECT_TRUE(midi.destinations().empty());
  }
}

TEST(HUIPort, AnswersPingOnItsOwnPortBeforeTheEvent) {
  MemoryMidi midi;
  auto bank = HUIBank::create(midi, 4);
  ASSERT_TRUE(bank);
  HUIPort& port = bank->port(2);
  // min() marks a port that has had no ping. It needs separate treatment, as subtracting it from a
  // positive time would overflow the duration.
  EXPECT_EQ(port.lastPing(), HUIPort::Clock::time_point::min());
  EXPECT_FALSE(port.connected());

  std::vector<std::string> seen;  // each event with what had been sent when it came
  // Reads the sent bytes inside the callback, so the recorded string proves the reply went out
  // before the event was handed on.
  port.setOnEvent([&](const HUIIn& e) { seen.push_back(describe(e) + " after " + hex(midi.sent(2))); });
  auto before = HUIPort::Clock::now();
  ASSERT_TRUE(midi.inject(2, bytes("90 00 00")));
  auto after = HUIPort::Clock::now();

  EXPECT_EQ(seen, std::vector<std::string>{"ping after 90 00 7f"});
  EXPECT_GE(port.lastPing(), before);
  EXPECT_LE(port.lastPing(), after);
  EXPECT_TRUE(port.connected(after));
  // The fresh period excludes its end: exactly kPingFresh after the ping, the port no longer
  // counts as connected.
  EXPECT_FALSE(port.connected(port.lastPing() + HUIPort::kPingFresh));
  for (int i : {0, 1, 3}) {
    EXPECT_TRUE(midi.sent(i).empty()) << i;
    EXPECT_EQ(bank->port(i).lastPing(), HUIPort::Clock::time_point::min()) << i;
  }
}

TEST(HUIPort, WithoutReceiverStillAnswersAndKeepsState) {
  MemoryMidi midi;
  auto bank = HUIBank::create(midi, 1);
  ASSERT_TRUE(bank);
  midi.inject(0, bytes("b0 02 55 90 00 00"));
  EXPECT_EQ(hex(midi.takeSent(0)), "90 00 7f");
  EXPECT_TRUE(bank->port(0).connected());

  std::vector<HUIIn> got;
  bank->port(0).setOnEvent([&](const HUIIn& e) { got.push_back(e); });
  midi.inject(0, bytes("b0 22 30"));  // the high half came before the receiver was set
  // 55 kept from the first packet gives 85 * 8, and 30 adds 3, making 683. Had the port dropped
  // it, the result would be 3.
  EXPECT_EQ(got, std::vector<HUIIn>{HUIIn::fader(2, 683)});
}

TEST(HUIPort, EventsComeInArrivalOrderPerPort) {
  MemoryMidi midi;
  auto bank = HUIBank::create(midi, 2);
  ASSERT_TRUE(bank);
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i)
    bank->port(i).setOnEvent([&got, i](const HUIIn& e) { got.push_back(std::to_string(i) + " " + describe(e)); });
  // Leaves port 0 holding a high half for strip 1 and an unfinished sysex while port 1 receives
  // its own message.
  midi.inject(0, bytes("b0 01 10 f0 00 00 66 05 00 10 00 41"));
  midi.inject(1, bytes("b0 21 70"));  // port 1 has its own high halves and its own pending
  midi.inject(0, bytes("42 43 44 f7 b0 21 00 a0 00 05"));
  // Port 1 has no high half, so 70 alone gives 7; sharing port 0's 10 would give 16 * 8 + 7 = 135.
  // Port 0's name comes second because its sysex ends only in the third packet.
  EXPECT_EQ(got, (std::vector<std::string>{"1 fader(1, 7)", "0 scribble(0, \"ABCD\")", "0 fader(1, 128)",
                                           "0 meter(0, left, 5)"}));
}

}  // namespace
