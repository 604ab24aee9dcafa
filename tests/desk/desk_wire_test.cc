// The session manager on real raw Ethernet: the host end of a veth pair runs BPFTransport and
// Desk; fake-desk runs in a network namespace on the other end and drops frames both ways.

#include "desk/bpf_transport.h"
#include "desk/desk.h"

#include "core/log.h"
#include "tests/support/veth.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

namespace {

using namespace std::chrono_literals;

const char* kUnits[] = {"00:a0:7e:00:00:11", "00:a0:7e:00:00:12", "00:a0:7e:00:00:13"};

// Distinct three-byte note messages, the i-th of a stream. To the desk each is the LED of a
// button (i / 64) and zone (i % 64) of its own, switched off: the host's queue keeps only the
// newest message per LED, so messages for one LED would rightly not all arrive.
std::vector<uint8_t> note(int i) {
  return {0x90, static_cast<uint8_t>((i >> 6) & 0x7F), static_cast<uint8_t>(i & 0x3F)};
}

std::string compact(const std::vector<uint8_t>& m) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x%02x", m[0], m[1], m[2]);
  return text;
}

// Host-side record of the session, filled on Desk::q.
struct HostSide {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> online;
  std::map<std::string, std::vector<std::string>> received;  // unit → messages in order

  template <typename P>
  bool waitUntil(P done, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, done);
  }
};

}  // namespace

TEST(DeskOnTheWire, HandshakeAndBurstsBothWaysWithFivePercentLoss) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  auto pair = VethPair::create();
  ASSERT_TRUE(pair);

  std::vector<std::string> args{"--iface", pair->peer, "--announce-ms", "200", "--drop-in", "0.05",
                                "--drop-out", "0.05", "--seed", "7"};
  for (auto* mac : kUnits) args.insert(args.end(), {"--unit", std::string(mac) + ",FADERPAK,3.1"});
  args[args.size() - 1] = std::string(kUnits[2]) + ",MAINUNIT,3.1";
  auto peer = ChildProcess::start(FAKE_DESK, pair->ns, args);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->waitFor([](auto& l) { return l.starts_with("ready "); }, 10s));

  HostSide host;
  BPFTransport transport(pair->host);
  auto desk = Desk::create(transport, {}, {});
  desk->onOnline = [&](DeskUnit& u) {
    std::lock_guard lock(host.mutex);
    host.online.insert(macString(u.mac));
    host.changed.notify_all();
  };
  desk->onMessage = [&](DeskUnit& u, const DigiMsg& m) {
    auto* n = std::get_if<DigiMsg::Note>(&m.value);
    std::lock_guard lock(host.mutex);
    host.received[macString(u.mac)].push_back(n ? compact({0x90, n->key, n->velocity}) : "other");
    host.changed.notify_all();
  };
  ASSERT_TRUE(desk->start());
  ASSERT_TRUE(host.waitUntil([&] { return host.online.size() == 3; }, 30s)) << "units online: " << host.online.size();
  Desk::q().sync([&] {
    auto order = desk->ordered();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(macString(order[0]->mac), kUnits[2]) << "the Main unit comes first";
  });

  constexpr int kCount = 300;
  // Host to desk, in batches as the bridge would send them; desk to host, in commands of 10.
  for (int start = 0; start < kCount; start += 10) {
    Desk::q().post([&desk, start] {
      for (auto& u : desk->units()) {
        std::vector<std::vector<uint8_t>> batch;
        for (int i = start; i < start + 10; ++i) batch.push_back(note(i));
        desk->send(*u, batch);
      }
    });
    for (auto* mac : kUnits) {
      std::string line = std::string("send ") + mac;
      for (int i = start; i < start + 10; ++i) {
        line += ' ';
        line += compact(note(i));
      }
      ASSERT_TRUE(peer->command(line));
    }
  }

  std::vector<std::string> want;
  for (int i = 0; i < kCount; ++i) want.push_back(compact(note(i)));
  EXPECT_TRUE(host.waitUntil([&] {
    for (auto* mac : kUnits)
      if (host.received[mac].size() < kCount) return false;
    return true;
  }, 60s));
  // The peer side: every host message printed once, in order, per unit.
  std::map<std::string, std::vector<std::string>> atDesk;
  auto countAtDesk = [&] {
    size_t n = 0;
    for (auto& [mac, msgs] : atDesk) n += msgs.size();
    return n;
  };
  peer->waitFor([&](const std::string& l) {
    if (!l.starts_with("msg ")) return false;
    auto unit = l.substr(9, 17);
    auto bytes = l.substr(l.find("bytes=") + 6);
    atDesk[unit].push_back(bytes);
    return countAtDesk() >= 3 * kCount;
  }, 60s);
  // Nothing more arrives late: no copy slips through after the last one.
  ASSERT_TRUE(peer->sync(10s));
  for (auto& l : peer->lines())
    if (l.starts_with("gaveup ")) ADD_FAILURE() << l;
  std::lock_guard lock(host.mutex);
  for (auto* mac : kUnits) {
    SCOPED_TRACE(mac);
    EXPECT_EQ(host.received[mac], want) << "desk to host";
    EXPECT_EQ(atDesk[mac], want) << "host to desk";
  }
  int dropped = 0;
  for (auto& l : peer->lines()) dropped += l.ends_with(" dropped=1");
  EXPECT_GT(dropped, 0) << "the fault injection did drop frames";
}

