// The session manager on real raw Ethernet under faults: the host end of a veth pair runs
// BPFTransport and the real Desk; fake-desk (a Main unit and two Fader Packs) runs in a network
// namespace on the other end. The soak drops 5 % of frames and delays every frame by 0-20 ms
// each way while both sides send; the other cases take a unit away in the ways a real desk
// does: it stops answering, another computer takes it, it is power-cycled.
//
// VANTLOW_SOAK_SECONDS sets the soak's length (default 20); it prints its figures at the end.

#include "bridge/bridge.h"
#include "core/hex.h"
#include "desk/bpf_transport.h"
#include "desk/desk.h"
#include "hui/hui_port.h"
#include "tests/support/memory_midi.h"

#include "tests/support/veth.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <sstream>

namespace {

using namespace std::chrono_literals;

const std::string kUnits[] = {"00:a0:7e:00:00:31", "00:a0:7e:00:00:32", "00:a0:7e:00:00:33"};
const std::string kOtherComputer = "02:00:00:00:00:99";

// The i-th of a stream of distinct note messages (14 bits of i), as fake-desk prints it.
std::vector<uint8_t> note(int i) {
  return {0x90, static_cast<uint8_t>((i >> 7) & 0x7F), static_cast<uint8_t>(i & 0x7F)};
}
// The i-th of a stream of distinct LED messages for the desk (13 bits of i): button i / 64 and
// zone i % 64, switched off. The host's queue keeps only the newest message per LED, so
// messages for one LED waiting together would rightly not all arrive.
std::vector<uint8_t> led(int i) {
  return {0x90, static_cast<uint8_t>((i >> 6) & 0x7F), static_cast<uint8_t>(i & 0x3F)};
}
std::string compact(std::span<const uint8_t> bytes) {
  std::string text = hex(bytes);
  std::erase(text, ' ');
  return text;
}

// "key=value" out of one fake-desk line; empty when absent.
std::string field(const std::string& line, const std::string& key) {
  auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  at += key.size() + 2;
  return line.substr(at, line.find(' ', at) - at);
}

// What the host's Desk reports, recorded on the desk queue.
struct HostSide {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, int> onlineCount;              // unit → times it came online
  std::vector<std::string> offline;                    // units, in the order they went offline
  std::map<std::string, std::vector<std::string>> received;  // unit → messages, in order
  std::map<std::string, uint64_t> copiesArrived;       // unit → desk re-sends of frames already taken
  std::map<std::string, uint32_t> lastData;

  template <typename P>
  bool waitUntil(P done, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, done);
  }
  int online(const std::string& unit) {
    std::lock_guard lock(mutex);
    return onlineCount[unit];
  }
};

std::string describe(const DigiMsg& m) {
  if (auto* n = std::get_if<DigiMsg::Note>(&m.value)) return compact(std::vector<uint8_t>{0x90, n->key, n->velocity});
  if (auto* c = std::get_if<DigiMsg::CC>(&m.value)) return compact(std::vector<uint8_t>{0xB0, c->controller, c->value});
  return "other";
}

class DeskUnderFaults : public ::testing::Test {
 protected:
  // Starts fake-desk with `faults` and the host's Desk (and, with `withBridge`, the bridge on
  // in-memory HUI ports), and waits for all three units to come online.
  void bringUp(const std::vector<std::string>& faults, bool withBridge = false) {
    pair = VethPair::create();
    ASSERT_TRUE(pair);
    std::vector<std::string> args{"--iface", pair->peer, "--seed", "17"};
    args.insert(args.end(), faults.begin(), faults.end());
    args.insert(args.end(), {"--unit", kUnits[0] + ",MAINUNIT,3.1", "--unit", kUnits[1] + ",FADERPAK,3.1",
                             "--unit", kUnits[2] + ",FADERPAK,3.1"});
    peer = ChildProcess::start(FAKE_DESK, pair->ns, args);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->waitFor([](auto& l) { return l.starts_with("ready "); }, 10s));

