// Latency through the real Desk, Bridge and network MIDI session, in process, with a pretend
// desk in memory and a participant of our own on a loopback UDP socket (it speaks the session
// protocol with the same codecs, as a Mac would):
//   DeskToRtp: a desk data frame (a fader move) handed to the desk queue -> the RTP MIDI
//              datagram carrying the HUI fader bytes received by the participant.
//   RtpToDesk: an RTP MIDI datagram with HUI fader bytes sent by the participant -> the data
//              frame written to the transport (nothing in flight: the pretend desk acknowledges
//              every frame at once).
// Both include one pass through the loopback interface. Each reports p50 and p99 in µs.

#include "tests/support/desk_rig.h"
#include "tests/support/participant.h"
#include "netmidi/net_midi.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

using bench::frameFrom;
using bench::Participant;

// The HUI ports on the network MIDI session alone.
std::unique_ptr<HUIBank> netPorts(int port) {
  Log::echo = false;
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
  return std::make_unique<HUIBank>(std::move(HUIBank::create(std::move(clients), 4).value()));
}

struct Setup {
  Setup() {
    participant = std::make_unique<Participant>(port);
    if (!participant->join()) {
      std::fprintf(stderr, "the participant could not join Vantlow 1\n");
      std::exit(1);
    }
  }
  const int port = 30000 + int(::getpid() % 1000) * 8;
  bench::DeskRig rig{netPorts(port)};
  SerialQueue& queue = rig.queue;
  std::shared_ptr<Desk>& desk = rig.desk;
  LoopTransport& wire = rig.pretend.wire;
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
  uint64_t seen = s.wire.dataFrameCount();
  for (auto _ : state) {
    value = (value + 1) % 1024;
    const uint8_t bytes[] = {0xB0, 0x02, uint8_t(value >> 3), 0xB0, 0x22, uint8_t((value & 7) << 4)};
    auto start = Clock::now();
    s.participant->sendMidi(bytes);
    seen = s.wire.waitDataPast(seen);
    auto end = Clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    state.PauseTiming();
    s.queue.sync([] {});
    seen = s.wire.dataFrameCount();
    state.ResumeTiming();
  }
  report(state, us);
}
BENCHMARK(RtpToDesk)->UseManualTime()->Iterations(20000);

}  // namespace
