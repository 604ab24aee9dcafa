// What the menu line and the status report say of the sessions, from the status alone: no
// sockets. The status itself is built from a real NetSession fed datagrams.
#include "netmidi/net_midi_report.h"

#include "core/hex.h"
#include "netmidi/apple_midi.h"
#include "netmidi/rtp_midi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

namespace {

NetSession::PeerStatus connectedPeer(const char* name) {
  NetSession::PeerStatus p;
  p.name = name;
  p.control = {ip::make_address("192.168.1.20"), 5004};
  p.connected = true;
  return p;
}

NetSessionStatus session(const char* published, bool connected) {
  NetSessionStatus s;
  s.name = "Vantlow 1";
  s.publishedName = published;
  s.controlPort = 5004;
  if (connected) s.peers.push_back(connectedPeer("Studio Mac"));
  return s;
}

struct NameCase {
  const char* what;
  const char* published;
  bool connected;
  const char* line;
};
const NameCase kNames[] = {
    {"published as configured", "Vantlow 1", false, "Vantlow 1 — waiting for Pro Tools' computer"},
    {"renamed, waiting", "Vantlow 1 #2", false, "Vantlow 1 #2 — waiting for Pro Tools' computer"},
    {"renamed, connected", "Vantlow 1 #2", true, "Vantlow 1 #2 — connected to Studio Mac (192.168.1.20)"},
    {"not told yet", "", false, "Vantlow 1 — waiting for Pro Tools' computer"},
};

// A session renamed on a name collision must not be shown under a name peers do not see.
TEST(NetworkSessionStatus, NamesTheSessionAsPublished) {
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.what);
    const auto s = session(c.published, c.connected);
    EXPECT_EQ(networkSessionLine(s), c.line);
    const std::string line = c.line;
    EXPECT_EQ(networkMidiReport({s}).at(0).at("session"), line.substr(0, line.find(" — ")));
  }
}

struct LineCase {
  const char* what;
  std::vector<NetSession::PeerStatus> peers;
  const char* line;
};

NetSession::PeerStatus withRoundTrip(NetSession::PeerStatus p, std::chrono::microseconds roundTrip) {
  p.roundTrip = roundTrip;
  return p;
}

NetSession::PeerStatus staleLeds(NetSession::PeerStatus p) {
  p.ledsMayBeStale = true;
  return p;
}

NetSession::PeerStatus invitedOnly() {
  NetSession::PeerStatus p;
  p.control = {ip::make_address("10.0.0.7"), 5004};
  p.invited = true;
  return p;
}

const LineCase kLines[] = {
    {"round trip to a tenth of a millisecond",
     {withRoundTrip(connectedPeer("Studio Mac"), 437us)},
     "Vantlow 1 — connected to Studio Mac (192.168.1.20), 0.4 ms"},
    {"a peer that gave no name", {connectedPeer("")}, "Vantlow 1 — connected to a computer (192.168.1.20)"},
    {"a peer being invited is not a connection", {invitedOnly()}, "Vantlow 1 — waiting for Pro Tools' computer"},
    {"the connected one among others",
     {invitedOnly(), connectedPeer("Studio Mac")},
     "Vantlow 1 — connected to Studio Mac (192.168.1.20)"},
    {"losses may have left the LEDs stale",
     {staleLeds(withRoundTrip(connectedPeer("Studio Mac"), 437us))},
     "Vantlow 1 — connected to Studio Mac (192.168.1.20), 0.4 ms, desk LEDs may be stale"},
};

TEST(NetworkSessionStatus, MenuLine) {
  for (const auto& c : kLines) {
    SCOPED_TRACE(c.what);
    auto s = session("Vantlow 1", false);
    s.peers = c.peers;
    EXPECT_EQ(networkSessionLine(s), c.line);
  }
}

// The status from a session that has seen a malformed datagram, an unknown command and a
// stranger's clock sync, beside what its sockets dropped before it.
struct BuiltCase {
  const char* what;
  std::map<std::string, PairTarget> pairing;
  const char* pairedWith;
};
const BuiltCase kBuilt[] = {
    {"paired", {{"Vantlow 1", PairTarget{"Studio-Mac", "Session 1"}}}, "Studio-Mac: Session 1"},
    {"unpaired", {}, ""},
    {"another session paired", {{"Vantlow 2", PairTarget{"Studio-Mac", "Session 2"}}}, ""},
};

