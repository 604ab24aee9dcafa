// The desk link under motor-fader load on real raw Ethernet: the host end of a veth pair runs
// BPFTransport and Desk, fake-desk runs the unit in a network namespace. Every millisecond all
// 32 fader targets change; the session coalesces per strip and keeps one frame in flight.
// Reported: data frames per second, this process's CPU (share of one core; it includes the load
// generator and the kernel's delivery into the namespace) and that of the "desk" and reader
// threads alone, resident memory at
// the start and end of the run, and whether the desk ends on the newest target of every strip.
// Needs root (veth pair and namespace); skips otherwise.
#include "bench/proc_stats.h"
#include "desk/bpf_transport.h"
#include "desk/desk.h"
#include "desk/digi_enc.h"
#include "selftest/loop_transport.h"

#include "core/log.h"
#include "tests/support/veth.h"
#include "tests/support/child_process.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// CPU seconds the desk's threads (its queue, "desk", and the interface readers, "bpf-") ran
// between two readings.
double deskThreadsRan(const ProcStats::ThreadTimes& before, const ProcStats::ThreadTimes& after) {
  return ProcStats::ranBetween(before, after, "desk") + ProcStats::ranBetween(before, after, "bpf-");
}

void BM_ThirtyTwoFadersEveryMillisecond(benchmark::State& state) {
  if (auto why = VethPair::skipReason(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  Log::echo = false;
  auto pair = VethPair::create();
  auto peer = pair ? ChildProcess::start(FAKE_DESK, pair->ns,
                                         {"--iface", pair->peer, "--quiet", "--unit", "00:a0:7e:00:00:31,MAINUNIT,1.0"})
                   : nullptr;
  if (!peer || !peer->waitFor([](auto& l) { return l.starts_with("ready "); }, 10s)) {
    state.SkipWithError("fake-desk did not start");
    return;
  }
  std::optional<BPFTransport> wire(std::in_place, pair->host);
  LoopTransport transport(&*wire);  // counts the data frames the session writes
  // The wire goes before `transport`, whose receiver its reader threads call until joined.
  struct WireFirst {
    std::optional<BPFTransport>& wire;
    ~WireFirst() { wire.reset(); }
  } wireFirst{wire};
  auto desk = Desk::create(transport, {}, {});
  std::atomic<bool> online{false};
  desk->onOnline = [&](DeskUnit&) { online = true; };
  if (!desk->start()) {
    state.SkipWithError("desk did not start");
    return;
  }
  for (int i = 0; i < 1000 && !online; ++i) std::this_thread::sleep_for(10ms);
  if (!online) {
    state.SkipWithError("unit did not come online");
    return;
  }

  const auto span = std::chrono::seconds(state.range(0));
  int last[32] = {};
  for (auto _ : state) {
    const double rssStart = ProcStats::residentMB(::getpid());
    const uint64_t framesStart = transport.dataFrameCount();
    const double cpuStart = ProcStats::cpuSeconds(::getpid());
    const auto threadsStart = ProcStats::threadCpu(::getpid());
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    int step = 0;
    while (std::chrono::steady_clock::now() - start < span) {
      ++step;
      for (int s = 0; s < 32; ++s) last[s] = (step * 7 + s * 31) % 1024;
      std::vector<std::vector<uint8_t>> batch;
      for (int s = 0; s < 32; ++s) batch.push_back(DigiEnc::fader(s, last[s]));
      Desk::q().post([&desk, batch = std::move(batch)] { desk->send(*desk->units().at(0), batch); });
      next += 1ms;
      std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["frames_per_s"] = static_cast<double>(transport.dataFrameCount() - framesStart) / wall;
    state.counters["cpu_share"] = (ProcStats::cpuSeconds(::getpid()) - cpuStart) / wall;
    state.counters["desk_and_reader_cpu_share"] = deskThreadsRan(threadsStart, ProcStats::threadCpu(::getpid())) / wall;
    state.counters["rss_start_MB"] = rssStart;
    state.counters["rss_end_MB"] = ProcStats::residentMB(::getpid());
  }
  // The newest target of every strip reaches the desk once the line is quiet.
  std::this_thread::sleep_for(300ms);
  peer->command("faders 0");
  auto faders = peer->waitFor([](auto& l) { return l.starts_with("faders "); }, 5s);
  std::ostringstream want;
  for (int v : last) want << " " << v;
  bool newest = faders && faders->ends_with(want.str());
  state.counters["newest_wins"] = newest ? 1 : 0;
  Desk::q().sync([&] {
    state.counters["online_at_end"] = desk->units().at(0)->state == UnitState::online ? 1 : 0;
    desk.reset();
  });
}
BENCHMARK(BM_ThirtyTwoFadersEveryMillisecond)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
