// Network MIDI under a flood, in process: the real Desk, Bridge and four network MIDI sessions
// between a pretend desk and a participant of our own on loopback that stands for Pro Tools.
// Three phases, each figure a line of JSON (bench/bench_result.h):
//   quiet:  desk fader moves -> the participant (p50, p99 µs) and the netmidi thread's CPU;
//   flood:  the same while strangers send 20,000 datagrams a second at session 1's two ports
//           (invitations from ever new ports, clock syncs, RTP MIDI, garbage);
//   meters: the participant streams meters as fast as it can while it also moves a fader;
//           the process's resident memory before and after, and whether its last fader
//           value reached the desk.
// With --check it exits 1 when the participant lost its session, a fader move did not
// arrive or the meter stream grew the process by 16 MiB or more; scripts/test runs it that
// way for a few seconds each.
//
//   netmidi_flood [--check] [--flood-seconds N] [--meter-seconds N] [--moves N]

#include "bench/proc_stats.h"
#include "bench/bench_result.h"
#include "tests/support/desk_rig.h"
#include "tests/support/participant.h"
#include "netmidi/net_midi.h"

#include <boost/asio/ip/udp.hpp>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using udp = boost::asio::ip::udp;

std::unique_ptr<HUIBank> netPorts(int port, NetMidi*& net) {
  NetMidi::Options options;
  options.settings.firstPort = port;
  options.allowed = AllowedAddresses(ownSubnets());
  auto started = NetMidi::start(std::move(options));
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().description().c_str());
    std::exit(1);
  }
  net = started->get();
  std::vector<std::unique_ptr<MidiClient>> clients;
  clients.push_back(std::move(*started));
  return std::make_unique<HUIBank>(std::move(HUIBank::create(std::move(clients), 4).value()));
}

// Strangers on loopback: datagrams of every kind at `perSecond` to a session's two ports,
// each invitation from a socket of its own (a new port each time).
class Flood {
 public:
  Flood(int port, int perSecond) : port_(port), perSecond_(perSecond) {
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
  }
  uint64_t sent() const { return sent_; }

 private:
  void run() {
    // The strangers stand for other machines: their own sending should not take this one's
    // CPU from the participant that measures.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    boost::asio::io_context io;
    udp::socket socket(io, udp::endpoint(udp::v4(), 0));
    const auto address = boost::asio::ip::make_address("127.0.0.1");
    const udp::endpoint control(address, uint16_t(port_)), data(address, uint16_t(port_ + 1));
    std::mt19937 random(7);
    uint16_t seq = 0;
    RtpMidiEncoder encoder;
    const auto every = std::chrono::nanoseconds(1'000'000'000 / perSecond_);
    auto next = Clock::now();
    for (uint64_t i = 0; !stop_; ++i) {
      std::vector<uint8_t> bytes;
      udp::endpoint to = data;
      switch (i % 4) {
        case 0: {
          to = control;
          bytes = AppleMidi::encode(
              AppleMidi::Exchange{AppleMidi::Kind::invitation, 2, uint32_t(random()), uint32_t(random()), "Stranger"});
          // A new source port for each: a fresh participant as far as the session can tell.
          udp::socket once(io, udp::endpoint(udp::v4(), 0));
          boost::system::error_code ec;
          once.send_to(boost::asio::buffer(bytes), to, 0, ec);
          ++sent_;
          break;
        }
        case 1:
          bytes = AppleMidi::encode(AppleMidi::Sync{uint32_t(random()), 0, {1, 0, 0}});
          break;
        case 2: {
          const uint8_t group[] = {0xB0, 0x00, 0x7F, 0xB0, 0x20, 0x00};
          auto d = encoder.encode(seq, 0, uint32_t(random()), group).front();
          bytes.assign(d.begin(), d.end());
          break;
        }
        default:
          bytes.assign(64, uint8_t(random()));
          break;
      }
      if (i % 4 != 0) {
        boost::system::error_code ec;
        socket.send_to(boost::asio::buffer(bytes), to, 0, ec);
        ++sent_;
      }
      next += every;
      if (next > Clock::now()) std::this_thread::sleep_until(next);
    }
  }

  int port_, perSecond_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

struct Figures {
  double p50 = 0, p99 = 0, cpu = 0;
  bool allArrived = true;
};

// `moves` desk fader moves, each waited for at the participant.
Figures deskToParticipant(bench::DeskRig& rig, bench::Participant& pt, int moves) {
  std::vector<double> us;
  const auto cpu0 = ProcStats::threadCpu(::getpid());
  const auto t0 = Clock::now();
  for (int i = 1; i <= moves; ++i) {
    auto frame = bench::frameFrom(FrameCmd::data, {0xB0, 0x05, 0x55, 0x25, uint8_t((i % 8) << 4)}, uint32_t(i));
    const auto start = Clock::now();
    rig.queue.post([&rig, frame] { rig.desk->receive(frame, "en0"); });
    if (!pt.receiveMidiWithin(std::chrono::seconds(2))) {
      std::fprintf(stderr, "move %d did not arrive\n", i);
      return {0, 0, 0, false};
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    rig.queue.sync([] {});
  }
  Figures f;
  const double ran = ProcStats::ranBetween(cpu0, ProcStats::threadCpu(::getpid()), "netmidi/");
  f.cpu = 100 * ran / std::chrono::duration<double>(Clock::now() - t0).count();
  std::sort(us.begin(), us.end());
  f.p50 = us[us.size() / 2];
  f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return f;
}

using bench::result;

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  int floodSeconds = 10, meterSeconds = 60, moves = 2000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--check")
      check = true;
    else if (a == "--flood-seconds" && i + 1 < argc)
      floodSeconds = std::atoi(argv[++i]);
    else if (a == "--meter-seconds" && i + 1 < argc)
      meterSeconds = std::atoi(argv[++i]);
    else if (a == "--moves" && i + 1 < argc)
      moves = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: netmidi_flood [--check] [--flood-seconds N] [--meter-seconds N] [--moves N]\n");
      return 2;
    }
  }
  const int port = 32000 + int(::getpid() % 1000) * 8;
  NetMidi* net = nullptr;
  bench::DeskRig rig{netPorts(port, net)};
  Log::echo = std::getenv("NETMIDI_FLOOD_LOG") != nullptr;
  bench::Participant pt(port);
  if (!pt.join()) {
    std::fprintf(stderr, "the participant could not join Vantlow 1\n");
    return 1;
  }
  bool ok = true;
  auto stillConnected = [&] {
    auto status = net->status();
    // A thread busy with a flood may miss status()'s 2 s wait; ask again before judging.
    for (int i = 0; i < 5 && status.empty(); ++i) status = net->status();
    if (status.empty()) std::fprintf(stderr, "no status from the network MIDI thread\n");
    for (const auto& p : status.empty() ? std::vector<NetSession::PeerStatus>{} : status[0].peers)
      if (p.connected && p.name == "Bench") return true;
    return false;
  };