TEST(NetworkSessionStatus, CountsWhatTheSocketsAndTheSessionDropped) {
  for (const auto& c : kBuilt) {
    SCOPED_TRACE(c.what);
    NetSession::Options o;
    o.name = "Vantlow 1";
    o.ssrc = 0x11111111;
    o.onDatagram = [](NetSession::Channel, const NetSession::Endpoint&, std::span<const uint8_t>) {};
    const auto start = NetSession::Clock::time_point() + 1000h;
    NetSession core(std::move(o), start);
    const NetSession::Endpoint stranger{ip::make_address("10.0.0.9"), 5005};
    core.receive(NetSession::Channel::control, stranger, fromHex("ffff49").value(), start);  // cut short
    core.receive(NetSession::Channel::control, stranger, fromHex("ffff524c00000002").value(), start);  // "RL"
    core.receive(NetSession::Channel::data, stranger, AppleMidi::encode(AppleMidi::Sync{0x33333333, 0, {1, 0, 0}}),
                 start);

    const ip::udp::endpoint partner{ip::make_address("192.168.1.30"), 5008};
    Pairing pairing;
    pairing.targets = c.pairing;
    const auto s = netSessionStatus({"Vantlow 1", "Vantlow 1 #2", 5004, partner, 3, 4}, core, pairing);
    EXPECT_EQ(s.name, "Vantlow 1");
    EXPECT_EQ(s.publishedName, "Vantlow 1 #2");
    EXPECT_EQ(s.controlPort, 5004);
    EXPECT_EQ(s.malformed, 1u);
    EXPECT_EQ(s.unknownCommands, 1u);
    EXPECT_EQ(s.mappedRefused, 3u);
    EXPECT_EQ(s.strangersDropped, 5u) << "four before the session, one inside it";
    EXPECT_EQ(s.pairedWith, c.pairedWith);
    EXPECT_EQ(s.pairedAt, partner);
    EXPECT_TRUE(s.peers.empty());
    EXPECT_EQ(networkMidiReport({s}).at(0).at("strangers_dropped"), 8) << "IPv4-mapped sources among them";
  }
}

// Sets TZ for one scope and puts it back.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (was_)
      ::setenv("TZ", was_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> was_;
};

std::chrono::system_clock::time_point utc(int hour, int minute, int second) {
  using namespace std::chrono;
  return sys_days{year{2027} / January / 4} + hours(hour) + minutes(minute) + seconds(second);
}

struct ReportCase {
  const char* what;
  const char* tz;
  std::chrono::system_clock::time_point wallNow;
  std::vector<NetSession::PeerStatus> peers;
  std::optional<std::chrono::milliseconds> connectedFor;  // for the connected peer, if any
  const char* json;
};

NetSession::PeerStatus counted(NetSession::PeerStatus p, uint64_t lost, uint64_t late, uint64_t duplicates) {
  p.packetsLost = lost;
  p.late = late;
  p.duplicates = duplicates;
  return p;
}

NetSession::PeerStatus repaired(NetSession::PeerStatus p, uint64_t repairs, uint64_t notRepaired, bool stale) {
  p.repaired = repairs;
  p.unrepaired = notRepaired;
  p.ledsMayBeStale = stale;
  return p;
}

