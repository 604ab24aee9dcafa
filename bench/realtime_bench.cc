// Desk frame on the wire → HUI bytes handed to the MIDI system, in process, while every core
// is kept busy by a CPU hog: the real BPFTransport on a veth pair (its reader thread), the real
// desk queue and bridge, and a MIDI system that stamps the moment bytes are handed to it. Run
// it twice to compare: as it is (the desk queue and the reader at real-time priority, where
// the system allows it) and with VANTLOW_REALTIME=off.
//
//   realtime_bench [events]        prints these figures as lines of JSON:
//     realtime_priority            the desk thread's priority (0: normal)
//     read_to_hui_p50_us, read_to_hui_p99_us, read_to_hui_max_us
//
// A pretend Main unit on the far end of the veth (a raw socket in its namespace) comes online,
// then presses and releases PLAY once every 2 ms; each press or release is one HUI message
// group on "Vantlow 1". Needs root for the veth pair. The pretend unit's sending thread runs at
// a real-time priority in both runs: a real desk's load is not this computer's.

#include "bench/bench_result.h"
#include "tests/support/counting_midi.h"
#include "bridge/bridge.h"
#include "core/config.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/realtime.h"
#include "desk/bpf_transport.h"
#include "desk/desk.h"
#include "hui/hui_port.h"
#include "tests/support/cpu_hog.h"
#include "tests/support/veth.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// When each HUI message group reached the MIDI system.
struct Stamps {
  Mutex lock;
  std::condition_variable_any arrived;
  std::vector<Clock::time_point> stamps GUARDED_BY(lock);
};

DigiFrame fromUnit(const Mac& unit, const Mac& host, uint8_t cmd) {
  DigiFrame f;
  f.src = unit;
  f.dst = host;
  f.cmd = cmd;
  return f;
}

DigiFrame announcement(const Mac& unit, const Mac& host, bool inSession) {
  return Announce{inSession ? host : Mac{}, "", "MAINUNIT", inSession}.encode(unit);
}

int fail(const char* why) {
  std::fprintf(stderr, "realtime_bench: %s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 5000;
  Log::echo = false;
  if (auto why = VethPair::skipReason(); !why.empty()) return fail(why.c_str());
  auto pair = VethPair::create();
  if (!pair) return fail("could not make a veth pair");
  auto peer = PeerSocket::open(*pair);
  if (!peer) return fail("could not open the far end");
  const Mac unit{0x00, 0xA0, 0x7E, 0x00, 0x00, 0x01};

  Stamps arrivals;
  bench::CountingMidi midi;
  midi.onGroup = [&arrivals] {
    auto now = Clock::now();
    MutexLock guard(arrivals.lock);
    arrivals.stamps.push_back(now);
    arrivals.arrived.notify_all();
  };
  auto bank = HUIBank::create(midi, 4);
  if (!bank) return fail("could not make the HUI ports");
  BPFTransport transport(pair->host);
  Desk::Options options;
  options.isOurs = [&](const Mac& m) { return m == pair->hostMac; };
  auto desk = Desk::create(transport, {}, options);
  auto bridge = Bridge::create(*desk, *bank, {});
  if (!desk->start()) return fail("the transport did not start");
  int priority = 0;
  Desk::q().sync([&] {
    sched_param param{};
    int policy = 0;
    pthread_getschedparam(pthread_self(), &policy, &param);
    priority = policy == SCHED_FIFO || policy == SCHED_RR ? param.sched_priority : 0;
  });

  // Session start, as the unit does it: e0; the host's e2; a0; e1 naming the host.
  auto isOnline = [&] {
    return Desk::q().sync([&] { return !desk->units().empty() && desk->units()[0]->state == UnitState::online; });
  };
  for (auto end = Clock::now() + 20s; !isOnline() && Clock::now() < end;) {
    (void)peer->send(announcement(unit, {}, false).encode());
    for (auto f = peer->receive(500ms); f; f = peer->receive(50ms)) {
      auto frame = DigiFrame::decode(*f);
      if (!frame || frame->cmd != FrameCmd::wake) continue;
      DigiFrame ack = fromUnit(unit, pair->hostMac, FrameCmd::ack);
      ack.ackCounter = frame->sendCounter;
      (void)peer->send(ack.encode());
      (void)peer->send(announcement(unit, pair->hostMac, true).encode());
      std::this_thread::sleep_for(100ms);
      break;
    }
  }
  const bool online = isOnline();
  if (!online) return fail("the pretend unit did not come online");
  // The host's repaint of the unit and its acknowledgements run out before measuring.
  std::atomic<bool> stop{false};
  std::thread acker([&] {
    while (!stop) {
      auto f = peer->receive(20ms);
      if (!f) continue;
      auto frame = DigiFrame::decode(*f);
      if (!frame || frame->cmd != FrameCmd::data) continue;
      DigiFrame ack = fromUnit(unit, pair->hostMac, FrameCmd::ack);
      ack.ackCounter = frame->sendCounter;
      (void)peer->send(ack.encode());
    }
  });
  std::this_thread::sleep_for(1s);
  {
    MutexLock guard(arrivals.lock);
    arrivals.stamps.clear();
  }

  std::vector<double> us;
  bool senderRealtime = false;
  {
    CpuHog hog;
    // The pretend unit stands for a desk on its own hardware, which this computer's load does
    // not delay: it sends at a real-time priority above ours in both runs (as root). Only
    // after the hog has started: new threads take their maker's priority.
    sched_param deskHardware{};
    deskHardware.sched_priority = Realtime::kPriority + 10;
    senderRealtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &deskHardware) == 0;
    std::this_thread::sleep_for(200ms);
    uint32_t counter = 0;
    for (int i = 0; i < events; ++i) {
      DigiFrame press = fromUnit(unit, pair->hostMac, FrameCmd::data);
      press.sendCounter = counter++;
      press.numCommands = 1;
      press.body = {0x90, 0x10, uint8_t(i % 2 ? 0x1C : 0x5C)};  // PLAY down, then up
      auto bytes = press.encode();
      size_t before;
      {
        MutexLock guard(arrivals.lock);
        before = arrivals.stamps.size();
      }
      auto sent = Clock::now();
      (void)peer->send(bytes);
      MutexLock guard(arrivals.lock);
      if (!arrivals.arrived.wait_for(guard, 2s,
                                     [&]() REQUIRES(arrivals.lock) { return arrivals.stamps.size() > before; }))
        continue;
      us.push_back(std::chrono::duration<double, std::micro>(arrivals.stamps[before] - sent).count());
      guard.unlock();
      std::this_thread::sleep_for(2ms);
    }
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
  }
  stop = true;
  acker.join();
  if (us.size() < size_t(events) * 9 / 10) return fail("too many presses never reached the MIDI system");
  std::sort(us.begin(), us.end());
  auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(double(us.size()) * q))]; };
  bench::result("realtime_priority", priority);
  bench::result("sender_realtime", senderRealtime ? 1 : 0);
  bench::result("events", double(us.size()));
  bench::result("read_to_hui_p50_us", at(0.5));
  bench::result("read_to_hui_p99_us", at(0.99));
  bench::result("read_to_hui_max_us", us.back());
  Desk::q().sync([&] { bridge.reset(); });
  return 0;
}