    transport = std::make_unique<BPFTransport>(pair->host);
    desk = Desk::create(*transport, {}, {});
    if (withBridge) {
      hui = std::make_unique<HUIBank>(std::move(HUIBank::create(midi, 4).value()));
      bridge = Bridge::create(*desk, *hui, {});
    }
    // Recorded first, then passed on to the bridge when there is one.
    auto onMessage = desk->onMessage;
    desk->onMessage = [this, onMessage](DeskUnit& u, const DigiMsg& m) {
      {
        std::lock_guard lock(host.mutex);
        host.received[macString(u.mac)].push_back(describe(m));
        host.changed.notify_all();
      }
      if (onMessage) onMessage(u, m);
    };
    auto onOnline = desk->onOnline;
    desk->onOnline = [this, onOnline](DeskUnit& u) {
      {
        std::lock_guard lock(host.mutex);
        ++host.onlineCount[macString(u.mac)];
        host.changed.notify_all();
      }
      if (onOnline) onOnline(u);
    };
    desk->onOffline = [this](DeskUnit& u) {
      std::lock_guard lock(host.mutex);
      host.offline.push_back(macString(u.mac));
      host.changed.notify_all();
    };
    desk->onRaw = [this](const DigiFrameView& f, const std::string&) {
      if (f.cmd != FrameCmd::data) return;
      std::lock_guard lock(host.mutex);
      auto unit = macString(f.src);
      if (f.retry != 0 && host.lastData.contains(unit) && host.lastData[unit] == f.sendCounter) ++host.copiesArrived[unit];
      host.lastData[unit] = f.sendCounter;
    };
    ASSERT_TRUE(desk->start());
    ASSERT_TRUE(host.waitUntil([&] {
      for (auto& u : kUnits)
        if (host.onlineCount[u] == 0) return false;
      return true;
    }, 30s)) << "not every unit came online";
  }

  void TearDown() override {
    Desk::q().sync([] {});
    if (bridge) Desk::q().sync([this] { bridge.reset(); });
    desk.reset();
    peer.reset();
  }

  DeskUnit& unit(int k) {
    DeskUnit* found = nullptr;
    Desk::q().sync([&] {
      for (auto& u : desk->units())
        if (macString(u->mac) == kUnits[k]) found = u.get();
    });
    return *found;
  }
  UnitState state(int k) {
    UnitState s{};
    DeskUnit& u = unit(k);
    Desk::q().sync([&] { s = u.state; });
    return s;
  }
  void sendTo(int k, std::vector<std::vector<uint8_t>> messages) {
    DeskUnit& u = unit(k);
    Desk::q().post([this, &u, messages] { desk->send(u, messages); });
  }
  // Lines of fake-desk from index `from` on that satisfy `match`.
  std::vector<std::string> peerLines(size_t from, const std::function<bool(const std::string&)>& match) {
    std::vector<std::string> out;
    for (size_t i = from; i < peer->lines().size(); ++i)
      if (match(peer->lines()[i])) out.push_back(peer->lines()[i]);
    return out;
  }
  // The motor positions fake-desk holds for unit k, strips 0-7.
  std::vector<int> faders(int k) {
    if (!peer->command("faders " + std::to_string(k))) return {};
    auto line = peer->waitFor([](auto& l) { return l.starts_with("faders "); }, 10s);
    if (!line) return {};
    std::istringstream in(line->substr(line->find(' ', 7)));
    std::vector<int> out(8);
    for (int& v : out) in >> v;
    return out;
  }

  std::unique_ptr<VethPair> pair;
  std::unique_ptr<ChildProcess> peer;
  std::unique_ptr<BPFTransport> transport;
  MemoryMidi midi;
  std::unique_ptr<HUIBank> hui;
  std::shared_ptr<Desk> desk;
  std::shared_ptr<Bridge> bridge;
  HostSide host;
};

int soakSeconds() {
  const char* text = std::getenv("VANTLOW_SOAK_SECONDS");
  int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 20;
}

}  // namespace

