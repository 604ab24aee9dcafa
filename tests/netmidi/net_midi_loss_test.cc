// Network MIDI over a network that loses packets: Vantlow's four sessions (NetMidi, in a network
// namespace of their own, "the box") and four sessions standing in for Pro Tools' computer (a
// second NetMidi, which journals as Apple's driver does, in another namespace), joined by a veth
// pair, with nftables in Pro Tools' namespace dropping a share of the RTP MIDI datagrams both
// ways (the session commands spared: their first two bytes are FF FF; then not spared). A
// seeded HUI workload runs on all four sessions at once, both ways: Pro Tools sends fader
// positions, LEDs, track names and meters, the desk fader moves, touches and switches; then the
// strips' end state on each side is compared with what the other side sent.
//
// With the recovery journal on, every strip's fader, name and meter ends right on the desk and
// every fader at Pro Tools; an LED (a zone/port pair the journal cannot bring back when a later
// pair followed) may end wrong, and then the box's status says so. With the journal off, strips
// end wrong. Each run's counts are printed. A capture of the journal-carrying datagrams is read
// by Debian's tshark without a malformed-packet mark; the npm participant (an independent
// implementation) takes them too.
//
// Needs root (namespaces, links), ip, nft, and for their cases tshark and the npm participant;
// each case skips and says why.

#include "core/hex.h"
#include "core/mutex.h"
#include "hui/hui_parser.h"
#include "netmidi/net_midi.h"
#include "tests/support/child_process.h"
#include "tests/support/rtp_midi_peer.h"
#include "tests/support/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPort = 5004;  // namespaces of our own: the real port
constexpr int kSessions = 4;

bool run(const std::string& command) { return std::system((command + " >&2").c_str()) == 0; }
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string skipReason() {
  if (::geteuid() != 0) return "needs root for network namespaces and links (CI runs as root)";
  if (!have("ip")) return "needs the ip command (iproute2)";
  if (!have("nft")) return "needs nft (nftables) to lose packets";
  return {};
}

