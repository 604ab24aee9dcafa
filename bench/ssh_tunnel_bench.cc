// What the SSH tunnel costs a scripting call, and how soon scripting is back after the Pro Tools
// computer's SSH server returns. The pretend Mac (tests/support/ssh_computer.h: Debian's sshd
// and fake-ptsl in a network namespace over a veth pair); the tunnel (ptsl/ssh_tunnel.h) and
// the scripting client (ptsl/ptsl.h) in this process, as the program runs them.
//   - the track list ("GetTrackList"), N calls (default 200) one after another: direct to a
//     fake-ptsl on this computer's 127.0.0.1, and through the tunnel to the Mac's;
//   - R rounds (default 10): the Mac's sshd and its connections killed, the tunnel seen down,
//     sshd started again; from the moment it listens to the first track list that succeeds
//     through the tunnel, asked every 20 ms.
//
//   ssh_tunnel_bench [N [R]]
//
// Prints each figure as a line of JSON (bench/bench_result.h) (milliseconds); scripts/bench makes the
// table. Needs root and openssh-server.
#include "bench/bench_result.h"
#include "ptsl/ptsl.h"
#include "ptsl/ssh_key.h"
#include "ptsl/ssh_tunnel.h"
#include "tests/support/child_process.h"
#include "tests/support/own_port.h"
#include "tests/support/ssh_computer.h"
#include "tests/support/temp_folder.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using bench::result;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

bool trackList(boost::asio::thread_pool& pool, PTSL& client) {
  auto done = boost::asio::co_spawn(pool, client.tracks(), boost::asio::use_future);
  if (done.wait_for(40s) != std::future_status::ready) return false;
  return bool(done.get());
}

// `calls` track lists one after another; their times in ms, or nothing when one failed.
std::vector<double> timedCalls(boost::asio::thread_pool& pool, PTSL& client, int calls) {
  std::vector<double> times;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    if (!trackList(pool, client)) return {};
    times.push_back(ms(Clock::now() - start));
  }
  return times;
}

const char* kSession = R"({"session_name": "Bench", "tracks": [
  {"name": "Kick", "type": "Audio"}, {"name": "Snare", "type": "Audio"}, {"name": "Bass", "type": "Audio"},
  {"name": "Vocal", "type": "Audio"}, {"name": "Drums", "type": "Aux"}, {"name": "Keys", "type": "Instrument"}]})";

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  if (auto why = SSHComputer::skipReason(); !why.empty()) {
    std::fprintf(stderr, "cannot run: %s\n", why.c_str());
    return 1;
  }
  auto mac = SSHComputer::start(kSession);
  if (!mac) {
    std::fprintf(stderr, "the pretend Mac did not start\n");
    return 1;
  }
  boost::asio::thread_pool pool(2);

  // Direct: the same pretend Pro Tools on this computer's loopback.
  TempFolder box;
  std::ofstream(box.path() / "session.json") << kSession;
  const int port = ownPort(70);
  ChildProcess::Options quiet;
  quiet.outFile = box.path() / "local-ptsl.log";
  auto local =
      ChildProcess::start(FAKE_PTSL, {"--port", std::to_string(port), (box.path() / "session.json").string()}, quiet);
  PTSL direct("127.0.0.1:" + std::to_string(port));
  for (int i = 0; i < 50 && !trackList(pool, direct); ++i) std::this_thread::sleep_for(100ms);
  auto loopback = timedCalls(pool, direct, calls);
  if (loopback.empty()) {
    std::fprintf(stderr, "the direct calls failed\n");
    return 1;
  }
  result("ptsl_loopback_p50_ms", percentile(loopback, 0.5));
  result("ptsl_loopback_p99_ms", percentile(loopback, 0.99));

  // Through the tunnel.
  auto key = SSHKey::ensure(box.path());
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().c_str());
    return 1;
  }
  mac->authorize(SSHKey::authorizedLine(*key));
  SSHTunnel::Options options;
  options.host = mac->address;
  options.user = "root";
  options.dataFolder = box.path();
  options.socket = box.path() / "pro-tools.sock";
  auto tunnel = SSHTunnel::start(options);
  PTSL through(tunnel->endpoint());
  const auto up = [&](Clock::duration within) {
    for (auto until = Clock::now() + within; Clock::now() < until; std::this_thread::sleep_for(20ms))
      if (tunnel->status().connected && trackList(pool, through)) return true;
    return false;
  };
  if (!up(30s)) {
    std::fprintf(stderr, "the tunnel never came up: %s\n", tunnel->status().sentence.c_str());
    return 1;
  }
  auto tunnelled = timedCalls(pool, through, calls);
  if (tunnelled.empty()) {
    std::fprintf(stderr, "a call through the tunnel failed\n");
    return 1;
  }
  result("ptsl_tunnel_p50_ms", percentile(tunnelled, 0.5));
  result("ptsl_tunnel_p99_ms", percentile(tunnelled, 0.99));

  std::vector<double> returns;
  for (int r = 0; r < rounds; ++r) {
    mac->stopSSHD();
    for (auto until = Clock::now() + 30s; tunnel->status().connected && Clock::now() < until;)
      std::this_thread::sleep_for(20ms);
    if (!mac->startSSHD()) {
      std::fprintf(stderr, "round %d: sshd did not start again\n", r + 1);
      return 1;
    }
    const auto back = Clock::now();
    if (!up(60s)) {
      std::fprintf(stderr, "round %d: scripting not back: %s\n", r + 1, tunnel->status().sentence.c_str());
      return 1;
    }
    returns.push_back(ms(Clock::now() - back));
  }
  result("ssh_return_median_ms", percentile(returns, 0.5));
  result("ssh_return_worst_ms", *std::max_element(returns.begin(), returns.end()));
  result("ssh_return_rounds", double(rounds));
  return 0;
}
