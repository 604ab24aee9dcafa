// The session manager against a scripted desk over an in-memory transport, with a clock the
// test steps by hand. receive() and tick() are driven directly on the test's thread.

#include "desk/desk.h"

#include "core/hex.h"
#include "core/log.h"
#include "desk/digi_enc.h"
#include "selftest/loop_transport.h"
#include "tests/support/logged_lines.h"
#include "tests/support/turkish_locale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Time = Desk::Time;

constexpr Mac kHost{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr Mac kHostOtherPort{0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
constexpr Mac kForeign{0x02, 0x99, 0x99, 0x99, 0x99, 0x99};
constexpr Mac kMain{0x00, 0xA0, 0x7E, 0x00, 0x00, 0x01};
constexpr Mac kPack1{0x00, 0xA0, 0x7E, 0x00, 0x00, 0x02};
constexpr Mac kPack2{0x00, 0xA0, 0x7E, 0x00, 0x00, 0x03};

using Sent = LoopTransport::Sent;

// A wire that records what the session writes, on a host with "en0" and "en1".
void recordTwoPorts(LoopTransport& wire) {
  wire.interfaces = {{"en0", kHost}, {"en1", kHostOtherPort}};
  wire.record = true;
}

// Desk frames as a unit sends them.
DigiFrame fromUnit(const Mac& unit, uint8_t cmd, const Mac& dst = kHost) {
  DigiFrame f;
  f.src = unit;
  f.dst = dst;
  f.cmd = cmd;
  return f;
}

DigiFrame announcement(const Mac& unit, const std::string& name, bool inSession, const Mac& host) {
  return Announce{host, "1.2.3", name, inSession}.encode(unit);
}

DigiFrame ackFrom(const Mac& unit, uint32_t counter) {
  DigiFrame f = fromUnit(unit, FrameCmd::ack);
  f.ackCounter = counter;
  return f;
}

DigiFrame dataFrom(const Mac& unit, uint32_t counter, uint16_t retry, const char* body) {
  DigiFrame f = fromUnit(unit, FrameCmd::data);
  f.sendCounter = counter;
  f.retry = retry;
  f.body = *fromHex(body);
  f.numCommands = 1;
  return f;
}

class DeskSession : public ::testing::Test {
 protected:
  void SetUp() override {
    recordTwoPorts(transport);
    make({});
  }
  void TearDown() override { EXPECT_EQ(transport.malformed, 0u) << "frames that do not decode"; }

  void make(Config config, bool listenOnly = false) {
    Desk::Options options;
    options.listenOnly = listenOnly;
    options.nowFn = [this] { return now; };
    options.isOurs = [](const Mac& m) { return m == kHost || m == kHostOtherPort; };
    desk = Desk::create(transport, std::move(config), std::move(options));
    desk->onMessage = [this](DeskUnit& u, const DigiMsg& m) { messages.emplace_back(u.mac, m); };
    desk->onOnline = [this](DeskUnit& u) { events.push_back("online " + u.label()); };
    desk->onOffline = [this](DeskUnit& u) { events.push_back("offline " + u.label()); };
    desk->onUnitsChanged = [this] { ++unitsChanged; };
  }

  void receive(const DigiFrame& f, const std::string& iface = "en0") { desk->receive(f, iface); }

  // Ticks every 10 ms for `span`, as the timer would.
  void run(std::chrono::milliseconds span) {
    for (auto end = now + span; now < end;) {
      now += 10ms;
      desk->tick();
    }
  }

  // Takes what the host has written so far.
  std::vector<Sent> take() {
    std::vector<Sent> out(transport.sent.begin(), transport.sent.end());
    transport.sent.clear();
    return out;
  }

  std::vector<Sent> takeTo(const Mac& unit, uint8_t cmd) {
    std::vector<Sent> out;
    for (auto& s : take())
      if (s.frame.dst == unit && s.frame.cmd == cmd) out.push_back(s);
    return out;
  }

  DeskUnit& unit(const Mac& mac) {
    for (auto& u : desk->units())
      if (u->mac == mac) return *u;
    throw std::runtime_error("no unit " + macString(mac));
  }

  // The whole session start as a unit does it: e0, (host e2), a0, e1 naming the host.
  void bringOnline(const Mac& mac, const std::string& name, const std::string& iface = "en0") {
    receive(announcement(mac, name, false, {}), iface);
    auto wakes = takeTo(mac, FrameCmd::wake);
    ASSERT_EQ(wakes.size(), 1u) << name;
    EXPECT_EQ(wakes[0].iface, iface);
    receive(ackFrom(mac, wakes[0].frame.sendCounter), iface);
    receive(announcement(mac, name, true, iface == "en0" ? kHost : kHostOtherPort), iface);
    ASSERT_EQ(unit(mac).state, UnitState::online) << name;
  }

  // The unit's data frames on the wire since the last take.
  std::vector<DigiFrame> dataTo(const Mac& mac) {
    std::vector<DigiFrame> out;
    for (auto& s : takeTo(mac, FrameCmd::data)) out.push_back(s.frame);
    return out;
  }

  Time now = Time(1000h);
  LoopTransport transport;
  std::shared_ptr<Desk> desk;
  std::vector<std::pair<Mac, DigiMsg>> messages;
  std::vector<std::string> events;
  int unitsChanged = 0;
};

std::vector<std::string> labels(const std::vector<DeskUnit*>& units) {
  std::vector<std::string> out;
  for (auto* u : units) out.push_back(macString(u->mac));
  return out;
}

}  // namespace

TEST_F(DeskSession, HandshakeBringsMainAndTwoFaderPacksOnline) {
  for (auto [mac, name] : {std::pair{kMain, "MAINUNIT"}, {kPack1, "FADERPAK"}, {kPack2, "FADERPAK"}}) {
    receive(announcement(mac, name, false, {}));
    auto wire = take();
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire[0].frame.cmd, FrameCmd::wake);
    EXPECT_EQ(wire[0].frame.dst, mac);
    EXPECT_EQ(wire[0].frame.src, kHost);
    EXPECT_EQ(unit(mac).state, UnitState::waking);
    receive(ackFrom(mac, wire[0].frame.sendCounter));
    EXPECT_EQ(unit(mac).state, UnitState::waking);
    receive(announcement(mac, name, true, kHost));
    EXPECT_EQ(unit(mac).state, UnitState::online);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"online Main", "online Faderpak", "online Faderpak"}));
  // Each unit: heard, named, online.
  EXPECT_EQ(unitsChanged, 9);
  // Once online, further 0xE1 announcements change nothing and send nothing.
  receive(announcement(kMain, "MAINUNIT", true, kHost));
  EXPECT_TRUE(take().empty());
}