// A power cycle (fake-desk's `restart`): the unit leaves the session and counts its frames from
// 0 again. Its first frame after coming back is lost once; the re-send carries counter 0, as did
// the last frame before the cycle, and must still be delivered.
TEST(DeskOnTheWire, PowerCycledUnitsResentFirstFrameIsDelivered) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  auto pair = VethPair::create();
  ASSERT_TRUE(pair);
  const std::string mac = kUnits[0];
  auto peer = ChildProcess::start(FAKE_DESK, pair->ns,
                                  {"--iface", pair->peer, "--announce-ms", "200", "--unit", mac + ",MAINUNIT,3.1"});
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->waitFor([](auto& l) { return l.starts_with("ready "); }, 10s));

  HostSide host;
  int onlines = 0;  // Guarded by host.mutex.
  BPFTransport transport(pair->host);
  auto desk = Desk::create(transport, {}, {});
  desk->onOnline = [&](DeskUnit&) {
    std::lock_guard lock(host.mutex);
    ++onlines;
    host.changed.notify_all();
  };
  desk->onMessage = [&](DeskUnit& u, const DigiMsg& m) {
    auto* n = std::get_if<DigiMsg::Note>(&m.value);
    std::lock_guard lock(host.mutex);
    host.received[macString(u.mac)].push_back(n ? compact({0x90, n->key, n->velocity}) : "other");
    host.changed.notify_all();
  };
  ASSERT_TRUE(desk->start());
  ASSERT_TRUE(host.waitUntil([&] { return onlines == 1; }, 30s));

  // The unit's first frame ever: counter 0, acknowledged.
  ASSERT_TRUE(peer->command("send 0 900942"));
  ASSERT_TRUE(peer->waitFor([](auto& l) { return l.starts_with("acked ") && l.ends_with(" ctr=0"); }, 10s));
  ASSERT_TRUE(host.waitUntil([&] { return host.received[mac].size() == 1; }, 10s));

  ASSERT_TRUE(peer->command("restart 0"));
  ASSERT_TRUE(peer->waitFor([](auto& l) { return l.starts_with("session "); }, 15s)) << "woken again";
  ASSERT_TRUE(host.waitUntil([&] { return onlines == 2; }, 15s));

  // The first copy of the first frame after the cycle goes missing; the unit re-sends it
  // 100 ms later with retry 1 and counter 0.
  ASSERT_TRUE(peer->command("set drop-out 1"));
  ASSERT_TRUE(peer->command("send 0 900a42"));
  ASSERT_TRUE(peer->command("set drop-out 0"));
  ASSERT_TRUE(peer->waitFor([](auto& l) { return l.starts_with("acked ") && l.ends_with(" ctr=0"); }, 10s))
      << "the re-send is acknowledged";
  EXPECT_TRUE(host.waitUntil([&] { return host.received[mac].size() == 2; }, 5s));
  std::lock_guard lock(host.mutex);
  EXPECT_EQ(host.received[mac], (std::vector<std::string>{"900942", "900a42"}));
}
