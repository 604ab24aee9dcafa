// What the recovery journal buys on a network that loses packets: Vantlow's four sessions and
// four of Pro Tools' (both NetMidi) in network namespaces of their own, nftables dropping a
// share of the RTP MIDI datagrams both ways, and a seeded HUI workload on all four sessions
// (tests/support/lossy_network.h has the rig and the workload). For each cell, journal on and
// off at 1, 5 and 20 % lost (the session commands spared), and at 5 % with them lost too, the
// share of the 32 strips that end wrong, each way, over `seeds` seeds (mean, least, most):
//   desk: what Pro Tools sent (faders, names, meters, LEDs) against what the desk got
//   pro_tools: what the desk sent (faders, touches, switches) against what Pro Tools got
// plus the share with wrong LEDs alone on the desk, and, with the journal on, the journal's
// bytes per datagram each way. Then one run each way at 5 % lost, journal on and off, one at a
// time: the netmidi threads' CPU (both sides, eight sessions) over the run.
// Runs go `parallel` at a time, each in namespaces of its own. Needs root, ip and nft.
//
//   netmidi_loss_bench [seeds (20)] [parallel (8)]
#include "bench/bench_result.h"
#include "bench/proc_stats.h"
#include "core/log.h"
#include "tests/support/lossy_network.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <thread>

namespace {

struct Cell {
  const char* name;
  lossy::LossRun run;
};

const Cell kCells[] = {
    {"on_1", {true, 1, true}},      {"off_1", {false, 1, true}},      {"on_5", {true, 5, true}},
    {"off_5", {false, 5, true}},    {"on_20", {true, 20, true}},      {"off_20", {false, 20, true}},
    {"on_5_all", {true, 5, false}}, {"off_5_all", {false, 5, false}},
};

void spread(const std::string& key, std::vector<double> v) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  bench::result(key + "_mean_pct", std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()));
  bench::result(key + "_min_pct", v.front());
  bench::result(key + "_max_pct", v.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (auto why = lossy::skipReason(); !why.empty()) {
    std::fprintf(stderr, "netmidi_loss_bench: %s\n", why.c_str());
    return 1;
  }
  Log::echo = false;
  const int seeds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int parallel = argc > 2 ? std::atoi(argv[2]) : 8;
  bench::result("loss_seeds", seeds);
  constexpr size_t kCellCount = std::size(kCells);
  std::vector<std::vector<lossy::Outcome>> outcomes(kCellCount);
  std::mutex lock;
  std::atomic<size_t> next{0};
  std::atomic<int> failures{0};
  const size_t jobs = kCellCount * size_t(seeds);
  auto worker = [&] {
    for (size_t job; (job = next++) < jobs;) {
      const size_t cell = job % kCellCount;
      const auto seed = uint32_t(1000 + job / kCellCount);
      std::string error;
      auto out = lossy::lossRun(kCells[cell].run, seed, error);
      std::lock_guard g(lock);
      if (!error.empty()) {
        std::fprintf(stderr, "netmidi_loss_bench: %s, seed %u: %s\n", kCells[cell].name, seed, error.c_str());
        ++failures;
        continue;
      }
      std::fprintf(stderr, "%s seed %u: %s\n", kCells[cell].name, seed, out.text().c_str());
      outcomes[cell].push_back(out);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < std::max(1, parallel); ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();

  for (size_t c = 0; c < kCellCount; ++c) {
    std::vector<double> desk, host, leds;
    uint64_t boxJournals = 0, boxBytes = 0, ptJournals = 0, ptBytes = 0;
    for (const auto& o : outcomes[c]) {
      desk.push_back(100.0 * (o.deskWrong + o.deskLedsWrong) / 32);
      leds.push_back(100.0 * o.deskLedsWrong / 32);
      host.push_back(100.0 * o.hostWrong / 32);
      boxJournals += o.boxJournals;
      boxBytes += o.boxJournalBytes;
      ptJournals += o.ptJournals;
      ptBytes += o.ptJournalBytes;
    }
    const std::string key = std::string("loss_") + kCells[c].name;
    spread(key + "_desk", desk);
    spread(key + "_desk_leds", leds);
    spread(key + "_pro_tools", host);
    bench::result(key + "_runs", double(outcomes[c].size()));
    if (kCells[c].run.journal) {
      bench::result(key + "_journal_bytes_to_pro_tools", boxJournals ? double(boxBytes) / double(boxJournals) : 0);
      bench::result(key + "_journal_bytes_to_desk", ptJournals ? double(ptBytes) / double(ptJournals) : 0);
    }
  }

  // The CPU, one run at a time.
  for (bool journal : {true, false}) {
    ProcStats::ThreadTimes before, after;
    std::chrono::steady_clock::time_point start, end;
    std::string error;
    lossy::lossRun(
        {journal, 5, true}, 7, error,
        [&](lossy::Network&) {
          before = ProcStats::threadCpu(::getpid());
          start = std::chrono::steady_clock::now();
        },
        600,
        [&] {
          after = ProcStats::threadCpu(::getpid());
          end = std::chrono::steady_clock::now();
        });
    const double seconds = std::chrono::duration<double>(end - start).count();
    if (!error.empty()) {
      std::fprintf(stderr, "netmidi_loss_bench: the CPU run: %s\n", error.c_str());
      ++failures;
      continue;
    }
    bench::result(std::string("loss_cpu_") + (journal ? "on" : "off") + "_netmidi_pct",
                  100.0 * ProcStats::ranBetween(before, after, "netmidi/") / seconds);
  }
  return failures == 0 ? 0 : 1;
}
