// The whole program on a computer with no local MIDI system, as it runs beside the desk: the
// real vantlow in tray mode (no tray host, no JACK server, no sequencer), a pretend desk on a
// veth pair, and the npm network MIDI participant standing in for Pro Tools' computer on
// sessions 1 to 4, plus a pretend assistant service that receives the status pushes. Then a
// lossy relay (5 % of datagrams dropped each way) between Pro Tools and session 1. (Vantlow
// sends its recovery journal throughout, which the participant takes; what the journal repairs
// is tests/netmidi/net_midi_loss_test.cc's.)
#include "core/config.h"
#include "core/hex.h"
#include "tests/e2e/program_logs.h"
#include "tests/support/own_port.h"
#include "tests/support/private_jack.h"
#include "tests/support/rtp_midi_peer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/veth.h"
#include "tests/support/child_process.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;
using udp = boost::asio::ip::udp;

namespace {

std::optional<int> deskFader(ChildProcess& desk, int unit, int strip) {
  desk.command("faders " + std::to_string(unit));
  auto line = desk.waitFor([](const std::string& l) { return l.starts_with("faders "); }, 10s);
  if (!line) return std::nullopt;
  std::istringstream in(*line);
  std::string word;
  in >> word >> word;
  int value = 0;
  for (int i = 0; i <= strip && (in >> value); ++i) {
  }
  return value;
}

// Forwards a session's two ports between one participant and the real session, dropping a
// share of the datagrams each way. The participant talks to ports `front` and `front` + 1; the
// session sees it at `back` and `back` + 1.
class LossyRelay {
 public:
  LossyRelay(int front, int back, int session, double drop) : drop_(drop), random_(7) {
    const auto loopback = boost::asio::ip::make_address("127.0.0.1");
    for (int c = 0; c < 2; ++c) {
      auto& ch = channels_[c];
      ch.front = std::make_unique<udp::socket>(io_, udp::endpoint(loopback, uint16_t(front + c)));
      ch.back = std::make_unique<udp::socket>(io_, udp::endpoint(loopback, uint16_t(back + c)));
      ch.session = udp::endpoint(loopback, uint16_t(session + c));
      pump(ch, true);
      pump(ch, false);
    }
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LossyRelay() {
    io_.stop();
    thread_.join();
  }
  uint64_t dropped() const { return dropped_; }

 private:
  struct Channel {
    std::unique_ptr<udp::socket> front, back;
    udp::endpoint participant, session, from;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(65536);
    std::vector<uint8_t> backBuffer = std::vector<uint8_t>(65536);
    udp::endpoint backFrom;
  };
  void pump(Channel& ch, bool fromParticipant) {
    auto& in = fromParticipant ? *ch.front : *ch.back;
    auto& buffer = fromParticipant ? ch.buffer : ch.backBuffer;
    auto& from = fromParticipant ? ch.from : ch.backFrom;
    in.async_receive_from(boost::asio::buffer(buffer), from, [this, &ch, &buffer, fromParticipant](auto ec, size_t n) {
      if (ec) return;
      if (fromParticipant) ch.participant = ch.from;
      if (std::uniform_real_distribution<>(0, 1)(random_) < drop_) {
        ++dropped_;
      } else {
        boost::system::error_code ignored;
        if (fromParticipant)
          ch.back->send_to(boost::asio::buffer(buffer.data(), n), ch.session, 0, ignored);
        else if (ch.participant.port() != 0)
          ch.front->send_to(boost::asio::buffer(buffer.data(), n), ch.participant, 0, ignored);
      }
      pump(ch, fromParticipant);
    });
  }

  boost::asio::io_context io_;
  Channel channels_[2];
  double drop_;
  std::mt19937 random_;
  std::atomic<uint64_t> dropped_{0};
  std::thread thread_;
};

class NetworkMidiProgram : public ::testing::Test {
 protected:
  // Sessions pt1 to pt4 of `peer` invite the program's sessions 1 to 4 (from `firstPort` on).
  void connectAll(RtpMidiPeer& peer, int firstPort = ownPort(0)) {
    for (int k = 0; k < 4; ++k) {
      const std::string id = "pt" + std::to_string(k + 1);
      ASSERT_TRUE(peer.createSession(id, "Pro Tools " + std::to_string(k + 1), 0)) << peer.error();
      ASSERT_TRUE(peer.invite(id, "127.0.0.1", firstPort + 2 * k));
    }
    for (int k = 0; k < 4; ++k) {
      const std::string id = "pt" + std::to_string(k + 1);
      EXPECT_EQ(peer.waitConnected(id, 30s), "Vantlow " + std::to_string(k + 1));
      ASSERT_TRUE(peer.waitSynced(id, 30s)) << id;
    }
  }
  // Pings session 1 until the answer comes back.
  bool pingAnswered(RtpMidiPeer& peer, const std::string& id) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      peer.forget(id);
      peer.send(id, "90 00 00");
      if (peer.waitMidi(id, [](const auto& m) {
            return std::find(m.begin(), m.end(), std::vector<uint8_t>{0x90, 0x00, 0x7F}) != m.end();
          }, 2s))
        return true;
    }
    return false;
  }
};

