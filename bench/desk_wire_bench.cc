// The desk link under motor-fader load on real raw Ethernet: the host end of a veth pair runs
// BPFTransport and Desk, fake-desk runs the unit in a network namespace. Every millisecond all
// 32 fader targets change; the session coalesces per strip and keeps one frame in flight.
// Reported: data frames per second, this process's CPU (share of one core; it includes the load
// generator and the kernel's delivery into the namespace) and that of the "desk" and reader
// threads alone, resident memory at
// the start and end of the run, and whether the desk ends on the newest target of every strip.
// Needs root (veth pair and namespace); skips otherwise.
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

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of this process's threads whose name begins with `prefix`.
double threadCpuSeconds(const std::string& prefix) {
  double total = 0;
  for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (!name.starts_with(prefix)) continue;
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    total += static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return total;
}

double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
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
    const double rssStart = residentMB();
    const uint64_t framesStart = transport.dataFrameCount();
    const double cpuStart = cpuSeconds();
    const double deskStart = threadCpuSeconds("desk") + threadCpuSeconds("bpf-");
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
    state.counters["cpu_share"] = (cpuSeconds() - cpuStart) / wall;
    state.counters["desk_and_reader_cpu_share"] =
        (threadCpuSeconds("desk") + threadCpuSeconds("bpf-") - deskStart) / wall;
    state.counters["rss_start_MB"] = rssStart;
    state.counters["rss_end_MB"] = residentMB();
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