TEST_F(DeskSession, FaderOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> unitOrder;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"main first, packs in the order heard", {}, {"00:a0:7e:00:00:01", "00:a0:7e:00:00:02", "00:a0:7e:00:00:03"}},
      {"configured pack, then main, then the other pack",
       {"00:A0:7E:00:00:03"},
       {"00:a0:7e:00:00:03", "00:a0:7e:00:00:01", "00:a0:7e:00:00:02"}},
      {"unusable entries are skipped",
       {"00:a0:7e:00:00", "zz:a0:7e:00:00:02:03", "nonsense", "00:a0:7e:00:00:02"},
       {"00:a0:7e:00:00:02", "00:a0:7e:00:00:01", "00:a0:7e:00:00:03"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.unitOrder = c.unitOrder;
    make(config);
    receive(announcement(kPack1, "FADERPAK", false, {}));
    receive(announcement(kPack2, "FADERPAK", false, {}));
    receive(announcement(kMain, "MAINUNIT", false, {}));
    EXPECT_EQ(labels(desk->ordered()), c.want);
  }
}

void expectLabels() {
  const std::pair<const char*, const char*> cases[] = {
      {"MAINUNIT", "Main"},
      {"mainunit", "Main"},
      {"CNTRL24", "Control|24"},
      {"cntrl24", "Control|24"},
      {"", "Unit"},
      {"FADER PACK", "Fader Pack"},
      {"fADER pACK2", "Fader Pack2"},
      {"MIX INPUT", "Mix Input"},
      {"mix input", "Mix Input"},
  };
  for (auto [name, label] : cases) {
    DeskUnit u;
    u.name = name;
    u.kind = unitKindOf(name);  // as the announcement sets it
    EXPECT_EQ(u.label(), label) << name;
  }
}

TEST_F(DeskSession, LabelsFromAnnouncedNames) { expectLabels(); }

// The tray program runs in the user's locale; under Turkish rules std::toupper('i') is 'i'.
TEST_F(DeskSession, LabelsFromAnnouncedNamesUnderTurkishCase) {
  TurkishLocale turkish;
  if (!turkish.active()) GTEST_SKIP() << "tr_TR.UTF-8 could not be made (localedef)";
  ASSERT_NE(std::toupper('i'), 'I') << "the locale must show the difference";
  expectLabels();
}

