// What sending to JACK costs the desk queue while the JACK server runs no cycle: JackMidiBackend
// on a JACK server of its own (dummy driver, period 256), its four sources "Vantlow 1" to
// "Vantlow 4" given the 32-fader load the desk makes (every fader moves every millisecond, one
// HUI fader group each, eight faders a port), first with the server running, then with the
// server stopped (SIGSTOP) for S seconds (default 8), then running again.
//
// This thread stands in for the desk queue: a round of 32 sends is due every millisecond; a
// round that finds the last one still running is missed, not made up. Figures per phase: the
// rounds due and the groups sent, send()'s p50, p99 and longest (microseconds); after the stall,
// how long until JACK had taken everything (when the client reports it) and what the client
// reported. Prints each figure as a line of JSON (bench/bench_result.h).
#include "bench/bench_result.h"
#include "hui/hui_out.h"
#include "hui/jack_midi_backend.h"
#include "tests/support/private_jack.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using bench::result;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Runs the load for `length`, one round of 32 sends per millisecond, and prints its figures.
void load(const std::string& phase, std::vector<std::unique_ptr<MidiSource>>& sources, Clock::duration length,
          int& position) {
  std::vector<double> micros;
  micros.reserve(size_t(std::chrono::duration_cast<std::chrono::milliseconds>(length).count()) * 32 + 64);
  uint64_t due = 0, rounds = 0;
  const auto start = Clock::now();
  auto next = start;
  while (Clock::now() < start + length) {
    std::this_thread::sleep_until(next);
    ++rounds;
    position = (position + 37) % 1024;
    for (int fader = 0; fader < 32; ++fader) {
      const HUIGroup group = HUIOut::fader(fader % 8, position);
      const auto before = Clock::now();
      sources[size_t(fader / 8)]->send(group);
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    next += 1ms;
    const auto now = Clock::now();
    if (next < now) next = now;
  }
  due = uint64_t((Clock::now() - start) / 1ms);
  result(phase + "_rounds_due", double(due));
  result(phase + "_rounds_sent", double(rounds));
  result(phase + "_send_p50_us", percentile(micros, 0.5));
  result(phase + "_send_p99_us", percentile(micros, 0.99));
  result(phase + "_send_max_us", micros.empty() ? 0 : *std::max_element(micros.begin(), micros.end()));
}

}  // namespace

int main(int argc, char** argv) {
  const int stallSeconds = argc > 1 ? std::atoi(argv[1]) : 8;
  PrivateJack jack("vantlow-bench-stall");
  if (!jack.up()) return 1;
  JackMidiBackend backend;
  auto client = backend.createClient("Vantlow");
  if (!client) {
    std::fprintf(stderr, "jack_stall_bench: %s\n", client.error().description().c_str());
    return 1;
  }
  std::vector<std::unique_ptr<MidiSource>> sources;
  for (int i = 1; i <= 4; ++i)
    sources.push_back(std::move((*client)->createSource("Vantlow " + std::to_string(i)).value()));
  int position = 0;
  load("running", sources, 3s, position);
  if (!jack.pause()) {
    std::fprintf(stderr, "jack_stall_bench: could not stop the JACK server\n");
    return 1;
  }
  load("stalled", sources, std::chrono::seconds(stallSeconds), position);
  const auto resumed = Clock::now();
  jack.resume();
  // How long JACK takes to catch up, where the client says what waits.
  if (auto waiting = (*client)->outputBacklog()) {
    result("stalled_waiting_at_resume", double(waiting->waiting));
    result("stalled_delayed", double(waiting->delayed));
    result("stalled_dropped", double(waiting->dropped));
    while ((*client)->outputBacklog()->waiting > 0 && Clock::now() < resumed + 30s) std::this_thread::sleep_for(1ms);
    result("catch_up_ms", std::chrono::duration<double, std::milli>(Clock::now() - resumed).count());
    result("waiting_after_catch_up", double((*client)->outputBacklog()->waiting));
  }
  load("resumed", sources, 3s, position);
  return 0;
}