TEST_F(NetworkMidiProgram, ServesProToolsOnAnotherComputer) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  TempFolder data;
  // No local MIDI system: a JACK server name nobody runs.
  ::setenv("JACK_DEFAULT_SERVER", ("vantlow-none-" + std::to_string(::getpid())).c_str(), 1);

  auto assistant = ChildProcess::start(FAKE_ASSISTANT, "", {});
  ASSERT_TRUE(assistant);
  auto listening = assistant->waitFor([](auto& l) { return l.starts_with("listening on "); }, 10s);
  ASSERT_TRUE(listening);

  auto pair = VethPair::create();
  ASSERT_TRUE(pair);
  auto desk =
      ChildProcess::start(FAKE_DESK, pair->ns,
                          {"--iface", pair->peer, "--announce-ms", "300", "--unit", "00:a0:7e:00:00:01,MAINUNIT",
                           "--unit", "00:a0:7e:00:00:02,FADERPAK", "--unit", "00:a0:7e:00:00:03,FADERPAK"});
  ASSERT_TRUE(desk);

  Config config;
  config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  config.interface = pair->host;
  config.cloudURL = "ws://" + listening->substr(std::string("listening on ").size()) + "/link";
  config.ptslEnabled = false;
  config.networkMidi.firstPort = ownPort(0);
  std::filesystem::create_directories(data.path() / "Vantlow");
  data.write("Vantlow/config.json", config.encode());
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  ::unsetenv("DISPLAY");
  const auto logs = [&] { return slurpLogs(data.path() / "Vantlow" / "logs"); };
  auto vantlow = ChildProcess::start(VANTLOW, "", {});
  ASSERT_TRUE(vantlow);
  ASSERT_TRUE(eventually([&] { return count(logs(), " ONLINE (") == 3; }, 90s)) << logs();
  EXPECT_NE(logs().find("the HUI ports are on network MIDI only"), std::string::npos) << logs();
  // The start-up log names the MIDI systems it met, in this platform's words.
  EXPECT_NE(logs().find("No local MIDI system (MIDI client (JACK) found no MIDI system: "), std::string::npos)
      << logs();
  for (const char* word : {"CoreMIDI", "MIDIClient"}) EXPECT_EQ(logs().find(word), std::string::npos) << word;

  // 1. Pro Tools' computer connects to all four sessions; its ping is answered.
  std::string error;
  auto proTools = RtpMidiPeer::start(error);
  ASSERT_TRUE(proTools) << error;
  connectAll(*proTools);
  ASSERT_TRUE(pingAnswered(*proTools, "pt1")) << logs();

  // 2. A hand on the desk's strip 3 reaches Pro Tools as touch and fader.
  proTools->forget("pt1");
  desk->command("touch 0 2 1");
  desk->command("fader 0 2 512");
  const auto touched = fromHex("b0 0f 02 b0 2f 40").value(), moved = fromHex("b0 02 40 b0 22 00").value();
  EXPECT_TRUE(eventually([&] {
    auto got = proTools->received("pt1");
    auto has = [&](const auto& run) { return std::search(got.begin(), got.end(), run.begin(), run.end()) != got.end(); };
    return has(touched) && has(moved);
  })) << "desk fader move did not reach Pro Tools: " << hex(proTools->received("pt1"));
  desk->command("touch 0 2 0");

  // 3. A Pro Tools fader move on session 2 reaches the second unit's motor (strip 6 to 768).
  proTools->send("pt2", "b0 05 60 b0 25 00");
  EXPECT_TRUE(eventually([&] { return deskFader(*desk, 1, 5) == 768; })) << "Pro Tools fader move did not reach the desk";

  // 4. A track name reaches the scribble strip.
  proTools->send("pt1", "f0 00 00 66 05 00 10 00 56 6f 78 20 f7");
  EXPECT_TRUE(desk->waitFor([](const std::string& l) {
    return l.starts_with("msg unit=00:a0:7e:00:00:01") && l.find("bytes=f0130040") != std::string::npos &&
           l.find("566f7820") != std::string::npos;
  }, 20s)) << "the track name did not reach strip 1's display";

  // 5. Pro Tools' computer restarts: the sessions come back.
  proTools.reset();
  proTools = RtpMidiPeer::start(error);
  ASSERT_TRUE(proTools) << error;
  connectAll(*proTools);
  ASSERT_TRUE(pingAnswered(*proTools, "pt1"));
  proTools->send("pt3", "b0 01 20 b0 21 00");
  EXPECT_TRUE(eventually([&] { return deskFader(*desk, 2, 1) == 256; })) << "session 3 after the restart";

  // 6. Through a relay that loses 5 % of the datagrams each way: the gaps are counted in the
  //    status report and the program carries on. HUI has one host per session: while
  //    "Pro Tools 1" holds session 1 the relayed participant is refused; once it leaves, the
  //    relayed one gets in.
  LossyRelay relay(ownPort(40), ownPort(50), ownPort(0), 0.05);
  ASSERT_TRUE(proTools->createSession("lossy", "Lossy Mac", 0));
  ASSERT_TRUE(proTools->invite("lossy", "127.0.0.1", ownPort(40)));
  EXPECT_TRUE(eventually([&] { return logs().find("refused \"Lossy Mac\"") != std::string::npos; }, 30s))
      << "a second participant was not refused while the first held the session";
  ASSERT_TRUE(proTools->end("lossy"));
  ASSERT_TRUE(proTools->end("pt1"));
  ASSERT_TRUE(proTools->createSession("lossy", "Lossy Mac", 0));
  ASSERT_TRUE(proTools->invite("lossy", "127.0.0.1", ownPort(40)));
  ASSERT_TRUE(proTools->waitConnected("lossy", 60s)) << "no connection through the relay";
  ASSERT_TRUE(proTools->waitSynced("lossy", 60s));
  for (int i = 0; i < 300; ++i) proTools->send("lossy", std::vector<uint8_t>{0xB0, 0x07, uint8_t(i % 128), 0xB0, 0x27, 0x00});
  auto status = assistant->waitFor([](const std::string& l) {
    if (!l.starts_with("text ") || l.find("\"type\":\"status\"") == std::string::npos) return false;
    json s = json::parse(l.substr(5), nullptr, false);
    if (!s.is_object() || !s["network_midi"].is_array() || s["network_midi"].empty()) return false;
    return s["network_midi"][0].value("packets_lost", 0) > 0;
  }, 60s);
  EXPECT_TRUE(status) << "the status report never counted a lost packet (relay dropped " << relay.dropped() << ")";
  if (status) {
    json s = json::parse(status->substr(5));
    EXPECT_EQ(s["network_midi"].size(), 4u) << s.dump();
    EXPECT_EQ(s["network_midi"][1]["state"], "connected") << s.dump();
    // The npm participant sends no recovery journal: nothing can be repaired, and the report
    // says the desk's LEDs may be stale.
    EXPECT_EQ(s["network_midi"][0]["journal_repairs"], 0) << s.dump();
    EXPECT_GT(s["network_midi"][0].value("losses_not_repaired", 0), 0) << s.dump();
    EXPECT_EQ(s["network_midi"][0]["leds_may_be_stale"], true) << s.dump();
  }
  EXPECT_TRUE(pingAnswered(*proTools, "pt2")) << "the program stopped answering after the losses";
  EXPECT_FALSE(vantlow->wait(0ms)) << "vantlow ended";
}

