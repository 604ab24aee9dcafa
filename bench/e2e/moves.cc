// What the modes share: the rig's start, fader moves timed one at a time each way, the npm
// participant as Pro Tools' computer.
#include "bench/bench_result.h"
#include "bench/e2e/modes.h"
#include "core/mutex.h"
#include "desk/digi_frame.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::result;

void note(const std::string& text) {
  std::fprintf(stderr, "%.3f %s\n", std::chrono::duration<double>(Clock::now().time_since_epoch()).count(),
               text.c_str());
}

ProgramRig::Options tray(int units, int networkPort) {
  const char* other = std::getenv("VANTLOW_BIN");
  return {.binary = other ? other : VANTLOW, .service = false, .units = units, .networkPort = networkPort};
}

ProgramRig::Options service(int units, int networkPort) {
  return {.binary = VANTLOW_SERVICE, .service = true, .units = units, .networkPort = networkPort};
}

bool startRig(ProgramRig& rig, const ProgramRig::Options& options) {
  if (rig.start(options)) return true;
  note(rig.why);
  return false;
}

void withoutJack() { ::setenv("JACK_DEFAULT_SERVER", "vantlow-bench-no-such-server", 1); }

void percentiles(const std::string& name, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  result(name + "_p50_us", us[us.size() / 2]);
  result(name + "_p99_us", us[std::min(us.size() - 1, us.size() * 99 / 100)]);
  result(name + "_max_us", us.back());
}

namespace {

// Whether a data frame moves fader `strip` of its unit.
bool carriesFader(const DigiFrameView& f, int strip) {
  if (f.cmd != FrameCmd::data) return false;
  for (auto& m : parseBody(f.body))
    if (auto* cc = std::get_if<DigiMsg::CC>(&m.value); cc && cc->controller == strip) return true;
  return false;
}

}  // namespace

void toDesk(ProgramRig& rig, int events, const std::string& name, const std::function<void(int, int)>& send) {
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

void deskToRtp(ProgramRig& rig, RtpMidiPeer& mac, int events, std::optional<std::chrono::seconds> limit,
               const std::string& name, int others) {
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

}  // namespace e2e
