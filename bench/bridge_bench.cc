// Latency through the real Desk and Bridge with in-memory ends, each way:
//   DeskToHUI: a desk data frame (a fader move) handed to the desk queue -> HUI bytes handed to
//              the MIDI system.
//   HUIToDesk: HUI fader bytes arriving at a port -> the data frame written to the transport
//              (nothing in flight: the pretend desk acknowledges every frame at once).
// Each reports p50 and p99 of its iterations in microseconds.

#include "tests/support/desk_rig.h"
#include "tests/support/memory_midi.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

using bench::frameFrom;

// The rig on MemoryMidi, which keeps what the ports send for the bench to wait on.
struct Setup {
  MemoryMidi midi;
  bench::DeskRig rig{std::make_unique<HUIBank>(std::move(HUIBank::create(midi, 4).value()))};
  SerialQueue& queue = rig.queue;
  std::shared_ptr<Desk>& desk = rig.desk;
  LoopTransport& wire = rig.pretend.wire;
};

void report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void DeskToHUI(benchmark::State& state) {
  Setup s;
  uint32_t counter = 0;
  std::vector<double> us;
  s.midi.takeSent(0);
  for (auto _ : state) {
    ++counter;
    // Strip 5 moves by one step each time, so every frame gives HUI fader bytes.
    auto frame = frameFrom(FrameCmd::data, {0xB0, 0x05, 0x55, 0x25, uint8_t((counter % 8) << 4)}, counter);
    auto start = Clock::now();
    s.queue.post([&s, frame] { s.desk->receive(frame, "en0"); });
    s.midi.waitSent(0, 1);
    auto end = Clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    state.PauseTiming();
    s.queue.sync([] {});
    s.midi.takeSent(0);
    state.ResumeTiming();
  }
  report(state, us);
}
BENCHMARK(DeskToHUI)->UseManualTime()->Iterations(20000);

void HUIToDesk(benchmark::State& state) {
  Setup s;
  int value = 0;
  std::vector<double> us;
  s.queue.sync([] {});
  uint64_t seen = s.wire.dataFrameCount();
  for (auto _ : state) {
    value = (value + 1) % 1024;
    const uint8_t bytes[] = {0xB0, 0x02, uint8_t(value >> 3), 0xB0, 0x22, uint8_t((value & 7) << 4)};
    auto start = Clock::now();
    s.midi.inject(0, bytes);  // this thread stands in for the MIDI delivery thread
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
BENCHMARK(HUIToDesk)->UseManualTime()->Iterations(20000);

}  // namespace