// `vantlow status --json` of the program whose XDG_RUNTIME_DIR is `runtime`; null when it did
// not answer.
json statusOf(const std::filesystem::path& runtime) {
  ChildProcess::Options options;
  options.env = {"XDG_RUNTIME_DIR=" + runtime.string()};
  auto child = ChildProcess::start(VANTLOW, {"status", "--json"}, options);
  if (!child || !child->wait(30s)) return nullptr;
  return json::parse(child->output(), nullptr, false);
}

// Pro Tools' computer on network MIDI while the box's own JACK server runs no cycle (its
// process stopped: a hung or overloaded server). Everything the desk queue sends goes to JACK
// as well, and what JACK does not take never holds the desk back: each desk move reaches the
// network peer while JACK stands still, the status says how much waits for JACK, and once it
// runs again JACK takes it all.
TEST_F(NetworkMidiProgram, AStoppedJackServerHoldsNoDeskMoveBack) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  PrivateJack jack("vantlow-netmidi-stall");
  ASSERT_TRUE(jack.up());
  TempFolder data;
  auto pair = VethPair::create();
  ASSERT_TRUE(pair);
  auto desk = ChildProcess::start(
      FAKE_DESK, pair->ns, {"--iface", pair->peer, "--announce-ms", "300", "--unit", "00:a0:7e:00:00:01,MAINUNIT"});
  ASSERT_TRUE(desk);
  Config config;
  config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  config.interface = pair->host;
  config.cloudURL = "wss://assistant.vantlow.invalid/link";
  config.ptslEnabled = false;
  config.networkMidi.firstPort = ownPort(60);
  std::filesystem::create_directories(data.path() / "Vantlow");
  std::filesystem::create_directories(data.path() / "run");
  data.write("Vantlow/config.json", config.encode());
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (data.path() / "run").c_str(), 1);
  ::unsetenv("DISPLAY");
  const auto logs = [&] { return slurpLogs(data.path() / "Vantlow" / "logs"); };
  auto vantlow = ChildProcess::start(VANTLOW, "", {});
  ASSERT_TRUE(vantlow);
  ASSERT_TRUE(eventually([&] { return count(logs(), " ONLINE (") == 1; }, 90s)) << logs();
  std::string error;
  auto proTools = RtpMidiPeer::start(error);
  ASSERT_TRUE(proTools) << error;
  connectAll(*proTools, ownPort(60));
  ASSERT_TRUE(pingAnswered(*proTools, "pt1")) << logs();
  const json before = statusOf(data.path() / "run");
  ASSERT_TRUE(before.is_object() && before["local_midi"] == "JACK") << before.dump();
  ASSERT_TRUE(before["local_midi_output"].is_object()) << before.dump();

  ASSERT_TRUE(jack.pause());
  // 20,000 fader moves from the desk, more than JACK's share of the box holds for a stopped
  // server, and the hands let go; then strip 3 touched and moved to 512. A send that waited for
  // JACK (up to 2 s a group, as it once did) would hold these back for hours. (The flood itself
  // overruns the participant's socket, so single moves of it may be lost on the way; the
  // releases come after it.)
  const auto has = [&](const std::vector<uint8_t>& run) {
    auto got = proTools->received("pt1");
    return std::search(got.begin(), got.end(), run.begin(), run.end()) != got.end();
  };
  proTools->forget("pt1");
  desk->command("sweep 0 2500");
  const bool released = bool(eventually([&] { return has(fromHex("b0 0f 07 b0 2f 00").value()); }, 20s));
  desk->command("touch 0 2 1");
  desk->command("fader 0 2 512");
  const bool arrived = bool(eventually([&] { return has(fromHex("b0 02 40 b0 22 00").value()); }, 20s));
  const json stalled = statusOf(data.path() / "run");
  jack.resume();
  EXPECT_TRUE(released) << "the end of the desk's burst did not reach Pro Tools while JACK stood still";
  EXPECT_TRUE(arrived) << "a desk move did not reach Pro Tools while JACK stood still";
  ASSERT_TRUE(stalled.is_object()) << "no status while JACK stood still";
  EXPECT_GT(stalled["local_midi_output"].value("waiting", 0), 0) << stalled.dump();
  EXPECT_GT(stalled["local_midi_output"].value("delayed", 0), 0)
      << "the burst never went past the ring " << stalled.dump();
  EXPECT_EQ(stalled["local_midi_output"].value("dropped", -1), 0) << stalled.dump();
  EXPECT_NE(stalled["lines"].dump().find("Local MIDI system: JACK ("), std::string::npos) << stalled.dump();

  // JACK runs again: what waited goes to it, and nothing waits any more.
  json after;
  EXPECT_TRUE(eventually(
      [&] {
        after = statusOf(data.path() / "run");
        return after.is_object() && after["local_midi_output"].value("waiting", 1) == 0;
      },
      30s))
      << after.dump();
  EXPECT_EQ(after["local_midi_output"].value("dropped", -1), 0) << after.dump();
  EXPECT_FALSE(vantlow->wait(0ms)) << "vantlow ended";
}