// Both sides send all the time through a lossy, jittery wire: every message of the desk and
// every non-fader message of the host arrives exactly once and in order at the other end, the
// host's newest fader target per strip is where each motor ends, and no unit drops out.
TEST_F(DeskUnderFaults, SoakWithLossAndDelayBothWays) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(bringUp({"--announce-ms", "1000", "--drop-in", "0.05", "--drop-out", "0.05",
                                   "--jitter-in-ms", "20", "--jitter-out-ms", "20"}));
  {
    std::lock_guard lock(host.mutex);
    host.offline.clear();
    host.received.clear();
  }

  std::mt19937 random(5);
  std::map<std::string, std::vector<std::string>> toHost, toDesk;  // what each end must get
  std::map<std::string, std::vector<int>> lastFader;               // unit → newest target per strip
  for (auto& u : kUnits) lastFader[u].assign(8, -1);
  int step = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(soakSeconds());
  while (std::chrono::steady_clock::now() < end) {
    for (int k = 0; k < 3; ++k) {
      const std::string& mac = kUnits[k];
      // Host: two fader moves and one other message per unit, as one batch.
      std::vector<std::vector<uint8_t>> batch;
      for (int f = 0; f < 2; ++f) {
        int strip = int(random() % 8), value = int(random() % 1024);
        batch.push_back({0xB0, uint8_t(strip), uint8_t(value >> 3), uint8_t(strip + 0x20), uint8_t((value & 7) << 4)});
        lastFader[mac][size_t(strip)] = value;
      }
      batch.push_back(led(step));
      toDesk[mac].push_back(compact(led(step)));
      sendTo(k, batch);
      // Desk: a button every step, a fader move every other step.
      auto n = note(step);
      ASSERT_TRUE(peer->command("button " + std::to_string(k) + " " + std::to_string(n[1]) + " " +
                                std::to_string(n[2] & 0x3F) + " " + std::to_string(n[2] >> 6)));
      toHost[mac].push_back(compact(n));
      if (step % 2 == 0) {
        int strip = step % 8, value = (step * 7) % 1024;
        ASSERT_TRUE(peer->command("fader " + std::to_string(k) + " " + std::to_string(strip) + " " + std::to_string(value)));
        toHost[mac].push_back(compact(std::vector<uint8_t>{0xB0, uint8_t(strip), uint8_t(value >> 3)}));
        toHost[mac].push_back(compact(std::vector<uint8_t>{0xB0, uint8_t(strip + 0x20), uint8_t((value & 7) << 4)}));
      }
    }
    ++step;
    // Reads fake-desk's output as it comes (its pipe must never fill) and paces the steps.
    peer->waitFor([](auto&) { return false; }, 20ms);
  }

  // Everything sent has arrived at the host, and at the desk.
  EXPECT_TRUE(host.waitUntil([&] {
    for (auto& u : kUnits)
      if (host.received[u].size() < toHost[u].size()) return false;
    return true;
  }, 60s));
  size_t want = 0, got = 0;
  for (auto& u : kUnits) want += toDesk[u].size();
  auto isNote = [](const std::string& l) { return l.starts_with("msg ") && field(l, "bytes").starts_with("90"); };
  got = peerLines(0, isNote).size();
  if (got < want) peer->waitFor([&](auto& l) { return isNote(l) && ++got >= want; }, 60s);
  // A late copy would show up before this.
  peer->waitFor([](auto&) { return false; }, 500ms);
  ASSERT_TRUE(peer->sync(10s));
  std::map<std::string, std::vector<std::string>> atDesk;
  for (auto& l : peerLines(0, isNote)) atDesk[field(l, "unit")].push_back(field(l, "bytes"));

  for (int k = 0; k < 3; ++k) {
    const std::string& mac = kUnits[k];
    SCOPED_TRACE(mac);
    {
      std::lock_guard lock(host.mutex);
      EXPECT_EQ(host.received[mac], toHost[mac]) << "desk to host: each message once, in order";
    }
    EXPECT_EQ(atDesk[mac], toDesk[mac]) << "host to desk: each message once, in order";
    auto motors = faders(k);
    ASSERT_EQ(motors.size(), 8u);
    for (size_t s = 0; s < 8; ++s)
      if (lastFader[mac][s] >= 0) {
        EXPECT_EQ(motors[s], lastFader[mac][s]) << "strip " << s;
      }
    EXPECT_EQ(state(k), UnitState::online);
  }
  {
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.offline, std::vector<std::string>{}) << "units that went offline";
  }
  EXPECT_EQ(peerLines(0, [](auto& l) { return l.starts_with("gaveup "); }), std::vector<std::string>{});

  // The figures of the run.
  ASSERT_TRUE(peer->command("stats"));
  uint64_t in = 0, out = 0, droppedIn = 0, droppedOut = 0, resent = 0, copies = 0, delivered = 0, stats = 0;
  peer->waitFor([&](const std::string& l) {
    if (!l.starts_with("stats ")) return false;
    auto n = [&](const char* key) { return std::stoull(field(l, key)); };
    in += n("in"), out += n("out"), droppedIn += n("dropped-in"), droppedOut += n("dropped-out");
    resent += n("resent"), copies += n("copies"), delivered += n("delivered");
    return ++stats == 3;
  }, 10s);
  auto hostResent = peerLines(0, [](auto& l) {
    return l.starts_with("rx ") && field(l, "cmd") == "00" && field(l, "retry") != "0";
  }).size();
  uint64_t toHostCount = 0, copiesAtHost = 0;
  {
    std::lock_guard lock(host.mutex);
    for (auto& u : kUnits) toHostCount += host.received[u].size(), copiesAtHost += host.copiesArrived[u];
  }
  std::ostringstream figures;
  figures << "soak " << soakSeconds() << " s, " << step << " steps\n"
          << "  frames host→desk " << in << " (dropped on arrival " << droppedIn << ", host re-sends "
          << hostResent << ", copies ignored by the desk " << copies << ")\n"
          << "  frames desk→host " << out << " (dropped on leaving " << droppedOut << ", desk re-sends " << resent
          << ", copies of delivered frames at the host " << copiesAtHost << ", delivered again 0)\n"
          << "  messages host→desk delivered " << delivered << " (" << want << " notes checked; a fader move is two)\n"
          << "  messages desk→host delivered " << toHostCount << " (a fader move is two)\n"
          << "  offline events " << host.offline.size();
  std::cout << figures.str() << std::endl;
  EXPECT_GT(droppedIn + droppedOut, 0u) << "the faults were on";
}

