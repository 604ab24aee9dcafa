#pragma once
// Vantlow's network MIDI sessions over a network that loses packets, for the loss tests and
// their bench: two network namespaces on a veth pair, "the box" (10.77.0.1) running Vantlow's
// four sessions (a NetMidi) and "Pro Tools' computer" (10.77.0.2) running four sessions of its
// own (a second NetMidi, which journals as Apple's driver does, inviting the box), with
// nftables in Pro Tools' namespace dropping a share of the RTP MIDI datagrams both ways (the
// session commands spared, their first two bytes being FF FF, or not). A seeded HUI workload
// runs on all four sessions at once, both ways: Pro Tools sends fader positions, LEDs, track
// names and meters; the desk moves touched faders, touches and lets go, presses and releases
// switches. Then the strips' end state on each side is compared with what the other sent
// (Outcome). Runs in different namespaces may go at once, from different threads.
//
// Needs root, ip and nft (skipReason()).

#include "core/mutex.h"
#include "hui/hui_parser.h"
#include "netmidi/net_midi.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace lossy {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr int kPort = 5004;  // namespaces of our own: the real port
constexpr int kSessions = 4;

inline bool run(const std::string& command) { return std::system((command + " >&2").c_str()) == 0; }
inline bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string skipReason() {
  if (::geteuid() != 0) return "needs root for network namespaces and links (CI runs as root)";
  if (!have("ip")) return "needs the ip command (iproute2)";
  if (!have("nft")) return "needs nft (nftables) to lose packets";
  return {};
}

template <typename F>
inline auto inside(const std::string& ns, F job) -> std::optional<decltype(job())> {
  std::optional<decltype(job())> result;
  std::thread([&] {
    const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::setns(fd, CLONE_NEWNET) == 0) result.emplace(job());
    ::close(fd);
  }).join();
  return result;
}

struct Namespace {
  explicit Namespace(const std::string& tag) {
    static std::atomic<int> counter{0};
    name = "vl" + tag + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    ok = run("ip netns add " + name) && ip("link set lo up");
  }
  ~Namespace() { run("ip netns del " + name + " 2>/dev/null"); }
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;
  bool ip(const std::string& args) const { return run("ip -n " + name + " " + args); }
  bool exec(const std::string& command) const { return run("ip netns exec " + name + " " + command); }
  std::string name;
  bool ok = false;
};

// Two namespaces on a veth pair: the box at 10.77.0.1, Pro Tools' computer at 10.77.0.2.
struct Network {
  Namespace box{"b"}, pt{"p"};
  bool ok = box.ok && pt.ok && box.ip("link add vb0 type veth peer name vp0 netns " + pt.name) &&
            box.ip("addr add 10.77.0.1/24 dev vb0") && pt.ip("addr add 10.77.0.2/24 dev vp0") &&
            box.ip("link set vb0 up") && pt.ip("link set vp0 up");

  // Drops `percent` % of the datagrams to and from the sessions' ports in Pro Tools' namespace,
  // sparing the session commands (FF FF) unless told not to.
  bool lose(int percent, bool spareCommands = true) {
    const std::string spare = spareCommands ? "@th,64,16 != 0xffff " : "";
    pt.exec("nft delete table inet vloss 2>/dev/null");
    if (percent == 0) return true;
    const std::string ports = std::to_string(kPort) + "-" + std::to_string(kPort + 2 * kSessions - 1);
    return pt.exec("nft add table inet vloss") &&
           pt.exec("nft \"add chain inet vloss in { type filter hook input priority 0 ; }\"") &&
           pt.exec("nft \"add chain inet vloss out { type filter hook output priority 0 ; }\"") &&
           pt.exec("nft add rule inet vloss in udp dport " + ports + " " + spare + "numgen random mod 100 \\< " +
                   std::to_string(percent) + " drop") &&
           pt.exec("nft add rule inet vloss out udp dport " + ports + " " + spare + "numgen random mod 100 \\< " +
                   std::to_string(percent) + " drop");
  }
};