const ReportCase kReports[] = {
    {"waiting: no peer, no round trip, no time",
     "UTC",
     utc(16, 55, 30),
     {counted(invitedOnly(), 2, 0, 0)},
     std::nullopt,
     R"({"session": "Vantlow 1", "port": 5004, "state": "waiting", "peer": "", "address": "",
         "round_trip_ms": null, "packets_lost": 2, "late": 0, "duplicates": 0, "journal_repairs": 0, "losses_not_repaired": 0, "leds_may_be_stale": false, "malformed": 0,
         "unknown_commands": 0, "strangers_dropped": 0, "paired_with": ""})"},
    {"connected, in UTC",
     "UTC",
     utc(16, 55, 30),
     {counted(invitedOnly(), 2, 1, 0), counted(withRoundTrip(connectedPeer("Studio Mac"), 500us), 3, 0, 4)},
     90s,
     R"({"session": "Vantlow 1", "port": 5004, "state": "connected", "peer": "Studio Mac",
         "address": "192.168.1.20", "round_trip_ms": 0.5, "packets_lost": 5, "late": 1, "duplicates": 4, "journal_repairs": 0, "losses_not_repaired": 0, "leds_may_be_stale": false,
         "malformed": 0, "unknown_commands": 0, "strangers_dropped": 0, "paired_with": "",
         "since": "16:54:00"})"},
    {"the local time of day, five hours behind",
     "EST5",
     utc(16, 55, 30),
     {connectedPeer("Studio Mac")},
     90s,
     R"({"session": "Vantlow 1", "port": 5004, "state": "connected", "peer": "Studio Mac",
         "address": "192.168.1.20", "round_trip_ms": null, "packets_lost": 0, "late": 0, "duplicates": 0, "journal_repairs": 0, "losses_not_repaired": 0, "leds_may_be_stale": false,
         "malformed": 0, "unknown_commands": 0, "strangers_dropped": 0, "paired_with": "",
         "since": "11:54:00"})"},
    {"the recovery journal's repairs, and losses it could not put right; the LEDs of the connected one",
     "UTC",
     utc(16, 55, 30),
     {repaired(invitedOnly(), 1, 1, true), repaired(counted(connectedPeer("Studio Mac"), 9, 0, 0), 6, 3, true)},
     90s,
     R"({"session": "Vantlow 1", "port": 5004, "state": "connected", "peer": "Studio Mac",
         "address": "192.168.1.20", "round_trip_ms": null, "packets_lost": 9, "late": 0, "duplicates": 0,
         "journal_repairs": 7, "losses_not_repaired": 4, "leds_may_be_stale": true,
         "malformed": 0, "unknown_commands": 0, "strangers_dropped": 0, "paired_with": "",
         "since": "16:54:00"})"},
    {"to the second it began, across midnight",
     "UTC",
     utc(0, 0, 30),
     {connectedPeer("Studio Mac")},
     30700ms,
     R"({"session": "Vantlow 1", "port": 5004, "state": "connected", "peer": "Studio Mac",
         "address": "192.168.1.20", "round_trip_ms": null, "packets_lost": 0, "late": 0, "duplicates": 0, "journal_repairs": 0, "losses_not_repaired": 0, "leds_may_be_stale": false,
         "malformed": 0, "unknown_commands": 0, "strangers_dropped": 0, "paired_with": "",
         "since": "23:59:59"})"},
};

TEST(NetworkMidiReport, Table) {
  const auto now = NetSession::Clock::time_point() + 1000h;
  for (const auto& c : kReports) {
    SCOPED_TRACE(c.what);
    TimeZone zone(c.tz);
    auto s = session("Vantlow 1", false);
    s.peers = c.peers;
    for (auto& p : s.peers)
      if (p.connected && c.connectedFor) p.since = now - *c.connectedFor;
    EXPECT_EQ(networkMidiReport({s}, now, c.wallNow), nlohmann::json::array({nlohmann::json::parse(c.json)}));
  }
}

TEST(NetworkMidiReport, SeenLeavesOurOwnOut) {
  const std::vector<SeenSession> seen = {
      {"Session 1", "Studio-Mac.local", {ip::make_address("192.168.1.30"), ip::make_address("fe80::1")}, 5004},
      {"Vantlow 1", "linux-box.local", {ip::make_address("192.168.1.2")}, 5004, 0, true},
  };
  EXPECT_EQ(seenReport(seen), nlohmann::json::parse(R"({
      "line": "Seen on the network: Studio-Mac — Session 1",
      "sessions": [{"host": "Studio-Mac", "session": "Session 1", "addresses": ["192.168.1.30", "fe80::1"],
                    "port": 5004}]})"));
}

}  // namespace
