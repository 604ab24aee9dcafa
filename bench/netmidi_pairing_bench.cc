// How soon a paired Mac that restarts its network MIDI gets the desk again: the real vantlow on
// one host, the pretend Mac on another, found by mDNS (tests/support/paired_studio.h). The Mac
// restarts its four sessions on other ports N times (default 20): the participant says goodbye
// and ends, the services are withdrawn, then a new participant listens on new ports and they
// are published again, "Pro Tools 1" last. Each time: from avahi-publish's "established" for
// "Pro Tools 1" to the first desk fader move arriving at the Mac's session 1, the desk moving
// the fader every 20 ms meanwhile. That includes the browser seeing the new port, the
// invitation on both ports and the first MIDI.
//
//   netmidi_pairing_bench [N]
//
// Prints each figure as a line of JSON (bench/bench_result.h) (seconds); scripts/bench makes the table.
// Needs root, avahi-daemon, avahi-utils, dbus-daemon and Node.js with the npm participant.
#include "bench/bench_result.h"
#include "tests/support/paired_studio.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using bench::result;

// Moves the desk's fader until session 1 of the Mac has a fader message for it; the time that
// took, or nothing after `limit`.
std::optional<double> untilDeskArrives(PairedStudio& studio, Clock::time_point from, std::chrono::seconds limit) {
  const std::string pt1 = PairedStudio::macId(0);
  studio.desk->command("touch 0 2 1");
  for (int i = 0; Clock::now() < from + limit; ++i) {
    studio.desk->command("fader 0 2 " + std::to_string(i % 2 ? 520 : 512));
    const auto messages = studio.mac->messages(pt1);
    const auto at = Clock::now();
    if (std::any_of(messages.begin(), messages.end(),
                    [](const auto& m) { return m.size() == 3 && m[0] == 0xb0 && m[1] == 0x02; }))
      return std::chrono::duration<double>(at - from).count();
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::stoi(argv[1])) : 20;
  if (auto why = PairedStudio::skipReason(); !why.empty()) {
    std::fprintf(stderr, "cannot run: %s\n", why.c_str());
    return 1;
  }
  PairedStudio studio;
  if (!studio.start("wss://assistant.vantlow.invalid/link") || !studio.startMac()) {
    std::fprintf(stderr, "%s\n%s\n", studio.error.c_str(), studio.logs().c_str());
    return 1;
  }
  if (!untilDeskArrives(studio, Clock::now(), 60s)) {
    std::fprintf(stderr, "the desk never reached the Mac\n%s\n", studio.logs().c_str());
    return 1;
  }

  std::vector<double> seconds;
  int missed = 0;
  for (int r = 0; r < rounds; ++r) {
    studio.stopMac();
    if (!studio.startMac()) {
      std::fprintf(stderr, "round %d: %s\n", r + 1, studio.error.c_str());
      return 1;
    }
    const auto published = Clock::now();
    auto took = untilDeskArrives(studio, published, 60s);
    std::fprintf(stderr, "round %d: ports from %d: %s\n", r + 1, studio.macPort(0),
                 took ? (std::to_string(*took) + " s").c_str() : "nothing within 60 s");
    if (took)
      seconds.push_back(*took);
    else
      ++missed;
  }
  std::sort(seconds.begin(), seconds.end());
  result("pairing_rounds", rounds);
  result("pairing_missed", missed);
  if (!seconds.empty()) {
    const size_t n = seconds.size();
    result("pairing_reconnect_median_s", n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2);
    result("pairing_reconnect_worst_s", seconds.back());
  }
  return missed == 0 ? 0 : 1;
}