// What Pro Tools' HUI messages leave on a desk, per strip: its fader, name, last meter reading
// and the LEDs of its zone.
struct DeskState {
  HUIParser parser;
  std::array<int, 8> fader{};
  std::array<std::string, 8> name{};
  std::array<std::pair<bool, int>, 8> meter{};
  std::map<std::pair<int, int>, bool> leds;

  void take(std::span<const uint8_t> message) {
    parser.receive(message, [this](const HUIIn& e) {
      if (auto* f = std::get_if<HUIIn::Fader>(&e.event)) fader[f->channel] = f->value;
      if (auto* s = std::get_if<HUIIn::Scribble>(&e.event); s && s->channel < 8) name[s->channel] = s->text;
      if (auto* m = std::get_if<HUIIn::Meter>(&e.event); m && m->channel < 8) meter[m->channel] = {m->right, m->level};
      if (auto* l = std::get_if<HUIIn::Led>(&e.event)) leds[{l->zone, l->key}] = l->on;
    });
  }
  bool ledsOf(const DeskState& o, int c) const {
    for (int k = 0; k < 8; ++k) {
      auto a = leds.find({c, k}), b = o.leds.find({c, k});
      if ((a == leds.end() ? false : a->second) != (b == o.leds.end() ? false : b->second)) return false;
    }
    return true;
  }
};

// What the desk's HUI messages leave at Pro Tools, per strip: its fader and which of its
// switches (the touch among them) are held.
struct HostState {
  std::array<int, 8> high{}, fader{};
  int zone = 0;
  std::map<std::pair<int, int>, bool> held;

  void take(std::span<const uint8_t> m) {
    if (m.size() != 3 || m[0] != 0xB0) return;
    if (m[1] < 8) high[m[1]] = m[2];
    if (m[1] >= 0x20 && m[1] < 0x28) fader[m[1] - 0x20] = high[m[1] - 0x20] * 8 + m[2] / 16;
    if (m[1] == 0x0F) zone = m[2];
    if (m[1] == 0x2F) held[{zone, m[2] & 0x3F}] = m[2] & 0x40;
  }
  bool switchesOf(const HostState& o, int c) const {
    for (int k = 0; k < 8; ++k) {
      auto a = held.find({c, k}), b = o.held.find({c, k});
      if ((a != held.end() && a->second) != (b != o.held.end() && b->second)) return false;
    }
    return true;
  }
};

// One side's four sessions, and what each session's destination received.
struct Side {
  std::unique_ptr<NetMidi> net;
  std::vector<std::unique_ptr<MidiSource>> sources;
  std::vector<std::unique_ptr<MidiDestination>> destinations;
  Mutex lock;
  std::array<std::vector<std::vector<uint8_t>>, kSessions> received GUARDED_BY(lock);

  bool start(const std::string& ns, const std::string& prefix, bool journal, std::vector<std::string> invite) {
    auto started = inside(ns, [&] {
      NetMidi::Options options;
      options.settings.firstPort = kPort;
      options.settings.journal = journal;
      options.settings.invite = std::move(invite);
      options.namePrefix = prefix;
      options.allowed = AllowedAddresses({*parseAddressRange("10.77.0.0/24")});
      return NetMidi::start(std::move(options));
    });
    if (!started || !*started) return false;
    net = std::move(**started);
    for (int k = 0; k < kSessions; ++k) {
      const std::string name = prefix + std::to_string(k + 1);
      sources.push_back(std::move(net->createSource(name).value()));
      destinations.push_back(std::move(net->createDestination(name,
                                                              [this, k](std::span<const uint8_t> m) {
                                                                if (m.empty()) return;
                                                                MutexLock l(lock);
                                                                received[size_t(k)].emplace_back(m.begin(), m.end());
                                                              })
                                           .value()));
    }
    return true;
  }
  bool allConnected() {
    auto sessions = net->status();
    if (sessions.size() != kSessions) return false;
    for (const auto& s : sessions)
      if (std::none_of(s.peers.begin(), s.peers.end(), [](const auto& p) { return p.connected; })) return false;
    return true;
  }
  std::vector<std::vector<uint8_t>> messages(int k) {
    MutexLock l(lock);
    return received[size_t(k)];
  }
};

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms))
    if (condition()) return true;
  return condition();
}