TEST_F(DeskSession, FaderMovesCoalescePerStrip) {
  bringOnline(kMain, "MAINUNIT");
  auto& main = unit(kMain);
  desk->send(main, {*fromHex("90 00 40")});
  auto first = dataTo(kMain);
  ASSERT_EQ(first.size(), 1u);
  for (int v : {100, 200, 300}) desk->send(main, {DigiEnc::fader(4, v)});
  EXPECT_TRUE(dataTo(kMain).empty()) << "one frame in flight";
  receive(ackFrom(kMain, first[0].sendCounter));
  auto next = dataTo(kMain);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].numCommands, 1);
  EXPECT_EQ(hex(next[0].body), "b0 04 25 24 40");
  EXPECT_EQ(next[0].sendCounter, first[0].sendCounter + 1);
}

// A burst (one MIDI cycle of Pro Tools) shares a frame per unit: nothing leaves until the
// outermost Burst ends, then each unit sent to gets one frame with all of it.
TEST_F(DeskSession, BurstSendsOneFramePerUnitWhenItEnds) {
  bringOnline(kMain, "MAINUNIT");
  bringOnline(kPack1, "FADER PACK");
  {
    Desk::Burst outer(*desk);
    for (int v : {100, 200}) desk->send(unit(kMain), {DigiEnc::fader(0, v), DigiEnc::fader(1, v)});
    {
      Desk::Burst inner(*desk);
      desk->send(unit(kPack1), {*fromHex("90 05 40")});
    }
    desk->send(unit(kMain), {*fromHex("90 00 40")});
    EXPECT_TRUE(take().empty()) << "nothing leaves inside a Burst, an inner one included";
  }
  std::vector<DigiFrame> main, pack;
  for (auto& s : take()) (s.frame.dst == kMain ? main : pack).push_back(s.frame);
  ASSERT_EQ(main.size(), 1u);
  EXPECT_EQ(main[0].numCommands, 3);
  EXPECT_EQ(hex(main[0].body), "b0 00 19 20 00 b0 01 19 21 00 90 00 40");
  ASSERT_EQ(pack.size(), 1u);
  EXPECT_EQ(pack[0].dst, kPack1);
  EXPECT_EQ(hex(pack[0].body), "90 05 40");
  // After the burst, send() flushes at once again.
  receive(ackFrom(kMain, main[0].sendCounter));
  desk->send(unit(kMain), {*fromHex("90 01 40")});
  EXPECT_EQ(dataTo(kMain).size(), 1u);
}

TEST_F(DeskSession, FullFrameIsFortyEightMessagesFadersFirst) {
  bringOnline(kMain, "MAINUNIT");
  auto& main = unit(kMain);
  desk->send(main, {*fromHex("90 00 40")});  // holds the line while the rest is queued
  auto hold = dataTo(kMain);
  ASSERT_EQ(hold.size(), 1u);
  std::vector<std::vector<uint8_t>> batch;
  for (uint8_t i = 0; i < 20; ++i) batch.push_back({0x90, i, 0x40});
  for (int s = 31; s >= 0; --s) batch.push_back(DigiEnc::fader(s, 512));
  desk->send(main, batch);
  receive(ackFrom(kMain, hold[0].sendCounter));
  auto full = dataTo(kMain);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].numCommands, 48);
  EXPECT_EQ(full[0].body.size(), 208u);
  EXPECT_EQ(hex(std::span(full[0].body).first(10)), "b0 00 40 20 00 b0 01 40 21 00");
  EXPECT_EQ(hex(std::span(full[0].body).subspan(160, 6)), "90 00 40 90 01 40");
  receive(ackFrom(kMain, full[0].sendCounter));
  auto rest = dataTo(kMain);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].numCommands, 4);
  EXPECT_EQ(hex(rest[0].body), "90 10 40 90 11 40 90 12 40 90 13 40");
  EXPECT_EQ(rest[0].sendCounter, full[0].sendCounter + 48);
}

