// The idle family: three units online and nothing moving, through JACK (idle, with JACK's own
// floor measured alone before and after) and with network MIDI only (netidle; serviceidle with
// the service in place of the tray program).
#include "bench/bench_result.h"
#include "bench/e2e/modes.h"
#include "bench/proc_stats.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::result;

namespace {

// What JACK itself costs a program shaped like vantlow: two clients in this process, as the
// program has (JACK port names are unique within a client, and an endpoint's input and output
// both carry its name), the first with four MIDI output ports and a process callback that does
// nothing (an output port nothing was written to needs nothing), the second with four MIDI input
// ports whose callback reads each port's event count, as any MIDI client must. Measured alone on
// the server: JACK makes a client dearer or cheaper by its place among the clients it wakes (the
// first one woken pays most), so clients measured beside the program would be measured in other
// places than the program's own.
class JackFloor {
 public:
  // The floor's CPU over `seconds`, in % of a core; nothing when its clients did not start.
  static std::optional<double> measure(int seconds) {
    JackFloor floor;
    if (!floor.running()) return std::nullopt;
    std::this_thread::sleep_for(2s);  // the clients' first cycles settle
    const auto before = ProcStats::threadCpu(::getpid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return 100.0 * ProcStats::ranBetween(floor.only(before), floor.only(ProcStats::threadCpu(::getpid()))) / wall;
  }

 private:
  JackFloor() {
    const auto before = ProcStats::threadCpu(::getpid());
    for (JackPortFlags direction : {JackPortIsOutput, JackPortIsInput}) {
      jack_client_t* client = jack_client_open("idle floor", JackNoStartServer, nullptr);
      if (!client) return;
      clients_.push_back(client);
      auto& ports = direction == JackPortIsInput ? inputs_ : outputs_;
      for (int i = 1; i <= 4; ++i)
        if (jack_port_t* port = jack_port_register(client, ("Vantlow " + std::to_string(i)).c_str(),
                                                   JACK_DEFAULT_MIDI_TYPE, direction, 0))
          ports.push_back(port);
      auto* process = direction == JackPortIsInput ? &JackFloor::readInputs : &JackFloor::nothing;
      if (ports.size() != 4 || jack_set_process_callback(client, process, this) != 0 || jack_activate(client) != 0)
        return;
    }
    // Every thread the two clients brought (each one's process thread and libjack's own).
    for (const auto& [name, seconds] : ProcStats::threadCpu(::getpid()))
      if (!before.contains(name)) threads_.insert(name);
  }
  ~JackFloor() {
    for (jack_client_t* c : clients_) jack_client_close(c);
  }
  JackFloor(const JackFloor&) = delete;
  JackFloor& operator=(const JackFloor&) = delete;

  bool running() const { return clients_.size() == 2 && inputs_.size() == 4 && !threads_.empty(); }
  std::map<std::string, double> only(std::map<std::string, double> all) const {
    std::erase_if(all, [this](const auto& t) { return !threads_.contains(t.first); });
    return all;
  }

  static int nothing(jack_nframes_t, void*) { return 0; }
  static int readInputs(jack_nframes_t frames, void* self) {
    uint32_t events = 0;
    for (jack_port_t* port : static_cast<JackFloor*>(self)->inputs_)
      events += jack_midi_get_event_count(jack_port_get_buffer(port, frames));
    static_cast<JackFloor*>(self)->events_.fetch_add(events, std::memory_order_relaxed);
    return 0;
  }

  std::vector<jack_client_t*> clients_;
  std::vector<jack_port_t*> outputs_, inputs_;
  std::atomic<uint64_t> events_{0};
  std::set<std::string> threads_;
};

// Where an idle program spends its time, with `prefix` on every figure.
void measureIdle(ProgramRig& rig, int seconds, const std::string& prefix) {
  std::this_thread::sleep_for(3s);  // start-up work (pages, greetings) settles
  const ProcStats::Switches before = ProcStats::switches(rig.pid);
  const auto threadsBefore = ProcStats::threadCpu(rig.pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto threadsAfter = ProcStats::threadCpu(rig.pid);
  const double cpu = ProcStats::ranBetween(threadsBefore, threadsAfter);
  const ProcStats::Switches after = ProcStats::switches(rig.pid);
  result(prefix + "_seconds", wall);
  result(prefix + "_cpu_share_pct", 100.0 * cpu / wall);
  result(prefix + "_wakeups_per_s",
         static_cast<double>(after.voluntary + after.involuntary - before.voluntary - before.involuntary) / wall);
  result(prefix + "_threads", after.threads);
  // Of those, the desk's: each unit announces itself once a second, in session too, and what
  // it sends wakes the interface's reader, which wakes the desk queue once for what it read.
  // That is the desk's pace, not the program's. The desk queue's other wake-ups (its own tick)
  // and the interface rescan ("bpf-rescan") are the program's.
  long reader = 0, deskQueue = 0;
  for (const auto& [name, count] : after.byThread) {
    auto b = before.byThread.find(name);
    if (b == before.byThread.end()) continue;
    if (name.starts_with("desk/")) deskQueue += count - b->second;
    if (name.starts_with("bpf-") && !name.starts_with("bpf-rescan/")) reader += count - b->second;
  }
  result(prefix + "_desk_wakeups_per_s", static_cast<double>(reader + std::min(reader, deskQueue)) / wall);
  // Where the time went, by thread (standard error).
  std::vector<std::pair<double, std::string>> busiest;
  for (auto& [name, seconds] : threadsAfter)
    if (threadsBefore.contains(name)) busiest.emplace_back(seconds - threadsBefore.at(name), name);
  std::sort(busiest.rbegin(), busiest.rend());
  for (auto& [seconds, name] : busiest)
    if (seconds > 0) note(prefix + " thread " + name + " " + std::to_string(100.0 * seconds / wall) + " % of a core");
  // And where the wake-ups come from: a thread that wakes without work costs more than its ticks show.
  std::vector<std::pair<double, std::string>> wakeful;
  for (auto& [name, count] : after.byThread)
    if (auto b = before.byThread.find(name); b != before.byThread.end() && count > b->second)
      wakeful.emplace_back(static_cast<double>(count - b->second) / wall, name);
  std::sort(wakeful.rbegin(), wakeful.rend());
  for (auto& [perSecond, name] : wakeful)
    note(prefix + " thread " + name + " " + std::to_string(perSecond) + " wake-ups/s");
}

// Network MIDI only (no JACK server), three units online, one session connected to the npm
// participant: the idle figures under `prefix`, then the program's resident memory.
int idleWithoutJack(const ProgramRig::Options& program, int port, const std::string& prefix, int seconds) {
  withoutJack();
  ProgramRig rig;
  if (!startRig(rig, program)) return 1;
  auto mac = benchMac(port);
  if (!mac) return 1;
  measureIdle(rig, seconds, prefix);
  result(prefix + "_rss_MB", ProcStats::residentMB(rig.pid));
  return 0;
}

}  // namespace

int idle(int seconds) {
  // The floor alone on the same server just before the program starts and just after it has
  // ended, half the seconds each, so that a machine that grows busier or quieter meanwhile
  // weighs on both alike.
  const int half = std::max(5, seconds / 2);
  const auto floorBefore = JackFloor::measure(half);
  {
    ProgramRig rig;
    if (!startRig(rig, tray(3))) return 1;
    measureIdle(rig, seconds, "idle");
    const double rss = ProcStats::residentMB(rig.pid), jack = ProcStats::jackShmMB(rig.pid);
    result("tray_rss_MB", rss);
    result("tray_rss_jack_shm_MB", jack);
    result("tray_rss_own_MB", rss - jack);
  }  // the program ends here (SIGTERM, waited for), and its JACK clients with it
  const auto floorAfter = JackFloor::measure(half);
  if (!floorBefore || !floorAfter) {
    note("the JACK clients of the floor did not start; no floor measured");
    return 0;
  }
  result("idle_jack_floor_before_pct", *floorBefore);
  result("idle_jack_floor_after_pct", *floorAfter);
  result("idle_jack_floor_cpu_share_pct", (*floorBefore + *floorAfter) / 2);
  return 0;
}

// Network MIDI only: no JACK server, three units online, one session connected to the npm
// participant (which keeps the clocks in sync every 10 s, as a Mac does).
int netIdle(int seconds) { return idleWithoutJack(tray(3, 46000), 46000, "netidle", seconds); }

// The same as netIdle with the service (no Qt, no tray) in place of the tray program.
int serviceIdle(int seconds) { return idleWithoutJack(service(3, 46100), 46100, "serviceidle", seconds); }

}  // namespace e2e