inline std::vector<uint8_t> faderBytes(int c, int v) {
  return {0xB0, uint8_t(c), uint8_t(v / 8), 0xB0, uint8_t(0x20 + c), uint8_t(v % 8 * 16)};
}
inline std::vector<uint8_t> switchBytes(int zone, int key, bool down) {
  return {0xB0, 0x0F, uint8_t(zone), 0xB0, 0x2F, uint8_t(key + (down ? 0x40 : 0))};
}

struct Outcome {
  int deskWrong = 0;        // strips whose fader, name or meter ended wrong on the desk
  int deskLedsWrong = 0;    // strips whose LEDs alone ended wrong
  int hostFadersWrong = 0;  // strips whose fader ended wrong at Pro Tools
  int hostSwitchesWrong = 0;
  int hostWrong = 0;        // strips whose fader or switches ended wrong at Pro Tools
  bool ledsFlagged = true;  // every session with a wrong LED says its LEDs may be stale
  uint64_t repaired = 0, notRepaired = 0, lost = 0;
  // Journals the box (the desk's side) and Pro Tools' side sent, and their bytes.
  uint64_t boxJournals = 0, boxJournalBytes = 0, ptJournals = 0, ptJournalBytes = 0;
  std::string text() const {
    return "desk: " + std::to_string(deskWrong) + " of 32 strips wrong (faders, names, meters), " +
           std::to_string(deskLedsWrong) + " with wrong LEDs; Pro Tools: " + std::to_string(hostFadersWrong) +
           " faders and " + std::to_string(hostSwitchesWrong) + " strips' switches wrong; lost " +
           std::to_string(lost) + ", repaired " + std::to_string(repaired) + ", not repaired " +
           std::to_string(notRepaired);
  }
};