TEST_F(DeskSession, BodyNeverPassesThreeHundredFourteenBytes) {
  bringOnline(kMain, "MAINUNIT");
  auto& main = unit(kMain);
  std::vector<uint8_t> big(200, 0x01), fits(114, 0x02), whole(314, 0x03), tooBig(315, 0x04);
  big[0] = fits[0] = whole[0] = tooBig[0] = 0xF0;
  big.back() = fits.back() = whole.back() = tooBig.back() = 0xF7;
  desk->send(main, {big, fits, tooBig, {0x90, 0x01, 0x40}, whole});
  std::vector<size_t> sizes;
  for (int i = 0; i < 4; ++i) {
    auto frames = dataTo(kMain);
    if (frames.empty()) break;
    ASSERT_EQ(frames.size(), 1u);
    sizes.push_back(frames[0].body.size());
    receive(ackFrom(kMain, frames[0].sendCounter));
  }
  // The 315-byte message is refused in send(); the 314-byte one travels alone.
  EXPECT_EQ(sizes, (std::vector<size_t>{314, 3, 314}));
}

TEST_F(DeskSession, ReservedSysexFamilyNeverReachesTheWire) {
  bringOnline(kMain, "MAINUNIT");
  desk->send(unit(kMain), {*fromHex("f0 13 00 70 01 f7"), *fromHex("f0 13 00 7f f7")});
  run(50ms);
  EXPECT_TRUE(dataTo(kMain).empty());
  desk->send(unit(kMain), {*fromHex("f0 13 00 6f 01 f7")});
  EXPECT_EQ(dataTo(kMain).size(), 1u);
}

TEST_F(DeskSession, UnacknowledgedFrameIsResentThenRecoversOnLateAck) {
  bringOnline(kMain, "MAINUNIT");
  desk->send(unit(kMain), {*fromHex("90 01 40")});
  auto first = dataTo(kMain);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].retry, 0);
  desk->send(unit(kMain), {*fromHex("90 02 40")});
  run(100ms);
  EXPECT_TRUE(dataTo(kMain).empty()) << "not before more than 100 ms";
  run(10ms);
  auto again = dataTo(kMain);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].retry, 1);
  EXPECT_EQ(again[0].sendCounter, first[0].sendCounter);
  EXPECT_EQ(again[0].body, first[0].body);
  receive(ackFrom(kMain, first[0].sendCounter));
  auto next = dataTo(kMain);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(hex(next[0].body), "90 02 40");
  EXPECT_EQ(next[0].retry, 0);
  EXPECT_EQ(unit(kMain).state, UnitState::online);
}

TEST_F(DeskSession, OfflineAfterTheFifthResend) {
  bringOnline(kMain, "MAINUNIT");
  desk->send(unit(kMain), {*fromHex("90 01 40")});
  std::vector<int> retries;
  for (int i = 0; i < 8 && unit(kMain).state == UnitState::online; ++i) {
    for (auto& f : dataTo(kMain)) retries.push_back(f.retry);
    run(110ms);
  }
  for (auto& f : dataTo(kMain)) retries.push_back(f.retry);
  EXPECT_EQ(retries, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(unit(kMain).state, UnitState::offline);
  EXPECT_FALSE(unit(kMain).inFlightCounter());
  EXPECT_EQ(events.back(), "offline Main");
}

TEST_F(DeskSession, DeskFramesAckedWithTheirOwnCounterAndDeliveredOnce) {
  bringOnline(kMain, "MAINUNIT");
  struct Step {
    const char* name;
    uint32_t counter;
    uint16_t retry;
    bool delivered;
  };
  const Step steps[] = {
      {"first frame", 7, 0, true},
      {"re-send of it", 7, 1, false},
      {"second re-send", 7, 2, false},
      {"first transmission with a repeated counter", 7, 0, true},
      {"next frame", 8, 0, true},
      {"re-send of a frame not seen before", 9, 1, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    messages.clear();
    receive(dataFrom(kMain, s.counter, s.retry, "90 09 42"));
    auto acks = takeTo(kMain, FrameCmd::ack);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].frame.ackCounter, s.counter);
    EXPECT_EQ(acks[0].frame.sendCounter, unit(kMain).sendCounter());
    EXPECT_EQ(acks[0].frame.src, kHost);
    EXPECT_EQ(messages.size(), s.delivered ? 1u : 0u);
  }
}

TEST_F(DeskSession, IdleUnitGetsKeepaliveEveryTenSeconds) {
  bringOnline(kMain, "MAINUNIT");
  std::vector<Time> sentAt;
  const Time start = now;
  for (int step = 0; step < 3100; ++step) {
    run(10ms);
    for (auto& f : dataTo(kMain)) {
      EXPECT_EQ(f.numCommands, 1);
      EXPECT_EQ(hex(f.body), "00");
      sentAt.push_back(now);
      receive(ackFrom(kMain, f.sendCounter));
    }
  }
  ASSERT_EQ(sentAt.size(), 3u);
  for (size_t i = 0; i < sentAt.size(); ++i) EXPECT_EQ(sentAt[i] - start, (i + 1) * 10s);
}