  Figures quiet = deskToParticipant(rig, pt, moves);
  result("quiet_desk_to_rtp_p50_us", quiet.p50);
  result("quiet_desk_to_rtp_p99_us", quiet.p99);
  result("quiet_netmidi_cpu_pct", quiet.cpu);
  ok = ok && quiet.allArrived;

  {
    Flood flood(port, 20000);
    const auto end = Clock::now() + std::chrono::seconds(floodSeconds);
    Figures during;
    int rounds = 0;
    double p99 = 0, p50 = 0, cpu = 0;
    while (Clock::now() < end && during.allArrived) {
      during = deskToParticipant(rig, pt, std::max(1, moves / 10));
      p99 = std::max(p99, during.p99);
      p50 += during.p50;
      cpu += during.cpu;
      ++rounds;
    }
    result("flood_datagrams_per_s", double(flood.sent()) / floodSeconds);
    result("flood_desk_to_rtp_p50_us", rounds ? p50 / rounds : 0);
    result("flood_desk_to_rtp_p99_us", p99);
    result("flood_netmidi_cpu_pct", rounds ? cpu / rounds : 0);
    ok = ok && during.allArrived && stillConnected();
    result("flood_session_kept", stillConnected() ? 1 : 0);
  }

  {
    const double before = ProcStats::residentMB(::getpid());
    std::atomic<bool> stop{false};
    std::atomic<int> lastFader{0};
    std::atomic<long> sent{0};
    std::thread meters([&] {
      uint8_t level = 0;
      for (int i = 0; !stop; ++i) {
        // Meters of all eight strips, both sides, and now and then a fader move.
        std::vector<uint8_t> burst;
        for (int s = 0; s < 8; ++s)
          for (int side = 0; side < 2; ++side)
            burst.insert(burst.end(), {0xA0, uint8_t(s), uint8_t(side << 4 | level % 13)});
        if (i % 100 == 0) {
          const int value = (i / 100) % 1024;
          burst.insert(burst.end(), {0xB0, 0x00, uint8_t(value >> 3), 0xB0, 0x20, uint8_t((value & 7) << 4)});
          lastFader = value;
        }
        pt.sendMidi(burst);
        ++sent;
        ++level;
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(meterSeconds));
    stop = true;
    meters.join();
    const double after = ProcStats::residentMB(::getpid());
    result("meters_datagrams_per_s", double(sent) / std::max(meterSeconds, 1));
    result("meters_rss_before_mib", before);
    result("meters_rss_after_mib", after);
    result("meters_session_kept", stillConnected() ? 1 : 0);
    // The desk shows the last fader value Pro Tools sent (the unit's motor position, 10 bits).
    const int want = lastFader;
    bool arrived = false;
    for (int i = 0; i < 200 && !arrived; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(10)))
      arrived = rig.queue.sync([&] { return rig.pretend.unit.fader[0] == want; });
    result("meters_last_fader_arrived", arrived ? 1 : 0);
    // What waits for the desk queue is one entry per target, however fast Pro Tools talks:
    // a few MiB of slack covers the allocator and the log, not a queue that grows.
    constexpr double kSlackMiB = 16;
    ok = ok && stillConnected() && arrived && after - before < kSlackMiB;
  }
  return !check || ok ? 0 : 1;
}
