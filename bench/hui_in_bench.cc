// HUI input: how fast a port decodes what Pro Tools sends, and how long an arrival takes from
// the MIDI backend's receiver to the event being handed on (to onEvent, and on to a serial
// queue the way the bridge moves it to Desk::q).
#include "core/serial_queue.h"
#include "hui/hui_parser.h"
#include "hui/hui_port.h"
#include "tests/support/memory_midi.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace {

// A busy second of Pro Tools traffic in miniature: fader moves in running status, meters,
// LEDs with zone selects, V-pot rings, strip names and the time code.
std::vector<uint8_t> traffic() {
  std::vector<uint8_t> s;
  for (int round = 0; round < 64; ++round) {
    for (uint8_t strip = 0; strip < 8; ++strip) {
      s.insert(s.end(), {0xB0, strip, uint8_t(round), uint8_t(0x20 + strip), 0x30});
      s.insert(s.end(), {0xA0, strip, uint8_t(round % 12), 0xA0, strip, uint8_t(0x10 | round % 12)});
      s.insert(s.end(), {0xB0, 0x0C, strip, 0xB0, 0x2C, uint8_t(0x40 | round % 8)});
      s.insert(s.end(), {0xB0, uint8_t(0x10 + strip), uint8_t(round)});
    }
    std::vector<uint8_t> names = {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10};
    for (uint8_t strip = 0; strip < 8; ++strip) names.insert(names.end(), {strip, 'A', 'u', 'd', '1'});
    names.push_back(0xF7);
    s.insert(s.end(), names.begin(), names.end());
    s.insert(s.end(), {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7});
  }
  return s;
}

void BM_DecodeThroughput(benchmark::State& state) {
  const size_t packet = size_t(state.range(0));
  auto stream = traffic();
  HUIParser p;
  size_t events = 0;
  HUIParser::Sink sink = [&](const HUIIn&) { ++events; };
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += packet)
      p.receive(std::span(stream).subspan(at, std::min(packet, stream.size() - at)), sink);
  }
  benchmark::DoNotOptimize(events);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
// 3: one message per packet, as RtMidi delivers; 256: the most a packet carries.
BENCHMARK(BM_DecodeThroughput)->Arg(3)->Arg(256);

// One fader move (both halves) from the backend's receiver to onEvent.
void BM_ArrivalToOnEvent(benchmark::State& state) {
  MemoryMidi midi;
  auto bank = HUIBank::create(midi, 1);
  int value = 0;
  bank->port(0).setOnEvent([&](const HUIIn& e) { value = std::get<HUIIn::Fader>(e.event).value; });
  const uint8_t move[] = {0xB0, 0x02, 0x55, 0xB0, 0x22, 0x30};
  for (auto _ : state) {
    midi.inject(0, move);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ArrivalToOnEvent);

// The same, on to a serial queue's thread as the bridge hands events to Desk::q; the time
// is measured per arrival, from before the receiver is called to the job running.
void BM_ArrivalToQueue(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  MemoryMidi midi;
  auto bank = HUIBank::create(midi, 1);
  SerialQueue q("bench-desk");
  std::atomic<int64_t> ranAt{0};
  bank->port(0).setOnEvent([&](const HUIIn&) {
    q.post([&] { ranAt.store(Clock::now().time_since_epoch().count(), std::memory_order_release); });
  });
  const uint8_t move[] = {0xB0, 0x02, 0x55, 0xB0, 0x22, 0x30};
  std::vector<double> us;
  for (auto _ : state) {
    ranAt.store(0);
    auto start = Clock::now();
    midi.inject(0, move);
    int64_t end;
    while ((end = ranAt.load(std::memory_order_acquire)) == 0) {
    }
    double t = std::chrono::duration<double>(Clock::duration(end) - start.time_since_epoch()).count();
    state.SetIterationTime(t);
    us.push_back(t * 1e6);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
}
BENCHMARK(BM_ArrivalToQueue)->UseManualTime();

}  // namespace