TEST_F(DeskSession, OfflineAfterMoreThanTwentyFiveSecondsOfSilence) {
  bringOnline(kMain, "MAINUNIT");
  now += 25s;
  desk->tick();
  EXPECT_EQ(unit(kMain).state, UnitState::online);
  now += 10ms;
  desk->tick();
  EXPECT_EQ(unit(kMain).state, UnitState::offline);
  EXPECT_EQ(events.back(), "offline Main");
}

TEST_F(DeskSession, OnlineUnitIgnoresFramesFromAnotherInterface) {
  bringOnline(kMain, "MAINUNIT");
  now += 20s;
  receive(dataFrom(kMain, 1, 0, "90 09 42"), "en1");
  EXPECT_TRUE(take().empty());
  EXPECT_TRUE(messages.empty());
  now += 6s;
  desk->tick();
  EXPECT_EQ(unit(kMain).state, UnitState::offline) << "the other interface's frame was not 'heard'";
  EXPECT_EQ(unit(kMain).iface, "en0");
}

TEST_F(DeskSession, ForeignHostTakesUnitOfflineAndIsNeverAnsweredWithAWake) {
  bringOnline(kMain, "MAINUNIT");
  receive(announcement(kMain, "MAINUNIT", true, kForeign));
  EXPECT_EQ(unit(kMain).state, UnitState::offline);
  EXPECT_EQ(events.back(), "offline Main");
  // It keeps announcing the other computer; neither the receive path nor the tick wakes it.
  for (int i = 0; i < 12; ++i) {
    run(1s);
    receive(announcement(kMain, "MAINUNIT", true, kForeign));
  }
  EXPECT_TRUE(takeTo(kMain, FrameCmd::wake).empty());
  // A unit first heard while another computer holds it is not woken either.
  receive(announcement(kPack1, "FADERPAK", true, kForeign));
  run(5s);
  EXPECT_TRUE(takeTo(kPack1, FrameCmd::wake).empty());
  EXPECT_EQ(unit(kPack1).state, UnitState::heard);
  // Once the other computer lets go, the unit is woken again.
  receive(announcement(kMain, "MAINUNIT", false, {}));
  EXPECT_EQ(takeTo(kMain, FrameCmd::wake).size(), 1u);
}

TEST_F(DeskSession, SessionWithAnotherPortOfThisComputerCountsAsOutOfSession) {
  bringOnline(kMain, "MAINUNIT");
  now += 2s;  // wakes are at least a second apart
  receive(announcement(kMain, "MAINUNIT", true, kHostOtherPort));
  EXPECT_EQ(events.back(), "offline Main");
  auto wakes = takeTo(kMain, FrameCmd::wake);
  ASSERT_EQ(wakes.size(), 1u);
  EXPECT_EQ(wakes[0].iface, "en0");
  EXPECT_EQ(unit(kMain).state, UnitState::waking);
}

TEST_F(DeskSession, MessagesToAWakingUnitAreDropped) {
  receive(announcement(kMain, "MAINUNIT", false, {}));
  auto wake = takeTo(kMain, FrameCmd::wake);
  ASSERT_EQ(wake.size(), 1u);
  desk->send(unit(kMain), {*fromHex("90 01 40"), DigiEnc::fader(1, 100)});
  receive(ackFrom(kMain, wake[0].frame.sendCounter));
  receive(announcement(kMain, "MAINUNIT", true, kHost));
  ASSERT_EQ(unit(kMain).state, UnitState::online);
  run(1s);
  EXPECT_TRUE(dataTo(kMain).empty());
}