template <typename F>
auto inside(const std::string& ns, F job) -> std::optional<decltype(job())> {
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
      destinations.push_back(std::move(net->createDestination(name, [this, k](std::span<const uint8_t> m) {
                                         if (m.empty()) return;
                                         MutexLock l(lock);
                                         received[size_t(k)].emplace_back(m.begin(), m.end());
                                       }).value()));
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

std::vector<uint8_t> faderBytes(int c, int v) {
  return {0xB0, uint8_t(c), uint8_t(v / 8), 0xB0, uint8_t(0x20 + c), uint8_t(v % 8 * 16)};
}
std::vector<uint8_t> switchBytes(int zone, int key, bool down) {
  return {0xB0, 0x0F, uint8_t(zone), 0xB0, 0x2F, uint8_t(key + (down ? 0x40 : 0))};
}

struct Outcome {
  int deskWrong = 0;        // strips whose fader, name or meter ended wrong on the desk
  int deskLedsWrong = 0;    // strips whose LEDs alone ended wrong
  int hostFadersWrong = 0;  // strips whose fader ended wrong at Pro Tools
  int hostSwitchesWrong = 0;
  bool ledsFlagged = true;  // every session with a wrong LED says its LEDs may be stale
  uint64_t repaired = 0, notRepaired = 0, lost = 0;
  std::string text() const {
    return "desk: " + std::to_string(deskWrong) + " of 32 strips wrong (faders, names, meters), " +
           std::to_string(deskLedsWrong) + " with wrong LEDs; Pro Tools: " + std::to_string(hostFadersWrong) +
           " faders and " + std::to_string(hostSwitchesWrong) + " strips' switches wrong; lost " + std::to_string(lost) +
           ", repaired " + std::to_string(repaired) + ", not repaired " + std::to_string(notRepaired);
  }
};

// The seeded workload on a connected pair of sides, then the end states compared.
Outcome workload(Side& box, Side& pt, uint32_t seed, int steps) {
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
      if (host.fader[size_t(c)] != hostTruth[size_t(k)].fader[size_t(c)]) ++out.hostFadersWrong;
      if (!host.switchesOf(hostTruth[size_t(k)], c)) ++out.hostSwitchesWrong;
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

Outcome lossRun(const LossRun& r, uint32_t seed, const std::function<void(Network&)>& during = {}) {
  Network network;
  if (!network.ok) {
    ADD_FAILURE() << "the namespaces and their veth pair could not be made";
    return {};
  }
  Side box, pt;
  if (!box.start(network.box.name, "Vantlow ", r.journal, {}) ||
      !pt.start(network.pt.name, "Pro Tools ", r.journal, {"10.77.0.1:" + std::to_string(kPort)})) {
    ADD_FAILURE() << "a side did not start";
    return {};
  }
  if (!eventually([&] { return box.allConnected() && pt.allConnected(); }, 20s)) {
    ADD_FAILURE() << "the four sessions did not connect";
    return {};
  }
  if (!network.lose(r.percent, r.spareCommands)) {
    ADD_FAILURE() << "nft did not take the rules";
    return {};
  }
  if (during) during(network);
  auto out = workload(box, pt, seed, 600);
  network.lose(0);
  return out;
}

}  // namespace

TEST(NetMidiLoss, StripsEndRightWithTheJournalAndWrongWithout) {
  if (auto why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  const uint32_t seed = 49;
  const auto on = lossRun({true, 10, true}, seed);
  std::printf("journal on, 10 %% lost each way: %s\n", on.text().c_str());
  EXPECT_EQ(on.deskWrong, 0) << on.text();
  EXPECT_EQ(on.hostFadersWrong, 0) << on.text();
  EXPECT_TRUE(on.ledsFlagged) << "a strip's LEDs ended wrong and the status did not say so: " << on.text();
  EXPECT_GT(on.repaired, 0u) << on.text();
  const auto off = lossRun({false, 10, true}, seed);
  std::printf("journal off, 10 %% lost each way: %s\n", off.text().c_str());
  EXPECT_GT(off.deskWrong + off.hostFadersWrong, 0) << off.text();
  EXPECT_EQ(off.repaired, 0u);
  EXPECT_GE(off.deskWrong + off.deskLedsWrong + off.hostFadersWrong + off.hostSwitchesWrong,
            on.deskWrong + on.deskLedsWrong + on.hostFadersWrong + on.hostSwitchesWrong);
}

// The session commands lost too (CK, RS, and on a new connection IN): the journal's feedback
// comes later, its checkpoint moves later; the end state is the same.
TEST(NetMidiLoss, TheJournalCopesWhenSessionCommandsAreLostToo) {
  if (auto why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  const auto on = lossRun({true, 10, false}, 50);
  std::printf("journal on, 10 %% of every datagram lost each way: %s\n", on.text().c_str());
  EXPECT_EQ(on.deskWrong, 0) << on.text();
  EXPECT_EQ(on.hostFadersWrong, 0) << on.text();
  EXPECT_TRUE(on.ledsFlagged) << on.text();
}

// Debian's tshark reads every datagram the journal-carrying sessions sent, through its AppleMIDI
// and RTP-MIDI dissectors (whose journal walk checks every LENGTH against what it read), with no
// malformed-packet mark and no expert note of an error.
TEST(NetMidiLoss, TsharkReadsTheJournalCarryingDatagramsWithNoMalformedMark) {
  if (auto why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (!have("tshark")) GTEST_SKIP() << "needs tshark (scripts/deps --test installs it)";
  TempFolder folder;
  const auto capture = (folder.path() / "journal.pcap").string();
  std::unique_ptr<ChildProcess> tshark;
  const auto out = lossRun({true, 5, true}, 51, [&](Network& network) {
    tshark = ChildProcess::start("/usr/bin/tshark", network.pt.name, {"-i", "vp0", "-f", "udp", "-w", capture});
    ASSERT_TRUE(tshark);
    std::this_thread::sleep_for(1500ms);  // tshark starts capturing
  });
  ASSERT_TRUE(tshark);
  tshark->signal(SIGINT);  // it writes out the capture and ends
  auto count = [&](const std::string& filter) {
    const auto list = (folder.path() / "count.txt").string();
    // tshark's own heuristics find the AppleMIDI sessions and hand their data to RTP-MIDI.
    const std::string command = "tshark -n -r " + capture + " -Y '" + filter + "' -T fields -e frame.number > " + list;
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    std::ifstream in(list);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
  };
  const int journals = count("rtpmidi.check_Seq_num"), chapters = count("rtpmidi.cj_chapter_c_number"),
            sysex = count("rtpmidi.sj_chapter_x_data"), malformed = count("_ws.malformed || _ws.expert.severity >= error");
  std::printf("tshark: %d datagrams with a journal, %d with Chapter C, %d with Chapter X, %d marked malformed\n",
              journals, chapters, sysex, malformed);
  EXPECT_GT(journals, 100);
  EXPECT_GT(chapters, 0);
  EXPECT_EQ(malformed, 0);
  EXPECT_EQ(out.deskWrong, 0) << out.text();
}

// The npm participant, an implementation of its own, takes what a journaling session sends over
// the lossy link: every message it gets is one the session sent, and what it reports is no fault.
TEST(NetMidiLoss, TheNpmParticipantTakesJournalCarryingDatagrams) {
  if (auto why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  Network network;
  ASSERT_TRUE(network.ok);
  Side box;
  ASSERT_TRUE(box.start(network.box.name, "Vantlow ", true, {}));
  std::string error;
  auto peer = RtpMidiPeer::start(error, network.pt.name);
  ASSERT_TRUE(peer) << error;
  ASSERT_TRUE(peer->createSession("pt", "Studio Mac", kPort));
  ASSERT_TRUE(peer->invite("pt", "10.77.0.1", kPort));
  ASSERT_EQ(peer->waitConnected("pt", 20s), "Vantlow 1");
  ASSERT_TRUE(peer->waitSynced("pt", 20s));
  ASSERT_TRUE(network.lose(10));
  std::set<std::vector<uint8_t>> sent;
  for (int i = 0; i < 200; ++i) {
    const auto m = faderBytes(i % 8, (i * 37) % 1024);
    sent.insert({m.begin(), m.begin() + 3});
    sent.insert({m.begin() + 3, m.end()});
    box.sources[0]->send(m);
    std::this_thread::sleep_for(2ms);
  }
  std::this_thread::sleep_for(1500ms);
  network.lose(0);
  const auto got = peer->messages("pt");
  EXPECT_GT(got.size(), 200u);
  for (const auto& m : got) EXPECT_TRUE(sent.count(m)) << hex(m);
  EXPECT_TRUE(peer->errors().empty()) << peer->errors().front();
  EXPECT_EQ(peer->connections("pt").size(), 1u);
}
