// The latency family: one event at a time each way between the desk and Pro Tools, through JACK
// (latency) and through network MIDI (netlatency, and jackstall with a JACK server that stops).
#include "bench/bench_result.h"
#include "bench/e2e/modes.h"
#include "selftest/fake_pro_tools.h"
#include "tests/support/private_jack.h"

#include <algorithm>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::result;
// The self-test's pretend Pro Tools, with the time each MIDI event arrived.
using ProTools = FakeProTools;
using Received = FakeProTools::Arrival;

int latency(int events) {
  ProgramRig rig;
  if (!startRig(rig, tray(1))) return 1;
  note("desk online; connecting Pro Tools");
  auto connected = ProTools::create("Vantlow 1", "Pro Tools");
  if (!connected || !(*connected)->pingUntilAnswered(20s)) {
    note("Pro Tools could not reach Vantlow 1" + (connected ? std::string() : ": " + connected.error().description()));
    return 1;
  }
  ProTools& pt = **connected;

  // HUI → desk first. (After the desk itself moves a fader, the bridge leaves that motor alone
  // for a while.)
  toDesk(rig, events, "hui_to_desk", [&](int strip, int value) {
    pt.send(std::vector<uint8_t>{0xB0, uint8_t(strip), uint8_t(value >> 3)});
    pt.send(std::vector<uint8_t>{0xB0, uint8_t(0x20 + strip), uint8_t((value & 7) << 4)});
  });
  // Desk → HUI: a fader move in a data frame, until Pro Tools has the strip's low half.
  std::vector<double> us;
  int lost = 0;
  for (int i = 0; i < events; ++i) {
    const int strip = i % 8, value = (i * 37 + 1) % 1024;
    pt.forget();
    const auto before = rig.timed->lastDataSent.load();
    rig.command("fader 0 " + std::to_string(strip) + " " + std::to_string(value));
    auto got = pt.waitFor(
        [&](const Received& r) { return r.bytes.size() >= 2 && r.bytes[r.bytes.size() - 2] == 0x20 + strip; }, 2s);
    const auto sent = rig.timed->lastDataSent.load();
    if (!got || sent == before) {
      ++lost;
      continue;
    }
    us.push_back(std::chrono::duration<double, std::micro>(got->at - Clock::time_point(Clock::duration(sent))).count());
  }
  note("desk to HUI done");
  percentiles("desk_to_hui", us);
  result("desk_to_hui_lost", lost);

  result("latency_events", events);
  return 0;
}

// The pretend Pro Tools of the burst runs: four ports on libjack, a witness that loses nothing.
// How often vantlow logged that HUI input from Pro Tools may be lost: its input ring was full,

// The latency run with network MIDI alone: the npm participant stands in for Pro Tools'
// computer on session 1.
int netLatency(int events) {
  withoutJack();
  const int port = 46100;
  ProgramRig rig;
  if (!startRig(rig, tray(1, port))) return 1;
  auto mac = benchMac(port);
  if (!mac) return 1;
  const std::vector<uint8_t> answer{0x90, 0x00, 0x7F};
  bool answered = false;
  for (int i = 0; i < 20 && !answered; ++i) {
    mac->forget("pt");
    mac->send("pt", "90 00 00");
    answered = mac->waitMidi("pt", [&](const auto& m) { return std::find(m.begin(), m.end(), answer) != m.end(); }, 1s);
  }
  if (!answered) {
    note("Vantlow 1 did not answer the ping over the network");
    return 1;
  }

  // RTP → desk: one datagram carrying a fader move.
  toDesk(rig, events, "rtp_to_desk", [&](int strip, int value) {
    mac->send("pt", std::vector<uint8_t>{0xB0, uint8_t(strip), uint8_t(value >> 3), 0xB0, uint8_t(0x20 + strip),
                                         uint8_t((value & 7) << 4)});
  });
  deskToRtp(rig, *mac, events, {}, "desk_to_rtp");
  result("netlatency_events", events);
  return 0;
}

// Desk → RTP with the box's own JACK server as the local MIDI system (a private one, period
// 256), four units online and the npm participant on session 1: `events` moves of unit 0 with
// the other units' faders moving between them (the 32-fader desk), first while JACK runs, then
// while it runs no cycle (its process stopped) after a burst of 19,200 moves has filled what
// Vantlow 1 keeps for JACK. Every send to JACK is on the desk queue's way to the network.
int jackStall(int events) {
  PrivateJack jack("vantlow-bench-jackstall");
  if (!jack.up()) {
    note("the private JACK server did not start");
    return 1;
  }
  const int port = 46400;
  ProgramRig rig;
  if (!startRig(rig, tray(4, port))) return 1;
  auto mac = benchMac(port);
  if (!mac) return 1;
  deskToRtp(rig, *mac, events, {}, "jack_running_desk_to_rtp", 3);
  if (!jack.pause()) {
    note("the JACK server could not be stopped");
    return 1;
  }
  // The burst ends with its hands let go (b0 2f 00 closes each release); the measured moves
  // begin once it has passed.
  mac->forget("pt");
  rig.command("sweep 0 2400");
  const std::vector<uint8_t> released{0xB0, 0x2F, 0x00};
  const bool passed =
      mac->waitMidi("pt", [&](const auto& m) { return std::find(m.begin(), m.end(), released) != m.end(); }, 60s);
  result("jack_stopped_burst_passed", passed ? 1 : 0);
  std::this_thread::sleep_for(500ms);
  deskToRtp(rig, *mac, events, {}, "jack_stopped_desk_to_rtp", 3);
  jack.resume();
  return 0;
}

// The page open in a browser (headless Chromium through the test's page driver) while the
// desk's 24 faders move: desk → RTP for `seconds` without the browser, then for `seconds` with

}  // namespace e2e
