// The real vantlow program end to end with its real peers: a pretend desk (FakeDesk on a raw
// socket at the far end of a veth pair, in a network namespace, run inside this process) and a
// pretend Pro Tools (RtMidi clients of this process on the MIDI system, JACK on a machine
// without an ALSA sequencer). vantlow runs as a child in tray mode without a display, its
// settings pinning the desk to the veth pair's host end.
//
//   e2e_bench latency [N]   desk fader frame sent → HUI fader bytes received by Pro Tools, and
//                           Pro Tools' HUI fader bytes sent → data frame received by the desk;
//                           N events each way (default 10000), one at a time.
//   e2e_bench load [S]      Pro Tools moves all 32 faders (four units) every millisecond for S
//                           seconds (default 10), and toggles one mute LED per port each time;
//                           every LED change must reach the desk (the count lost is printed).
//   e2e_bench repaint [N]   Pro Tools repaints the whole bank (32 names, faders, four LEDs per
//                           strip, rings, meters) in one JACK cycle, N times (default 200):
//                           first byte sent → the desk frame that completes it arrives (the
//                           desk acknowledges it at once).
//   e2e_bench idle [S]      three units online, nothing moving, for S seconds (default 60).
//   e2e_bench netidle [S]   the same with network MIDI only (no JACK server), one session
//                           connected to the npm network MIDI participant.
//   e2e_bench serviceidle [S]  netidle with the service (vantlow-service) in place of the tray
//                           program; its resident memory beside.
//   e2e_bench jackstall [N]  desk → RTP on four units with a private JACK server as the local
//                           MIDI system: N moves while it runs, then N while it runs no cycle
//                           (stopped) after a burst has filled what waits for it.
//   e2e_bench webview [S]   the service with network MIDI only while the desk's 24 faders move:
//                           desk → RTP for S seconds (default 30) without a browser, then S
//                           seconds with headless Chromium showing the page; the web thread's CPU.
//   e2e_bench netlatency [N]  the latency run over network MIDI only, on loopback, with the
//                           npm participant as Pro Tools' computer: RTP datagram sent → desk
//                           data frame, desk data frame → RTP MIDI received; N events each way
//                           (default 2000). Node.js's own handling and the pipe to it count.
//
// Prints one "result <name> <value>" line per figure; scripts/bench makes the table. The MIDI
// system must be up (JACK_DEFAULT_SERVER names the server). Needs root for the veth pair.
// VANTLOW_BIN, when set, names another vantlow binary to measure.
#include "core/config.h"
#include "core/mutex.h"
#include "desk/bpf_transport.h"
#include "desk/digi_frame.h"
#include "selftest/fake_pro_tools.h"
#include "tests/support/child_process.h"
#include "tests/support/hui_repaint.h"
#include "tests/support/jack_peer.h"
#include "tests/support/private_jack.h"
#include "tests/support/rtp_midi_peer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/veth.h"
#include "tools/fake-desk/faulty_desk.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sched.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Written at once: a run that fails while tearing down keeps what it measured.
void result(const std::string& name, double value) {
  std::printf("result %s %.3f\n", name.c_str(), value);
  std::fflush(stdout);
}
void note(const std::string& text) {
  std::fprintf(stderr, "%.3f %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(), text.c_str());
}

// ---- the program under measurement, seen through /proc ----

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// CPU seconds (user + system) of the whole process, all threads.
double cpuSeconds(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long statusField(const fs::path& status, const std::string& key) {
  std::istringstream in(slurp(status));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return 0;
}

double residentMB(pid_t pid) {
  return static_cast<double>(statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS")) / 1024.0;
}

// Resident pages of JACK's shared memory segments (/dev/shm/jack-*): the server's, mapped by
// every client, counted in each client's VmRSS whatever the client does.
double jackShmMB(pid_t pid) {
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/smaps"));
  std::string line;
  bool jack = false;
  long kB = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17)
      jack = line.find("/dev/shm/jack") != std::string::npos;
    else if (jack && line.starts_with("Rss:"))
      kB += std::stol(line.substr(4));
  }
  return static_cast<double>(kB) / 1024.0;
}

// CPU seconds of each thread, by name ("name/tid"), to the nanosecond: the scheduler's own
// count (schedstat). /proc's utime and stime are sampled at the timer tick, which cannot tell
// apart threads that run 30 µs a few hundred times a second.
std::map<std::string, double> threadCpu(pid_t pid) {
  std::map<std::string, double> out;
  std::error_code ec;
  for (auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream schedstat(slurp(t.path() / "schedstat"));
    unsigned long long ns = 0;
    std::string name = slurp(t.path() / "comm");
    if (!(schedstat >> ns) || name.empty()) continue;  // ended meanwhile
    if (name.back() == '\n') name.pop_back();
    out[name + "/" + t.path().filename().string()] = static_cast<double>(ns) / 1e9;
  }
  return out;
}

// What the threads in `after` ran since `before` (a thread new since then counts whole).
double ranBetween(const std::map<std::string, double>& before, const std::map<std::string, double>& after) {
  double total = 0;
  for (const auto& [name, seconds] : after) {
    auto b = before.find(name);
    total += seconds - (b == before.end() ? 0.0 : b->second);
  }
  return total;
}

// Context switches of every thread: each one is a wake-up (voluntary: it slept and woke;
// involuntary: it was preempted). Threads that ended in between are not counted.
struct Switches {
  long voluntary = 0, involuntary = 0;
  int threads = 0;
  std::map<std::string, long> byThread;  // "name/tid" -> both kinds
};
Switches switches(pid_t pid) {
  Switches s;
  std::error_code ec;
  for (auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const long voluntary = statusField(t.path() / "status", "voluntary_ctxt_switches");
    const long involuntary = statusField(t.path() / "status", "nonvoluntary_ctxt_switches");
    s.voluntary += voluntary;
    s.involuntary += involuntary;
    std::string name = slurp(t.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    s.byThread[name + "/" + t.path().filename().string()] = voluntary + involuntary;
    ++s.threads;
  }
  return s;
}

// ---- the pretend desk, in the namespace ----

// Passes frames through; notes the time of each data frame the desk sends, and hands every
// frame that arrives to `seen` on the reader thread, before the desk's queue gets it.
class TimedTransport : public FrameTransport {
 public:
  explicit TimedTransport(FrameTransport& inner) : inner_(inner) {}
  void send(std::span<const uint8_t> bytes, const std::string& iface) override {
    if (bytes.size() > 28 && bytes[28] == FrameCmd::data) lastDataSent = Clock::now().time_since_epoch().count();
    inner_.send(bytes, iface);
  }
  std::optional<Mac> mac(const std::string& iface) override { return inner_.mac(iface); }
  std::expected<void, BPFError> start() override {
    inner_.onFrame = [this](const DigiFrameView& f, const std::string& i) {
      const auto at = Clock::now();
      {
        MutexLock lock(seenLock_);
        if (seen_) seen_(f, at);
      }
      if (onFrame) onFrame(f, i);
    };
    return inner_.start();
  }
  void watch(std::function<void(const DigiFrameView&, Clock::time_point)> seen) {
    MutexLock lock(seenLock_);
    seen_ = std::move(seen);
  }
  std::atomic<Clock::rep> lastDataSent{0};

 private:
  FrameTransport& inner_;
  Mutex seenLock_;
  std::function<void(const DigiFrameView&, Clock::time_point)> seen_ GUARDED_BY(seenLock_);
};

// ---- the pretend Pro Tools ----

// The self-test's pretend Pro Tools, with the time each MIDI event arrived.
using ProTools = FakeProTools;
using Received = FakeProTools::Arrival;

// ---- the whole setup ----

class Rig {
 public:
  // `units`: how many desk units (the first a Main unit, the rest Fader Packs).
  // `networkPort`: the first network MIDI port; 0 leaves network MIDI off, as the JACK runs
  // measure the local MIDI system alone. `service`: the service (vantlow-service, its data
  // folder given) in place of the tray program.
  bool start(int units, int networkPort = 0, bool service = false) {
    if (auto why = VethPair::skipReason(); !why.empty()) {
      note(why);
      return false;
    }
    pair_ = VethPair::create();
    if (!pair_) return false;
    Config config;
    config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    config.interface = pair_->host;
    config.networkMidi.enabled = networkPort != 0;
    if (networkPort != 0) config.networkMidi.firstPort = networkPort;
    fs::create_directories(data_.path() / "Vantlow");
    data_.write("Vantlow/config.json", config.encode());
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // Its output goes to files (nobody reads a pipe during a run); it is stopped by signal.
    const char* program = std::getenv("VANTLOW_BIN");
    std::string binary = service ? VANTLOW_SERVICE : program ? program : VANTLOW;
    std::vector<std::string> args;
    if (service) args = {"--data", (data_.path() / "Vantlow").string()};
    ChildProcess::Options options;
    options.outFile = data_.path() / "out";
    options.errFile = data_.path() / "err";
    vantlow_ = ChildProcess::start(binary, args, options);
    if (!vantlow_) {
      note("vantlow did not start: " + binary);
      return false;
    }
    pid = vantlow_->pid();

    for (int i = 0; i < units; ++i) {
      UnitSpec u;
      u.mac = Mac{0x00, 0xA0, 0x7E, 0x00, 0x00, static_cast<uint8_t>(0x41 + i)};
      u.name = i == 0 ? "MAINUNIT" : "FADERPAK";
      macs.push_back(u.mac);
      fakeUnits_.push_back(u);
    }
    // The desk's socket, its reader thread and its queue's thread all live in the namespace.
    std::promise<bool> up;
    auto started = up.get_future();
    deskThread_ = std::thread([this, &up] {
      int nsfd = ::open(("/var/run/netns/" + pair_->ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (nsfd < 0 || ::setns(nsfd, CLONE_NEWNET) != 0) {
        up.set_value(false);
        return;
      }
      ::close(nsfd);
      wire_ = std::make_unique<BPFTransport>(pair_->peer);
      timed = std::make_unique<TimedTransport>(*wire_);
      DeskFaults faults;
      faults.quiet = true;
      deskOut_ = std::tmpfile();
      desk_ = std::make_unique<FaultyDesk>(io_, *timed, pair_->peer, fakeUnits_, faults, 1000ms, 1, deskOut_);
      auto ok = timed->start();
      if (ok) desk_->start();
      up.set_value(bool(ok));
      if (!ok) return;
      auto work = boost::asio::make_work_guard(io_);
      io_.run();
    });
    if (!started.get()) {
      note("the pretend desk did not start");
      return false;
    }
    const auto limit = Clock::now() + 60s;
    while (online() < units && Clock::now() < limit) std::this_thread::sleep_for(100ms);
    if (online() < units) {
      note("units online: " + std::to_string(online()) + " of " + std::to_string(units));
      return false;
    }
    return true;
  }

  ~Rig() {
    if (deskThread_.joinable()) {
      io_.stop();
      deskThread_.join();
    }
    // The wire first: its reader threads call into `timed` and the pretend desk until joined.
    wire_.reset();
    desk_.reset();
    timed.reset();
    if (vantlow_) vantlow_->signal(SIGTERM);
    if (deskOut_) std::fclose(deskOut_);
  }

  // Everything vantlow has logged so far.
  std::string logs() {
    std::string all;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(data_.path() / "Vantlow" / "logs", ec)) all += slurp(e.path());
    return all;
  }

  int online() {
    const std::string all = logs();
    int n = 0;
    for (size_t at = all.find(" ONLINE ("); at != std::string::npos; at = all.find(" ONLINE (", at + 1)) ++n;
    return n;
  }

  // Runs one fake-desk command on the desk's queue.
  void command(const std::string& line) {
    boost::asio::post(io_, [this, line] { desk_->command(line); });
  }

  // The desk's newest motor position of each strip of each unit, by MAC.
  std::map<Mac, std::vector<int>> faders() {
    std::promise<std::string> text;
    boost::asio::post(io_, [&] {
      std::fflush(deskOut_);
      long end = std::ftell(deskOut_);
      for (size_t i = 0; i < fakeUnits_.size(); ++i) desk_->command("faders " + std::to_string(i));
      std::fflush(deskOut_);
      std::fseek(deskOut_, end, SEEK_SET);
      std::string s;
      char buf[4096];
      while (size_t n = std::fread(buf, 1, sizeof buf, deskOut_)) s.append(buf, n);
      text.set_value(s);
    });
    std::map<Mac, std::vector<int>> out;
    std::istringstream lines(text.get_future().get());
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.starts_with("faders unit=")) continue;
      std::istringstream words(line.substr(12));
      std::string mac;
      words >> mac;
      std::vector<int> v;
      for (int x; words >> x;) v.push_back(x);
      if (auto m = parseMacText(mac)) out[*m] = v;
    }
    return out;
  }

  pid_t pid = -1;
  // The program's data folder (the service's, or the tray's "Vantlow").
  fs::path dataFolder() const { return data_.path() / "Vantlow"; }
  std::vector<Mac> macs;
  std::unique_ptr<TimedTransport> timed;

 private:
  TempFolder data_;
  std::unique_ptr<ChildProcess> vantlow_;
  std::unique_ptr<VethPair> pair_;
  std::vector<UnitSpec> fakeUnits_;
  boost::asio::io_context io_;
  std::unique_ptr<BPFTransport> wire_;
  std::unique_ptr<FaultyDesk> desk_;
  std::FILE* deskOut_ = nullptr;
  std::thread deskThread_;
};

void percentiles(const std::string& name, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  result(name + "_p50_us", us[us.size() / 2]);
  result(name + "_p99_us", us[std::min(us.size() - 1, us.size() * 99 / 100)]);
  result(name + "_max_us", us.back());
}

// Fader strip s of port 1 (the Main unit), value v (0-1023), as HUI sends it.
bool carriesFader(const DigiFrameView& f, int strip) {
  if (f.cmd != FrameCmd::data) return false;
  for (auto& m : parseBody(f.body))
    if (auto* cc = std::get_if<DigiMsg::CC>(&m.value); cc && cc->controller == strip) return true;
  return false;
}

// Pro Tools' fader moves (`send(strip, value)`), one at a time, each until the desk reads a
// data frame moving that strip: `name`_p50_us … and `name`_lost.
void toDesk(Rig& rig, int events, const std::string& name, const std::function<void(int, int)>& send) {
  Mutex m;
  std::condition_variable_any cv;
  std::optional<Clock::time_point> arrived;
  int watching = -1;
  rig.timed->watch([&](const DigiFrameView& f, Clock::time_point at) {
    MutexLock lock(m);
    if (watching >= 0 && !arrived && carriesFader(f, watching)) {
      arrived = at;
      cv.notify_all();
    }
  });
  std::vector<double> us;
  int lost = 0;
  for (int i = 0; i < events; ++i) {
    const int strip = i % 8, value = (i * 37 + 5) % 1024;
    {
      MutexLock lock(m);
      arrived.reset();
      watching = strip;
    }
    const auto start = Clock::now();
    send(strip, value);
    MutexLock lock(m);
    if (!cv.wait_for(lock, 2s, [&] { return arrived.has_value(); })) {
      ++lost;
      continue;
    }
    us.push_back(std::chrono::duration<double, std::micro>(*arrived - start).count());
    watching = -1;
    lock.unlock();
    // Let the acknowledgement come back: the next move finds nothing in flight.
    std::this_thread::sleep_for(200us);
  }
  rig.timed->watch(nullptr);
  percentiles(name, us);
  result(name + "_lost", lost);
}

int latency(int events) {
  Rig rig;
  if (!rig.start(1)) return 1;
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
// or JACK skipped cycles of its client.
int midiInputLossReports(Rig& rig) {
  int n = 0;
  std::istringstream lines(rig.logs());
  for (std::string line; std::getline(lines, line);)
    if (line.find(" !! ") != std::string::npos && line.find("MIDI input") != std::string::npos) ++n;
  return n;
}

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

int load(int seconds) {
  Rig rig;
  if (!rig.start(4)) return 1;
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

  const double cpuStart = cpuSeconds(rig.pid);
  const double rssStart = residentMB(rig.pid);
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
      rssMax = std::max(rssMax, residentMB(rig.pid));
      nextSample += 1s;
    }
    next += 1ms;
    std::this_thread::sleep_until(next);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpuSeconds(rig.pid) - cpuStart;
  const double rssEnd = residentMB(rig.pid);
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
  result("load_rss_jack_shm_MB", jackShmMB(rig.pid));
  return 0;
}

int repaint(int rounds) {
  Rig rig;
  if (!rig.start(4)) return 1;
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
      if (sx->bytes[3] == 0x40 && namesDue.erase(std::vector<uint8_t>(sx->bytes.begin(), sx->bytes.end())) && sx->bytes[4] == 32 + 7) name = true;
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
    const auto before = threadCpu(::getpid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return 100.0 * ranBetween(floor.only(before), floor.only(threadCpu(::getpid()))) / wall;
  }

 private:
  JackFloor() {
    const auto before = threadCpu(::getpid());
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
    for (const auto& [name, seconds] : threadCpu(::getpid()))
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
void measureIdle(Rig& rig, int seconds, const std::string& prefix) {
  std::this_thread::sleep_for(3s);  // start-up work (pages, greetings) settles
  const Switches before = switches(rig.pid);
  const auto threadsBefore = threadCpu(rig.pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto threadsAfter = threadCpu(rig.pid);
  const double cpu = ranBetween(threadsBefore, threadsAfter);
  const Switches after = switches(rig.pid);
  result(prefix + "_seconds", wall);
  result(prefix + "_cpu_share_pct", 100.0 * cpu / wall);
  result(prefix + "_wakeups_per_s", static_cast<double>(after.voluntary + after.involuntary - before.voluntary -
                                                        before.involuntary) / wall);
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

int idle(int seconds) {
  // The floor alone on the same server just before the program starts and just after it has
  // ended, half the seconds each, so that a machine that grows busier or quieter meanwhile
  // weighs on both alike.
  const int half = std::max(5, seconds / 2);
  const auto floorBefore = JackFloor::measure(half);
  {
    Rig rig;
    if (!rig.start(3)) return 1;
    measureIdle(rig, seconds, "idle");
    const double rss = residentMB(rig.pid), jack = jackShmMB(rig.pid);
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

// The npm participant as Pro Tools' computer, session "pt" connected to Vantlow 1 at `port`
// and its clock in sync; nothing (and a note) when it does not get there.
std::unique_ptr<RtpMidiPeer> benchMac(int port) {
  std::string error;
  auto mac = RtpMidiPeer::start(error);
  if (!mac || !mac->createSession("pt", "Bench Mac", 0) || !mac->invite("pt", "127.0.0.1", port) ||
      !mac->waitConnected("pt", 30s) || !mac->waitSynced("pt", 30s)) {
    note("the network MIDI participant did not connect: " + (mac ? mac->error() : error));
    return nullptr;
  }
  return mac;
}

// Network MIDI only: no JACK server, three units online, one session connected to the npm
// participant (which keeps the clocks in sync every 10 s, as a Mac does).
int netIdle(int seconds) {
  ::setenv("JACK_DEFAULT_SERVER", "vantlow-bench-no-such-server", 1);
  const int port = 46000;
  Rig rig;
  if (!rig.start(3, port)) return 1;
  auto mac = benchMac(port);
  if (!mac) return 1;
  measureIdle(rig, seconds, "netidle");
  result("netidle_rss_MB", residentMB(rig.pid));
  return 0;
}

// The same as netIdle with the service (no Qt, no tray) in place of the tray program.
int serviceIdle(int seconds) {
  ::setenv("JACK_DEFAULT_SERVER", "vantlow-bench-no-such-server", 1);
  const int port = 46100;
  Rig rig;
  if (!rig.start(3, port, true)) return 1;
  auto mac = benchMac(port);
  if (!mac) return 1;
  measureIdle(rig, seconds, "serviceidle");
  result("serviceidle_rss_MB", residentMB(rig.pid));
  return 0;
}

// Desk → RTP: a fader move of unit 0 in a data frame, until the participant has the strip's low
// half; `events` moves, or as many as fit in `limit` when it is set (then `events` is the most).
// With `others`, the other units' faders move between the measured ones, as a busy desk's do.
void deskToRtp(Rig& rig, RtpMidiPeer& mac, int events, std::optional<std::chrono::seconds> limit,
               const std::string& name, int others = 0) {
  std::vector<double> us;
  int lost = 0, done = 0;
  const auto end = limit ? Clock::now() + *limit : Clock::time_point::max();
  for (int i = 0; i < events && Clock::now() < end; ++i, ++done) {
    const int strip = i % 8, value = (i * 37 + 1) % 1024;
    for (int u = 1; u <= others; ++u)
      rig.command("fader " + std::to_string(u) + " " + std::to_string((i + u) % 8) + " " +
                  std::to_string(1023 - value));
    mac.forget("pt");
    const auto before = rig.timed->lastDataSent.load();
    rig.command("fader 0 " + std::to_string(strip) + " " + std::to_string(value));
    const bool got = mac.waitMidi(
        "pt",
        [&](const auto& got) {
          return std::any_of(got.begin(), got.end(),
                             [&](const auto& msg) { return msg.size() == 3 && msg[1] == 0x20 + strip; });
        },
        2s);
    const auto at = Clock::now();
    const auto sent = rig.timed->lastDataSent.load();
    if (!got || sent == before) {
      ++lost;
      continue;
    }
    us.push_back(std::chrono::duration<double, std::micro>(at - Clock::time_point(Clock::duration(sent))).count());
  }
  percentiles(name, us);
  result(name + "_lost", lost);
  result(name + "_events", done);
}

// The latency run with network MIDI alone: the npm participant stands in for Pro Tools'
// computer on session 1.
int netLatency(int events) {
  ::setenv("JACK_DEFAULT_SERVER", "vantlow-bench-no-such-server", 1);
  const int port = 46100;
  Rig rig;
  if (!rig.start(1, port)) return 1;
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
  Rig rig;
  if (!rig.start(4, port)) return 1;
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
// it showing the desk view; the web thread's and the program's CPU beside.
int webView(int seconds) {
  ::setenv("JACK_DEFAULT_SERVER", "vantlow-bench-no-such-server", 1);
  const int port = 46300;
  Rig rig;
  if (!rig.start(3, port, true)) return 1;
  auto mac = benchMac(port);
  if (!mac) return 1;
  const auto phase = std::chrono::seconds(seconds);
  deskToRtp(rig, *mac, 1000000, phase, "web_off_desk_to_rtp", 2);

  auto driver = ChildProcess::start("/usr/bin/node", std::vector<std::string>{PAGE_DRIVER}, ChildProcess::Options{});
  if (!driver) return 1;
  const auto ask = [&](const std::string& line) {
    driver->command(line);
    return driver->waitFor([](const std::string&) { return true; }, 60s).value_or("no answer");
  };
  const std::string url = "https://127.0.0.1:" + std::to_string(Config{}.web.port) + "/";
  if (auto opened = ask("open " + url + " " + (rig.dataFolder() / "web-certificate.pem").string()); opened != "ok") {
    note("the page did not open: " + opened);
    return 1;
  }
  if (auto live = ask("wait 10000 document.getElementById('live').textContent === 'Live'"); !live.starts_with("ok")) {
    note("the page did not go live: " + live);
    return 1;
  }
  const auto threadsBefore = threadCpu(rig.pid);
  const double cpuStart = cpuSeconds(rig.pid);
  const auto start = Clock::now();
  deskToRtp(rig, *mac, 1000000, phase, "web_on_desk_to_rtp", 2);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto threadsAfter = threadCpu(rig.pid);
  const auto web = [](const std::map<std::string, double>& threads) {
    double seconds = 0;
    for (const auto& [name, s] : threads)
      if (name.starts_with("web/")) seconds += s;
    return seconds;
  };
  result("web_on_seconds", wall);
  result("web_thread_cpu_pct", 100.0 * (web(threadsAfter) - web(threadsBefore)) / wall);
  result("web_on_process_cpu_pct", 100.0 * (cpuSeconds(rig.pid) - cpuStart) / wall);
  // The page still follows: the last move of unit 0 shows.
  result(
      "web_page_follows",
      ask("wait 2000 [...document.querySelectorAll('.strip')].some(s => s.dataset.fader !== '0')").starts_with("ok"));
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  const int n = argc > 2 ? std::stoi(argv[2]) : 0;
  if (mode == "latency") return latency(n > 0 ? n : 10000);
  if (mode == "load") return load(n > 0 ? n : 10);
  if (mode == "idle") return idle(n > 0 ? n : 60);
  if (mode == "repaint") return repaint(n > 0 ? n : 200);
  if (mode == "netidle") return netIdle(n > 0 ? n : 60);
  if (mode == "serviceidle") return serviceIdle(n > 0 ? n : 60);
  if (mode == "netlatency") return netLatency(n > 0 ? n : 2000);
  if (mode == "webview") return webView(n > 0 ? n : 30);
  if (mode == "jackstall") return jackStall(n > 0 ? n : 2000);
  std::fprintf(stderr,
               "usage: e2e_bench latency [events] | load [seconds] | idle [seconds] | repaint [rounds] | netidle "
               "[seconds] | serviceidle [seconds]"
               " | netlatency [events] | webview [seconds] | jackstall [events]\n");
  return 2;
}