TEST_F(DeskSession, SilentWakingUnitIsWokenJustOverEveryTwoSeconds) {
  // Only this case leaves a unit deaf to four wakes in a row.
  const std::string deaf =
      "Main keeps announcing but ignores the wake-up. Power-cycle the desk with nothing else on its network.";
  const int warnedBefore = loggedLinesWith(deaf);
  receive(announcement(kMain, "MAINUNIT", false, {}));
  std::vector<Time> wakes{now};
  take();
  for (int i = 0; i < 1500; ++i) {
    run(10ms);
    if (!takeTo(kMain, FrameCmd::wake).empty()) wakes.push_back(now);
  }
  ASSERT_EQ(wakes.size(), 8u);
  for (size_t i = 1; i < wakes.size(); ++i) EXPECT_EQ(wakes[i] - wakes[i - 1], 2010ms);
  EXPECT_EQ(unit(kMain).state, UnitState::waking);
  EXPECT_EQ(unit(kMain).deafWakes(), 8);
  EXPECT_EQ(loggedLinesWith(deaf) - warnedBefore, 1) << "one warning per run of unanswered wakes";
}

TEST_F(DeskSession, HeardUnitIsWokenByTheTickWhileRecentlyHeard) {
  // A data frame (not an announcement) makes the unit known without a wake.
  receive(dataFrom(kMain, 1, 0, "90 09 42"));
  take();
  run(10ms);
  EXPECT_EQ(takeTo(kMain, FrameCmd::wake).size(), 1u) << "never woken before";
  EXPECT_EQ(unit(kMain).state, UnitState::waking);
}

TEST_F(DeskSession, FramesThatAreNotForUsAreDropped) {
  std::vector<std::string> raw;
  desk->onRaw = [&](const DigiFrameView& f, const std::string& iface) { raw.push_back(iface + " " + macString(f.src)); };
  DigiFrame notDesk = announcement(kMain, "MAINUNIT", false, {});
  notDesk.src = {0x00, 0xA0, 0x7F, 0x00, 0x00, 0x01};
  DigiFrame otherHost = dataFrom(kMain, 1, 0, "90 09 42");
  otherHost.dst = kForeign;
  receive(notDesk);
  receive(otherHost);
  receive(announcement(kMain, "MAINUNIT", false, {}), "en9");  // no MAC known there
  EXPECT_TRUE(desk->units().empty());
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(raw.size(), 3u);
}

TEST_F(DeskSession, ListenOnlySendsNothingAndStillReports) {
  make({}, true);
  receive(announcement(kMain, "MAINUNIT", false, {}));
  receive(announcement(kPack1, "FADERPAK", true, kHost));
  receive(dataFrom(kMain, 3, 0, "b0 03 40 23 10"));
  run(15s);
  EXPECT_TRUE(take().empty());
  ASSERT_EQ(desk->units().size(), 2u);
  for (auto& u : desk->units()) EXPECT_EQ(u->state, UnitState::heard);
  EXPECT_EQ(unit(kMain).name, "MAINUNIT");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].second, DigiMsg::cc(0x23, 0x10));
}

TEST(DeskStart, TransportErrorPassesThrough) {
  LoopTransport transport;
  recordTwoPorts(transport);
  transport.startError = BPFError::noInterfaces();
  auto desk = Desk::create(transport, {}, {});
  auto started = desk->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), BPFError::noInterfaces());
}

TEST(DeskStart, FramesAndTicksRunOnTheDeskQueue) {
  LoopTransport transport;
  recordTwoPorts(transport);
  std::atomic<int64_t> offset{0};
  Desk::Options options;
  options.nowFn = [&] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(offset.load()); };
  options.isOurs = [](const Mac&) { return false; };
  auto desk = Desk::create(transport, {}, options);
  std::atomic<bool> onQueue{true};
  desk->onUnitsChanged = [&] { onQueue = onQueue && Desk::q().isCurrent(); };
  ASSERT_TRUE(desk->start());
  transport.onFrame(announcement(kMain, "MAINUNIT", false, {}), "en0");
  auto wakes = [&] {
    int n = 0;
    for (auto& s : transport.sent) n += s.frame.cmd == FrameCmd::wake;
    return n;
  };
  std::unique_lock lock(transport.mutex);
  ASSERT_TRUE(transport.changed.wait_for(lock, 10s, [&] { return wakes() == 1; }));
  lock.unlock();
  // Only the tick wakes a silent waking unit again.
  offset += std::chrono::nanoseconds(3s).count();
  lock.lock();
  EXPECT_TRUE(transport.changed.wait_for(lock, 10s, [&] { return wakes() == 2; }));
  lock.unlock();
  EXPECT_TRUE(onQueue);
  Desk::q().sync([&] { EXPECT_EQ(desk->units().at(0)->state, UnitState::waking); });
  Desk::q().sync([&] { desk.reset(); });
}