// A unit that stops answering: its frame is re-sent five times, then it is offline; the other
// units carry on. When it announces again it comes back and traffic flows both ways.
TEST_F(DeskUnderFaults, UnitThatStopsAnsweringGoesOfflineAfterFiveResendsAndComesBack) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(bringUp({"--announce-ms", "300"}));
  ASSERT_TRUE(peer->command("silent 1 1"));
  ASSERT_TRUE(peer->sync(5s));
  const size_t mark = peer->lines().size();
  sendTo(1, {{0x90, 0x7E, 0x01}});
  ASSERT_TRUE(host.waitUntil([&] { return !host.offline.empty(); }, 10s));
  {
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.offline, std::vector<std::string>{kUnits[1]});
  }
  ASSERT_TRUE(peer->sync(5s));
  std::vector<std::string> retries;
  for (auto& l : peerLines(mark, [](auto& l) { return l.starts_with("rx ") && field(l, "body") == "907e01"; }))
    retries.push_back(field(l, "retry"));
  EXPECT_EQ(retries, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"})) << "the frame and its five re-sends";
  EXPECT_EQ(state(0), UnitState::online);
  EXPECT_EQ(state(2), UnitState::online);

  ASSERT_TRUE(peer->command("silent 1 0"));
  ASSERT_TRUE(host.waitUntil([&] { return host.onlineCount[kUnits[1]] == 2; }, 10s)) << "back online";
  sendTo(1, {{0x90, 0x7E, 0x02}});
  EXPECT_TRUE(peer->waitFor([](auto& l) { return l.starts_with("msg ") && field(l, "bytes") == "907e02"; }, 10s));
  ASSERT_TRUE(peer->command("button 1 5 3 1"));
  EXPECT_TRUE(host.waitUntil([&] {
    auto& got = host.received[kUnits[1]];
    return !got.empty() && got.back() == "900543";
  }, 10s));
}