// SIGTERM or SIGINT ends the program in order: within a second every participant hears
// goodbye (BY; the npm participant never times a session out, so nothing else ends its
// sessions) and the program exits with status 0, its log's last line saying it stopped. No desk
// is needed: the desk link fails on an interface that is not there and the rest runs on.
TEST_F(NetworkMidiProgram, SaysGoodbyeToEveryParticipantWhenStoppedBySignal) {
  if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  ::setenv("JACK_DEFAULT_SERVER", ("vantlow-none-" + std::to_string(::getpid())).c_str(), 1);
  ::setenv("JACK_NO_START_SERVER", "1", 1);
  ::unsetenv("DISPLAY");
  const int firstPort = ownPort(20);
  for (int sig : {SIGTERM, SIGINT}) {
    const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
    SCOPED_TRACE(name);
    TempFolder data;
    Config config;
    config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    config.interface = "ennosuch0";
    config.cloudURL = "wss://assistant.vantlow.invalid/link";
    config.ptslEnabled = false;
    config.networkMidi.firstPort = firstPort;
    std::filesystem::create_directories(data.path() / "Vantlow");
    data.write("Vantlow/config.json", config.encode());
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const auto logs = [&] { return slurpLogs(data.path() / "Vantlow" / "logs"); };
    auto vantlow = ChildProcess::start(VANTLOW, "", {});
    ASSERT_TRUE(vantlow);
    ASSERT_TRUE(eventually([&] { return logs().find("network MIDI only") != std::string::npos; }, 60s)) << logs();

    std::string error;
    auto proTools = RtpMidiPeer::start(error);
    ASSERT_TRUE(proTools) << error;
    connectAll(*proTools, firstPort);
    if (HasFatalFailure()) return;

    const auto signalled = std::chrono::steady_clock::now();
    const auto left = [&] {
      return std::max(0ms,
                      std::chrono::ceil<std::chrono::milliseconds>(signalled + 1s - std::chrono::steady_clock::now()));
    };
    ASSERT_EQ(::kill(vantlow->pid(), sig), 0);
    for (int k = 0; k < 4; ++k) {
      const std::string id = "pt" + std::to_string(k + 1);
      EXPECT_EQ(proTools->waitDisconnected(id, left()), "Vantlow " + std::to_string(k + 1))
          << "no goodbye within a second: " << proTools->error();
    }
    auto status = vantlow->wait(left());
    ASSERT_TRUE(status) << "still running a second after " << name;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

    std::istringstream lines(logs());
    std::string line, last;
    while (std::getline(lines, line))
      if (!line.empty()) last = line;
    EXPECT_TRUE(last.ends_with("   Vantlow stopped (" + name + ").")) << logs();
  }
}

}  // namespace
