// The load family: Pro Tools' bursts through JACK (load: every fader every millisecond, with
// mute LEDs; repaint: the whole bank in one cycle), with a pretend Pro Tools straight on libjack
// that loses nothing.
#include "bench/bench_result.h"
#include "bench/e2e/modes.h"
#include "bench/proc_stats.h"
#include "core/mutex.h"
#include "desk/digi_frame.h"
#include "tests/support/hui_repaint.h"
#include "tests/support/jack_peer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::result;

namespace {

// How often vantlow logged that HUI input from Pro Tools may be lost: its input ring was full,
// or JACK skipped cycles of its client.
int midiInputLossReports(ProgramRig& rig) {
  int n = 0;
  std::istringstream lines(rig.logs());
  for (std::string line; std::getline(lines, line);)
    if (line.find(" !! ") != std::string::npos && line.find("MIDI input") != std::string::npos) ++n;
  return n;
}

// The pretend Pro Tools of the burst runs: four ports on libjack, a witness that loses nothing.
std::unique_ptr<JackPeer> jackProTools() {
  std::string error;
  auto peer = JackPeer::connect({"Vantlow 1", "Vantlow 2", "Vantlow 3", "Vantlow 4"}, error);
  if (!peer) {
    note("Pro Tools could not reach the HUI ports: " + error);
    return nullptr;
  }
  for (int p = 0; p < 4; ++p)
    if (!peer->pingUntilAnswered(p)) {
      note("Vantlow " + std::to_string(p + 1) + " does not answer Pro Tools' ping");
      return nullptr;
    }
  return peer;
}

}  // namespace