// The seeded workload on a connected pair of sides, then the end states compared.
inline Outcome workload(Side& box, Side& pt, uint32_t seed, int steps) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return int(random() % unsigned(n)); };
  std::array<DeskState, kSessions> deskTruth;
  std::array<HostState, kSessions> hostTruth;
  std::array<std::array<bool, 8>, kSessions> touched{};
  auto ptSend = [&](int k, std::vector<uint8_t> bytes) {
    deskTruth[size_t(k)].take(bytes);
    pt.sources[size_t(k)]->send(bytes);
  };
  auto boxSend = [&](int k, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i + 3 <= bytes.size(); i += 3) hostTruth[size_t(k)].take(std::span(bytes).subspan(i, 3));
    box.sources[size_t(k)]->send(bytes);
  };
  for (int step = 0; step < steps; ++step) {
    const int k = pick(kSessions), c = pick(8);
    const int what = pick(100);
    if (what < 40) {
      ptSend(k, faderBytes(c, pick(1024)));
    } else if (what < 65) {
      ptSend(k, {0xB0, 0x0C, uint8_t(c), 0xB0, 0x2C, uint8_t(pick(8) + (pick(2) ? 0x40 : 0))});
    } else if (what < 80) {
      std::vector<uint8_t> name = {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, uint8_t(c)};
      for (int i = 0; i < 4; ++i) name.push_back(uint8_t('A' + pick(26)));
      name.push_back(0xF7);
      ptSend(k, name);
    } else {
      ptSend(k, {0xA0, uint8_t(c), uint8_t((pick(2) << 4) | pick(13))});
    }
    // The desk: a touched fader moves; touches and switches come and go.
    const int dk = pick(kSessions), dc = pick(8), dwhat = pick(100);
    auto& t = touched[size_t(dk)][size_t(dc)];
    if (dwhat < 50) {
      if (!t) {
        t = true;
        boxSend(dk, switchBytes(dc, 0, true));
      }
      boxSend(dk, faderBytes(dc, pick(1024)));
    } else if (dwhat < 70) {
      if (t) {
        t = false;
        boxSend(dk, switchBytes(dc, 0, false));
      }
    } else {
      const int key = 1 + pick(7);
      boxSend(dk, switchBytes(dc, key, true));
      boxSend(dk, switchBytes(dc, key, false));
    }
    std::this_thread::sleep_for(2ms);
  }
  // Every hand lets go; then the journal's guards and repeats have time to land.
  for (int k = 0; k < kSessions; ++k)
    for (int c = 0; c < 8; ++c)
      if (touched[size_t(k)][size_t(c)]) boxSend(k, switchBytes(c, 0, false));
  std::this_thread::sleep_for(2500ms);

  Outcome out;
  auto boxStatus = box.net->status();
  for (const auto& c : box.net->journalCost()) {
    out.boxJournals += c.journals;
    out.boxJournalBytes += c.bytes;
  }
  for (const auto& c : pt.net->journalCost()) {
    out.ptJournals += c.journals;
    out.ptJournalBytes += c.bytes;
  }
  for (int k = 0; k < kSessions; ++k) {
    DeskState desk;
    for (const auto& m : box.messages(k)) desk.take(m);
    HostState host;
    for (const auto& m : pt.messages(k)) host.take(m);
    bool ledWrong = false;
    for (int c = 0; c < 8; ++c) {
      const auto& want = deskTruth[size_t(k)];
      if (desk.fader[size_t(c)] != want.fader[size_t(c)] || desk.name[size_t(c)] != want.name[size_t(c)] ||
          desk.meter[size_t(c)] != want.meter[size_t(c)])
        ++out.deskWrong;
      else if (!desk.ledsOf(want, c))
        ++out.deskLedsWrong;
      if (!desk.ledsOf(want, c)) ledWrong = true;
      const bool faderWrong = host.fader[size_t(c)] != hostTruth[size_t(k)].fader[size_t(c)];
      const bool switchesWrong = !host.switchesOf(hostTruth[size_t(k)], c);
      out.hostFadersWrong += faderWrong;
      out.hostSwitchesWrong += switchesWrong;
      out.hostWrong += faderWrong || switchesWrong;
    }
    for (const auto& p : boxStatus.at(size_t(k)).peers) {
      if (!p.connected) continue;
      out.repaired += p.repaired;
      out.notRepaired += p.unrepaired;
      out.lost += p.packetsLost;
      if (ledWrong && !p.ledsMayBeStale) out.ledsFlagged = false;
    }
  }
  return out;
}

struct LossRun {
  bool journal;
  int percent;
  bool spareCommands;
};

// One run: a fresh pair of namespaces, both sides, the loss, `during` (say, a capture), the
// workload, `finished` (while both sides still run). `error` says what went wrong when the run
// could not be made.
inline Outcome lossRun(const LossRun& r, uint32_t seed, std::string& error,
                       const std::function<void(Network&)>& during = {}, int steps = 600,
                       const std::function<void()>& finished = {}) {
  Network network;
  if (!network.ok) {
    error = "the namespaces and their veth pair could not be made";
    return {};
  }
  Side box, pt;
  if (!box.start(network.box.name, "Vantlow ", r.journal, {}) ||
      !pt.start(network.pt.name, "Pro Tools ", r.journal, {"10.77.0.1:" + std::to_string(kPort)})) {
    error = "a side did not start";
    return {};
  }
  if (!eventually([&] { return box.allConnected() && pt.allConnected(); }, 20s)) {
    error = "the four sessions did not connect";
    return {};
  }
  if (!network.lose(r.percent, r.spareCommands)) {
    error = "nft did not take the rules";
    return {};
  }
  if (during) during(network);
  auto out = workload(box, pt, seed, steps);
  if (finished) finished();
  network.lose(0);
  return out;
}

}  // namespace lossy