// Another computer takes a unit: it goes offline and is left alone (no wake, nothing sent) for
// as long as it names that computer; once it is released it is woken and comes back.
TEST_F(DeskUnderFaults, SecondHostTakesTheUnitAndIsNotFought) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(bringUp({"--announce-ms", "300"}));
  ASSERT_TRUE(peer->command("take 1 " + kOtherComputer));
  ASSERT_TRUE(host.waitUntil([&] { return !host.offline.empty(); }, 10s));
  ASSERT_TRUE(peer->sync(5s));
  const size_t mark = peer->lines().size();
  sendTo(1, {{0x90, 0x7E, 0x03}});
  // Longer than the automatic re-wake of an offline unit (3 s), with its announcements
  // naming the other computer coming every 0.3 s.
  peer->waitFor([](auto&) { return false; }, 4500ms);
  ASSERT_TRUE(peer->sync(5s));
  EXPECT_EQ(peerLines(mark, [](auto& l) { return l.starts_with("rx unit=" + kUnits[1]); }), std::vector<std::string>{})
      << "nothing sent to a unit another computer holds";
  EXPECT_EQ(state(1), UnitState::offline);
  {
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.offline, std::vector<std::string>{kUnits[1]});
    EXPECT_EQ(host.onlineCount[kUnits[1]], 1);
  }

  ASSERT_TRUE(peer->command("leave 1"));
  ASSERT_TRUE(host.waitUntil([&] { return host.onlineCount[kUnits[1]] == 2; }, 10s)) << "woken once released";
}

// A power-cycled unit (out of session, its counters from 0, its motors lost) comes back online
// and the bridge paints it again; messages flow both ways on its fresh counters.
TEST_F(DeskUnderFaults, PowerCycledUnitComesBackAndIsRepainted) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NO_FATAL_FAILURE(bringUp({"--announce-ms", "300"}, true));
  // Pro Tools has put the first Fader Pack's faders (slots 8-15) somewhere.
  std::vector<int> want;
  for (int s = 0; s < 8; ++s) want.push_back(100 + 97 * s);
  Desk::q().post([this, want] {
    for (int s = 0; s < 8; ++s) bridge->setSlotFader(8 + s, want[size_t(s)]);
  });
  auto until = [&](int k, const std::vector<int>& motors) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
      if (faders(k) == motors) return true;
      peer->waitFor([](auto&) { return false; }, 100ms);
    }
    return false;
  };
  ASSERT_TRUE(until(1, want));
  // The desk sends on its counters before the power cycle.
  ASSERT_TRUE(peer->command("button 1 5 3 1"));
  ASSERT_TRUE(host.waitUntil([&] { return host.received[kUnits[1]].size() == 1; }, 10s));

  ASSERT_TRUE(peer->command("restart 1"));
  ASSERT_TRUE(peer->sync(5s));
  const size_t mark = peer->lines().size();
  ASSERT_TRUE(host.waitUntil([&] { return host.onlineCount[kUnits[1]] == 2; }, 10s)) << "back online";
  EXPECT_TRUE(until(1, want)) << "faders repainted";
  for (int s = 0; s < 8; ++s) {
    char coarse[8];
    std::snprintf(coarse, sizeof coarse, "b0%02x", s);
    EXPECT_FALSE(peerLines(mark, [&](auto& l) {
      return l.starts_with("msg unit=" + kUnits[1]) && field(l, "bytes").starts_with(coarse);
    }).empty()) << "motor " << s << " driven again after the power cycle";
  }
  EXPECT_FALSE(peerLines(mark, [](auto& l) {
    return l.starts_with("msg unit=" + kUnits[1]) && field(l, "bytes").starts_with("f013");
  }).empty()) << "displays repainted";
  {
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.offline, std::vector<std::string>{kUnits[1]});
  }
  // The desk's counters start again from 0: its messages are still taken, once each.
  ASSERT_TRUE(peer->command("button 1 6 3 1"));
  ASSERT_TRUE(peer->command("button 1 7 3 1"));
  EXPECT_TRUE(host.waitUntil([&] { return host.received[kUnits[1]].size() >= 3; }, 10s));
  ASSERT_TRUE(peer->sync(5s));
  std::lock_guard lock(host.mutex);
  EXPECT_EQ(host.received[kUnits[1]], (std::vector<std::string>{"900543", "900643", "900743"}));
}