// With every unit online and nothing to send, the started desk's tick sleeps (up to a second)
// instead of waking every 10 ms; a send wakes it, so re-sends, keepalives and the silence rule
// keep their timing.
TEST(DeskStart, IdleTickSleepsYetResendsKeepsAliveAndNoticesSilence) {
  LoopTransport transport;
  recordTwoPorts(transport);
  std::atomic<int64_t> offset{0};
  std::atomic<int> clockReads{0};
  Desk::Options options;
  options.nowFn = [&] {
    ++clockReads;
    return std::chrono::steady_clock::now() + std::chrono::nanoseconds(offset.load());
  };
  options.isOurs = [](const Mac&) { return false; };
  auto desk = Desk::create(transport, {}, options);
  std::atomic<bool> offline{false};
  desk->onOffline = [&](DeskUnit&) { offline = true; };
  ASSERT_TRUE(desk->start());
  auto waitFor = [&](auto condition) {
    std::unique_lock lock(transport.mutex);
    return transport.changed.wait_for(lock, 10s, [&] { return condition(); });
  };
  auto last = [&](uint8_t cmd) -> std::optional<DigiFrame> {
    for (auto it = transport.sent.rbegin(); it != transport.sent.rend(); ++it)
      if (it->frame.cmd == cmd) return it->frame;
    return std::nullopt;
  };
  auto count = [&](uint8_t cmd) {
    int n = 0;
    for (auto& s : transport.sent) n += s.frame.cmd == cmd;
    return n;
  };

  transport.onFrame(announcement(kMain, "MAINUNIT", false, {}), "en0");
  ASSERT_TRUE(waitFor([&] { return count(FrameCmd::wake) == 1; }));
  uint32_t wakeCounter = 0;
  {
    std::lock_guard lock(transport.mutex);
    wakeCounter = last(FrameCmd::wake)->sendCounter;
  }
  transport.onFrame(ackFrom(kMain, wakeCounter), "en0");
  transport.onFrame(announcement(kMain, "MAINUNIT", true, kHost), "en0");
  DeskUnit* unit = nullptr;
  Desk::q().sync([&] { unit = desk->units().at(0).get(); });
  for (auto end = std::chrono::steady_clock::now() + 20s;
       Desk::q().sync([&] { return unit->state; }) != UnitState::online && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(Desk::q().sync([&] { return unit->state; }), UnitState::online);

  // Idle: a 10 ms tick would read the clock about a hundred times in a second.
  std::this_thread::sleep_for(200ms);
  clockReads = 0;
  std::this_thread::sleep_for(1s);
  EXPECT_LT(clockReads.load(), 20);

  // A frame nobody acknowledges is re-sent with retry 1, about 100 ms later.
  Desk::q().post([&] { desk->send(*unit, {DigiEnc::ring(0, 3, 1)}); });
  ASSERT_TRUE(waitFor([&] { return count(FrameCmd::data) == 2; }));
  uint32_t dataCounter = 0;
  {
    std::lock_guard lock(transport.mutex);
    EXPECT_EQ(last(FrameCmd::data)->retry, 1);
    dataCounter = last(FrameCmd::data)->sendCounter;
  }
  transport.onFrame(ackFrom(kMain, dataCounter), "en0");

  // Ten seconds on, the sleeping tick still sends the keepalive.
  offset += std::chrono::nanoseconds(10s).count();
  ASSERT_TRUE(waitFor([&] { return count(FrameCmd::data) == 3; }));
  {
    std::lock_guard lock(transport.mutex);
    EXPECT_EQ(hex(last(FrameCmd::data)->body), "00");
    dataCounter = last(FrameCmd::data)->sendCounter;
  }
  transport.onFrame(ackFrom(kMain, dataCounter), "en0");

  // More than 25 s of silence takes the unit offline.
  offset += std::chrono::nanoseconds(26s).count();
  for (auto end = std::chrono::steady_clock::now() + 20s; !offline && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(offline);
  Desk::q().sync([&] { desk.reset(); });
}

// A keepalive that falls due while other messages wait must not land behind one of them: the
// desk reads a body with running status, so "90 11 22 00 90 33 44" would come out as three
// notes, the second (00, 90); behind a fader move the note after it would be read as a control.
TEST_F(DeskSession, KeepaliveNeverGarblesTheMessagesAroundIt) {
  bringOnline(kMain, "MAINUNIT");
  run(9950ms);
  desk->send(unit(kMain), {{0x90, 0x01, 0x02}});
  auto first = dataTo(kMain);
  ASSERT_EQ(first.size(), 1u);
  desk->send(unit(kMain), {{0x90, 0x11, 0x22}});
  run(60ms);  // the keepalive falls due while the first frame waits for its acknowledgement
  desk->send(unit(kMain), {{0x90, 0x33, 0x44}});
  ASSERT_TRUE(dataTo(kMain).empty());
  receive(ackFrom(kMain, first[0].sendCounter));
  auto next = dataTo(kMain);
  ASSERT_EQ(next.size(), 1u);
  std::vector<std::string> read;
  for (auto& m : parseBody(next[0].body))
    if (auto* n = std::get_if<DigiMsg::Note>(&m.value))
      read.push_back(hex(std::vector<uint8_t>{0x90, n->key, n->velocity}));
    else read.push_back("other");
  EXPECT_EQ(read, (std::vector<std::string>{"90 11 22", "90 33 44"}));
  EXPECT_EQ(next[0].numCommands, parseBody(next[0].body).size());
}

// The wake's acknowledgement is held up until the first data frame is on its way, and that
// frame is lost: the late acknowledgement must not pass for the frame's, which is re-sent.
TEST_F(DeskSession, LateWakeAcknowledgementDoesNotAcknowledgeTheFirstDataFrame) {
  receive(announcement(kMain, "MAINUNIT", false, {}));
  auto wakes = takeTo(kMain, FrameCmd::wake);
  ASSERT_EQ(wakes.size(), 1u);
  receive(announcement(kMain, "MAINUNIT", true, kHost));
  ASSERT_EQ(unit(kMain).state, UnitState::online);
  desk->send(unit(kMain), {*fromHex("90 01 40")});
  auto first = dataTo(kMain);
  ASSERT_EQ(first.size(), 1u);

  receive(ackFrom(kMain, wakes[0].frame.sendCounter));
  desk->send(unit(kMain), {*fromHex("90 02 40")});
  run(110ms);
  auto again = dataTo(kMain);
  ASSERT_EQ(again.size(), 1u) << "the lost frame is re-sent, nothing new leaves before it";
  EXPECT_EQ(again[0].retry, 1);
  EXPECT_EQ(again[0].sendCounter, first[0].sendCounter);
  EXPECT_EQ(hex(again[0].body), "90 01 40");

  receive(ackFrom(kMain, first[0].sendCounter));
  auto next = dataTo(kMain);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(hex(next[0].body), "90 02 40");
  EXPECT_EQ(next[0].sendCounter, first[0].sendCounter + 1);
}

// A unit that another computer takes while it is being woken is no longer waking: it is
// "heard" when it never was online here, "offline" when it was.
TEST_F(DeskSession, UnitTakenByAnotherComputerWhileWakingShowsItsRealState) {
  struct Case {
    const char* name;
    bool wasOnline;
    UnitState want;
  };
  const Case cases[] = {
      {"never online", false, UnitState::heard},
      {"online before", true, UnitState::offline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make({});
    if (c.wasOnline) {
      bringOnline(kMain, "MAINUNIT");
      now += 2s;
    }
    receive(announcement(kMain, "MAINUNIT", false, {}));
    ASSERT_EQ(unit(kMain).state, UnitState::waking);
    take();
    const int changedBefore = unitsChanged;
    receive(announcement(kMain, "MAINUNIT", true, kForeign));
    EXPECT_EQ(unit(kMain).state, c.want);
    EXPECT_EQ(unitStateText(unit(kMain).state), c.wasOnline ? "offline" : "heard");
    EXPECT_EQ(unitsChanged, changedBefore + 1) << "the menu hears of it";
    run(5s);
    EXPECT_EQ(unit(kMain).state, c.want) << "and stays so while the other computer holds it";
    EXPECT_TRUE(takeTo(kMain, FrameCmd::wake).empty());
  }
}

// After a power cycle the unit counts from 0 again. Its first frame, lost once and re-sent with
// the counter of the last frame before the cycle, is a new frame, not a copy.
TEST_F(DeskSession, PowerCycledUnitsResentFirstFrameIsDelivered) {
  bringOnline(kMain, "MAINUNIT");
  receive(dataFrom(kMain, 0, 0, "90 09 42"));
  ASSERT_EQ(messages.size(), 1u);
  now += 2s;
  bringOnline(kMain, "MAINUNIT");  // announces out of session, is woken, comes back
  receive(dataFrom(kMain, 0, 1, "90 0a 42"));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].second, DigiMsg::note(0x0a, 0x42));
}
