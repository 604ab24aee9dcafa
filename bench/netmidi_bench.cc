// Latency through the real Desk, Bridge and network MIDI session, in process, with a pretend
// desk in memory and a participant of our own on a loopback UDP socket (it speaks the session
// protocol with the same codecs, as a Mac would):
//   DeskToRtp: a desk data frame (a fader move) handed to the desk queue -> the RTP MIDI
//              datagram carrying the HUI fader bytes received by the participant.
//   RtpToDesk: an RTP MIDI datagram with HUI fader bytes sent by the participant -> the data
//              frame written to the transport (nothing in flight: the pretend desk acknowledges
//              every frame at once).
// Both include one pass through the loopback interface. Each reports p50 and p99 in µs.

#include "bridge/bridge.h"
#include "core/log.h"
#include "netmidi/net_midi.h"

#include "bench/participant.h"
#include "bench/pretend_desk.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

using bench::announcement;
using bench::frameFrom;
using bench::kHost;
using bench::Participant;
using bench::PretendDesk;

struct Setup {
  Setup() {
    Log::echo = false;
    const int port = 30000 + int(::getpid() % 1000) * 8;
    NetMidi::Options options;
    options.settings.firstPort = port;
    options.allowed = AllowedAddresses(ownSubnets());
    auto net = NetMidi::start(std::move(options));
    if (!net) {
      std::fprintf(stderr, "%s\n", net.error().description().c_str());
      std::exit(1);
    }
    std::vector<std::unique_ptr<MidiClient>> clients;
    clients.push_back(std::move(*net));
    bank = std::make_unique<HUIBank>(std::move(HUIBank::create(std::move(clients), 4).value()));
    Desk::Options deskOptions;
    deskOptions.queue = &queue;
    deskOptions.isOurs = [](const Mac& m) { return m == kHost; };
    desk = Desk::create(wire, Config{}, std::move(deskOptions));
    wire.desk = desk;
    wire.queue = &queue;
    bridge = Bridge::create(*desk, *bank, Config{});
    queue.sync([&] {
      desk->receive(announcement(false), "en0");
      desk->receive(announcement(true), "en0");
    });
    participant = std::make_unique<Participant>(port);
    if (!participant->join()) {
      std::fprintf(stderr, "the participant could not join Vantlow 1\n");
      std::exit(1);
    }
  }
  ~Setup() {
    queue.sync([&] { bridge.reset(); });
  }
  SerialQueue queue{"desk-bench"};
  PretendDesk wire;
  std::unique_ptr<HUIBank> bank;
  std::shared_ptr<Desk> desk;
  std::shared_ptr<Bridge> bridge;
  std::unique_ptr<Participant> participant;
};

void report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void DeskToRtp(benchmark::State& state) {
  Setup s;
  uint32_t counter = 0;
  std::vector<double> us;
  for (auto _ : state) {
    ++counter;
    auto frame = frameFrom(FrameCmd::data, {0xB0, 0x05, 0x55, 0x25, uint8_t((counter % 8) << 4)}, counter);
    auto start = Clock::now();
    s.queue.post([&s, frame] { s.desk->receive(frame, "en0"); });
    benchmark::DoNotOptimize(s.participant->receiveMidi());
    auto end = Clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    state.PauseTiming();
    s.queue.sync([] {});
    state.ResumeTiming();
  }
  report(state, us);
}
BENCHMARK(DeskToRtp)->UseManualTime()->Iterations(20000);

void RtpToDesk(benchmark::State& state) {
  Setup s;
  int value = 0;
  std::vector<double> us;
  s.queue.sync([] {});
  size_t seen = s.wire.count();
  for (auto _ : state) {
    value = (value + 1) % 1024;
    const uint8_t bytes[] = {0xB0, 0x02, uint8_t(value >> 3), 0xB0, 0x22, uint8_t((value & 7) << 4)};
    auto start = Clock::now();
    s.participant->sendMidi(bytes);
    seen = s.wire.waitPast(seen);
    auto end = Clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    state.PauseTiming();
    s.queue.sync([] {});
    seen = s.wire.count();
    state.ResumeTiming();
  }
  report(state, us);
}
BENCHMARK(RtpToDesk)->UseManualTime()->Iterations(20000);

}  // namespace
