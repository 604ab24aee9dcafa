// Frame encoding and decoding + body parsing at the largest body the session ever builds
// (314 bytes). Budget: decode + reading the body of a full frame under 300 ns, allocating
// nothing (allocs_per_frame, counted by alloc_count.cc). BM_FloorRunningStatusWalk is the
// machine's floor for that figure at the moment it runs.
#include "bench/alloc_count.h"
#include "desk/digi_frame.h"

#include <benchmark/benchmark.h>

namespace {

// 314 body bytes the way the session fills them: fader moves (b0 zz hi b0 zz+20 lo) and LED
// notes, with running status where the desk would use it.
DigiFrame fullFrame() {
  DigiFrame f;
  f.dst = {0x00, 0xA0, 0x7E, 0x00, 0x00, 0x01};
  f.src = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  f.sendCounter = 1234;
  while (f.body.size() + 6 <= 314) {
    uint8_t strip = static_cast<uint8_t>(f.body.size() / 6 % 8);
    f.body.insert(f.body.end(), {0xB0, strip, 0x40, 0xB0, static_cast<uint8_t>(0x20 + strip), 0x10});
    ++f.numCommands;
  }
  while (f.body.size() < 314) f.body.push_back(0x00);
  return f;
}

void BM_Encode(benchmark::State& state) {
  DigiFrame f = fullFrame();
  for (auto _ : state) {
    auto wire = f.encode();
    benchmark::DoNotOptimize(wire.data());
  }
}
BENCHMARK(BM_Encode);

void BM_DecodeAndParseBody(benchmark::State& state) {
  auto wire = fullFrame().encode();
  const uint64_t before = bench::threadAllocations();
  for (auto _ : state) {
    auto frame = DigiFrameView::decode(wire);
    size_t kinds = 0;
    for (const DigiMsg& m : DigiBody(frame->body)) kinds += m.value.index();
    benchmark::DoNotOptimize(kinds);
  }
  state.counters["allocs_per_frame"] =
      double(bench::threadAllocations() - before) / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_DecodeAndParseBody);

// The floor under the figure above on the machine at hand, run beside it because a shared or
// virtual machine's speed drifts from minute to minute: the same body walked byte by byte with
// running status, as any reader of it must (each message's length depends on its status), but
// with no message made, no bounds kept and no sysex looked for.
void BM_FloorRunningStatusWalk(benchmark::State& state) {
  auto wire = fullFrame().encode();
  const std::span<const uint8_t> body(wire.data() + 30, 314);
  for (auto _ : state) {
    benchmark::DoNotOptimize(body.data());
    size_t pos = 0, messages = 0;
    uint8_t running = 0;
    while (pos < body.size()) {
      uint8_t status = body[pos];
      if (status & 0x80)
        ++pos;
      else
        status = running;
      pos += (status & 0xE0) == 0xC0 ? 1 : 2;
      running = status;
      ++messages;
    }
    benchmark::DoNotOptimize(messages);
  }
}
BENCHMARK(BM_FloorRunningStatusWalk);

}  // namespace
