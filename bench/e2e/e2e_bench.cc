// The real vantlow program end to end with its real peers: a pretend desk (FakeDesk on a raw
// socket at the far end of a veth pair, in a network namespace, run inside this process) and a
// pretend Pro Tools (RtMidi clients of this process on the MIDI system, JACK on a machine
// without an ALSA sequencer, or the npm network MIDI participant). vantlow runs as a child in
// tray mode without a display, or as the service, its settings pinning the desk to the veth
// pair's host end (tests/support/program_rig.h).
//
//   e2e_bench <mode> [N]    one mode of the table below; N is its count of events, seconds or
//                           rounds (each mode's default otherwise).
//
// Prints one line of JSON per figure (bench/bench_result.h); scripts/bench makes the table. The
// JACK modes need the MIDI system up (JACK_DEFAULT_SERVER names the server). Needs root for the
// veth pair. VANTLOW_BIN, when set, names another vantlow binary to measure.
#include "bench/e2e/modes.h"

#include <cstdio>
#include <string>

namespace {

struct Mode {
  const char* name;
  int (*run)(int);
  int byDefault;
  const char* what;
};

const Mode kModes[] = {
    {"latency", e2e::latency, 10000,
     "[events]  desk fader frame sent → HUI fader bytes received by Pro Tools, and Pro Tools' HUI fader bytes "
     "sent → data frame received by the desk; one at a time each way"},
    {"load", e2e::load, 10,
     "[seconds]  Pro Tools moves all 32 faders (four units) every millisecond and toggles one mute LED per port "
     "each time; every LED change must reach the desk"},
    {"repaint", e2e::repaint, 200,
     "[rounds]  Pro Tools repaints the whole bank (32 names, faders, four LEDs per strip, rings, meters) in one "
     "JACK cycle: first byte sent → the desk frame that completes it arrives"},
    {"idle", e2e::idle, 60, "[seconds]  three units online, nothing moving; the JACK floor alone before and after"},
    {"netidle", e2e::netIdle, 60,
     "[seconds]  the same with network MIDI only (no JACK server), one session connected to the npm participant"},
    {"serviceidle", e2e::serviceIdle, 60,
     "[seconds]  netidle with the service (vantlow-service) in place of the tray program; its resident memory"},
    {"netlatency", e2e::netLatency, 2000,
     "[events]  the latency run over network MIDI only, on loopback, with the npm participant as Pro Tools' "
     "computer (Node.js's own handling counts)"},
    {"jackstall", e2e::jackStall, 2000,
     "[events]  desk → RTP on four units with a private JACK server as the local MIDI system: N moves while it "
     "runs, then N while it runs no cycle after a burst has filled what waits for it"},
    {"webview", e2e::webView, 30,
     "[seconds]  the service with network MIDI only while the desk's 24 faders move: desk → RTP without a "
     "browser, then with headless Chromium showing the page; the web thread's CPU"},
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int n = argc > 2 ? std::stoi(argv[2]) : 0;
  for (const Mode& m : kModes)
    if (mode == m.name) return m.run(n > 0 ? n : m.byDefault);
  std::fprintf(stderr, "usage: e2e_bench <mode> [N], the modes:\n");
  for (const Mode& m : kModes) std::fprintf(stderr, "  %s %s (default %d)\n", m.name, m.what, m.byDefault);
  return 2;
}