int load(int seconds) {
  ProgramRig rig;
  if (!startRig(rig, tray(4))) return 1;
  auto pt = jackProTools();
  if (!pt) return 1;
  // Mute LED messages (desk button 08) the desk receives. Only those of the load count. The desk
  // queue keeps the newest value per LED: when one JACK cycle brings two changes of the same LED
  // (the load changes each one every 8 ms, and a cycle that runs late carries more than 8 ms of
  // Pro Tools' events), or a change comes while the one before it still waits for its frame, the
  // desk gets the newest only. What vantlow loses it says in its log (input ring full, cycles
  // JACK skipped), and the desk must end on Pro Tools' last state of every LED. Not counted: a frame that arrives again
  // (the same send counter: ours re-sent after an acknowledgement came late; the desk drops it as a duplicate), and
  // what the units' repaint on coming online still brings (every strip's LED, dark) before the line is quiet. Counting
  // those too, more arrived than were sent.
  std::atomic<uint64_t> frames{0}, moves{0}, leds{0}, framesAgain{0}, repaintLeds{0};
  std::atomic<bool> loading{false};
  std::atomic<Clock::rep> lastFrame{Clock::now().time_since_epoch().count()};
  std::map<Mac, uint32_t> lastCounter;  // reader thread only
  std::map<Mac, std::vector<int>> ledsShown;  // reader thread until the watch ends: per zone 0-7, -1 unknown
  rig.timed->watch([&](const DigiFrameView& f, Clock::time_point at) {
    if (f.cmd != FrameCmd::data) return;
    lastFrame = at.time_since_epoch().count();
    auto [seen, first] = lastCounter.try_emplace(f.dst, f.sendCounter);
    // Counters only grow (by the frame's message count); one not past the last is a copy.
    if (!first && int32_t(f.sendCounter - seen->second) <= 0) {
      ++framesAgain;
      return;
    }
    seen->second = f.sendCounter;
    const bool counting = loading;
    if (counting) ++frames;
    for (auto& m : parseBody(f.body)) {
      if (auto* cc = std::get_if<DigiMsg::CC>(&m.value); cc && cc->controller < 0x20 && counting) ++moves;
      if (auto* n = std::get_if<DigiMsg::Note>(&m.value); n && n->key == 0x08) {
        ++(counting ? leds : repaintLeds);
        auto& shown = ledsShown.try_emplace(f.dst, std::vector<int>(8, -1)).first->second;
        if (const int zone = n->velocity & 0x3F; zone < 8) shown[size_t(zone)] = (n->velocity & 0x40) != 0 ? 1 : 0;
      }
    }
  });
  // The load starts on a quiet line: nothing sent to the desk for half a second.
  for (auto end = Clock::now() + 10s; Clock::now() < end;) {
    if (Clock::now() - Clock::time_point(Clock::duration(lastFrame.load())) > 500ms) break;
    std::this_thread::sleep_for(50ms);
  }
  loading = true;
  const int onlineBefore = rig.online();

  const double cpuStart = ProcStats::cpuSeconds(rig.pid);
  const double rssStart = ProcStats::residentMB(rig.pid);
  double rssMax = rssStart;
  uint64_t sent = 0, ledsSent = 0, queueFull = 0;
  int last[4][8] = {};
  bool mute[4][8] = {};
  auto moveAll = [&](int step) {
    std::vector<std::vector<JackPeer::Event>> events(4);
    for (int p = 0; p < 4; ++p) {
      for (int s = 0; s < 8; ++s) {
        const int v = (step * 7 + (p * 8 + s) * 31) % 1024;
        last[p][s] = v;
        events[size_t(p)].push_back({0xB0, uint8_t(s), uint8_t(v >> 3)});
        events[size_t(p)].push_back({0xB0, uint8_t(0x20 + s), uint8_t((v & 7) << 4)});
        ++sent;
      }
      const int s = step % 8;
      mute[p][s] = !mute[p][s];
      events[size_t(p)].push_back({0xB0, 0x0C, uint8_t(s)});
      events[size_t(p)].push_back({0xB0, 0x2C, uint8_t(0x02 + (mute[p][s] ? 0x40 : 0))});
      ++ledsSent;
    }
    if (!pt->queue(events)) ++queueFull;
  };
  const auto start = Clock::now();
  auto next = start, nextSample = start + 1s;
  int step = 1;
  for (; Clock::now() - start < std::chrono::seconds(seconds); ++step) {
    moveAll(step);
    if (Clock::now() >= nextSample) {
      rssMax = std::max(rssMax, ProcStats::residentMB(rig.pid));
      nextSample += 1s;
    }
    next += 1ms;
    std::this_thread::sleep_until(next);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = ProcStats::cpuSeconds(rig.pid) - cpuStart;
  const double rssEnd = ProcStats::residentMB(rig.pid);
  // The newest values and the last LEDs reach the desk once the line is quiet.
  const auto quietFor = [&] { return Clock::now() - Clock::time_point(Clock::duration(lastFrame.load())); };
  for (auto end = Clock::now() + 10s; leds.load() < ledsSent && Clock::now() < end && quietFor() < 500ms;)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(500ms);
  const uint64_t framesAll = frames, movesAll = moves, ledsAll = leds;
  const uint64_t framesRepeated = framesAgain, ledsOfRepaint = repaintLeds;
  rig.timed->watch(nullptr);  // the counters above go before the rig
  // Every unit ends showing the mute LEDs its port last sent (units in any order).
  std::multiset<std::vector<int>> ledsWanted, ledsHad;
  for (auto& port : mute) ledsWanted.insert(std::vector<int>(port, port + 8));
  for (auto& [mac, shown] : ledsShown) ledsHad.insert(shown);
  const int lossReports = midiInputLossReports(rig);

  // Every strip of every unit ends at the last value its port sent (units in any order).
  std::multiset<std::vector<int>> want, have;
  for (auto& port : last) want.insert(std::vector<int>(port, port + 8));
  for (auto& [mac, values] : rig.faders())
    if (values.size() >= 8) have.insert(std::vector<int>(values.begin(), values.begin() + 8));
  if (want != have) {
    auto text = [](const std::multiset<std::vector<int>>& rows) {
      std::string out;
      for (const auto& row : rows) {
        out += " [";
        for (int v : row) {
          out += ' ';
          out += std::to_string(v);
        }
        out += " ]";
      }
      return out;
    };
    note("final positions differ: Pro Tools sent" + text(want) + "; the desk has" + text(have));
  }
  if (queueFull > 0) note("the pretend Pro Tools' queue was full " + std::to_string(queueFull) + " times");
  if (ledsAll < ledsSent) {
    // Where they went: vantlow says so when its input ring overflowed or a frame was given up.
    std::istringstream lines(rig.logs());
    for (std::string line; std::getline(lines, line);)
      if (line.find(" !! ") != std::string::npos) note("vantlow: " + line);
  }
  result("load_seconds", wall);
  result("load_moves_sent", static_cast<double>(sent));
  result("load_frames_per_s", static_cast<double>(framesAll) / wall);
  result("load_moves_delivered", static_cast<double>(movesAll));
  result("load_moves_coalesced", static_cast<double>(sent) - static_cast<double>(movesAll));
  result("load_leds_sent", static_cast<double>(ledsSent));
  result("load_leds_arrived", static_cast<double>(ledsAll));
  result("load_leds_merged", static_cast<double>(ledsSent) - static_cast<double>(ledsAll));
  result("load_leds_final_match", ledsWanted == ledsHad ? 1 : 0);
  result("load_loss_reports", lossReports);
  result("load_frames_arrived_again", static_cast<double>(framesRepeated));
  result("load_repaint_leds_before_the_load", static_cast<double>(ledsOfRepaint));
  // A unit that went offline and came back during the load repaints its strips, mute LEDs
  // included: those count as arrived. Any is a fault of its own (the desk dropped us).
  result("load_units_online_again", rig.online() - onlineBefore);
  result("load_final_positions_match", want == have ? 1 : 0);
  result("load_cpu_share_pct", 100.0 * cpu / wall);
  result("load_rss_start_MB", rssStart);
  result("load_rss_max_MB", std::max(rssMax, rssEnd));
  result("load_rss_end_MB", rssEnd);
  result("load_rss_jack_shm_MB", ProcStats::jackShmMB(rig.pid));
  return 0;
}

int repaint(int rounds) {
  ProgramRig rig;
  if (!startRig(rig, tray(4))) return 1;
  auto pt = jackProTools();
  if (!pt) return 1;
  // A repaint is complete on a unit once this round's name of strip 8 and strip 8's right meter
  // (the last message of the unit's part) have both arrived there, in either order: the desk
  // outbox puts faders first and a repaint that reaches the desk queue as two jobs may leave
  // the meter in an earlier frame than the name. The whole bank is complete once every name
  // arrived and every unit is complete.
  Mutex m;
  std::condition_variable_any cv;
  std::set<std::vector<uint8_t>> namesDue;
  std::map<Mac, std::pair<bool, bool>> lastNameAndMeter;
  int unitsDone = 0;
  std::optional<Clock::time_point> doneAt;
  rig.timed->watch([&](const DigiFrameView& f, Clock::time_point at) {
    if (f.cmd != FrameCmd::data) return;
    MutexLock lock(m);
    for (auto& msg : parseBody(f.body)) {
      auto* sx = std::get_if<DigiMsg::Sysex>(&msg.value);
      if (!sx || sx->bytes.size() < 5) continue;
      auto& [name, meter] = lastNameAndMeter[f.dst];  // by unit
      const bool wasDone = name && meter;
      if (sx->bytes[3] == 0x40 && namesDue.erase(std::vector<uint8_t>(sx->bytes.begin(), sx->bytes.end())) &&
          sx->bytes[4] == 32 + 7)
        name = true;
      if (sx->bytes[3] == 0x10 && sx->bytes[4] == (7 | 0x20)) meter = true;
      if (!wasDone && name && meter) ++unitsDone;
    }
    if (!doneAt && namesDue.empty() && unitsDone == 4) {
      doneAt = at;
      cv.notify_all();
    }
  });
  std::vector<double> us;
  int incomplete = 0;
  for (int round = 1; round <= rounds; ++round) {
    std::vector<std::vector<JackPeer::Event>> cycle;
    {
      MutexLock lock(m);
      namesDue.clear();
      lastNameAndMeter.clear();
      unitsDone = 0;
      doneAt.reset();
      for (int p = 0; p < 4; ++p) {
        auto strips = repaintStrips(p, round);
        cycle.push_back(repaintEvents(strips));
        for (int s = 0; s < 8; ++s) {
          std::vector<uint8_t> name = {0xF0, 0x13, 0x00, 0x40, uint8_t(32 + s), 0x00, ' ', ' '};
          for (char c : strips[size_t(s)].name) name.push_back(uint8_t(c));
          name.insert(name.end(), {' ', ' ', 0xF7});
          namesDue.insert(name);
        }
      }
    }
    pt->takeFirstSent();
    pt->queue(cycle);
    MutexLock lock(m);
    if (!cv.wait_for(lock, 10s, [&] { return doneAt.has_value(); })) {
      ++incomplete;
      note("repaint " + std::to_string(round) + " incomplete: " + std::to_string(namesDue.size()) +
           " names missing, units complete " + std::to_string(unitsDone));
      continue;
    }
    // From the cycle that carried the first byte.
    const auto sentAt = pt->takeFirstSent();
    us.push_back(std::chrono::duration<double, std::micro>(*doneAt - sentAt).count());
    lock.unlock();
    std::this_thread::sleep_for(20ms);
  }
  rig.timed->watch(nullptr);
  percentiles("repaint", us);
  result("repaint_incomplete", incomplete);
  // A repaint that JACK did not carry whole (a cycle it skipped) is JACK's loss; vantlow says so.
  result("repaint_loss_reports", midiInputLossReports(rig));
  result("repaint_rounds", rounds);
  result("repaint_jack_period_frames", pt->periodFrames());
  return 0;
}

}  // namespace e2e
