#include "netmidi/net_session.h"

#include "core/hex.h"
#include "netmidi/rtp_midi.h"

#include <gtest/gtest.h>

#include <utility>

using namespace std::chrono_literals;
using AppleMidi::Exchange;
using AppleMidi::Kind;
using Channel = NetSession::Channel;
using Clock = NetSession::Clock;
using Endpoint = NetSession::Endpoint;

namespace {

const auto kPeerAddress = boost::asio::ip::make_address("10.0.0.2");
const Endpoint kPeerControl{kPeerAddress, 5004};
const Endpoint kPeerData{kPeerAddress, 5005};
const auto kRefused = boost::asio::ip::make_address("10.0.0.9");
const auto kRefusedToo = boost::asio::ip::make_address("10.0.0.10");
constexpr uint32_t kOurSsrc = 0x11111111;
constexpr uint32_t kPeerSsrc = 0x22222222;
constexpr uint32_t kPeerToken = 0x77;

std::vector<uint8_t> bytes(const std::string& text) {
  auto b = fromHex(text);
  EXPECT_TRUE(b) << text;
  return b.value_or(std::vector<uint8_t>{});
}

struct Sent {
  Clock::duration at;  // since the session's start
  Channel from;
  Endpoint to;
  std::vector<uint8_t> bytes;

  std::optional<AppleMidi::Command> command() const { return AppleMidi::decode(bytes); }
  template <typename T>
  std::optional<T> as() const {
    auto c = command();
    if (c && std::holds_alternative<T>(*c)) return std::get<T>(*c);
    return std::nullopt;
  }
};

// A session under a stepped clock, recording everything it sends, delivers and logs; without
// the recovery journal unless asked (the journal's own cases below ask).
class Harness {
 public:
  Harness() = default;
  explicit Harness(bool withJournal) : journal(withJournal) {}
  bool journal = false;
  Clock::time_point start = Clock::time_point() + 1000h;
  Clock::time_point now = start;
  std::vector<Sent> sent;
  std::vector<std::string> midi;
  std::vector<std::pair<std::string, bool>> logs;
  int changes = 0;
  NetSession session{options(), start};

  void receive(Channel on, const Endpoint& from, const AppleMidi::Command& c) {
    session.receive(on, from, AppleMidi::encode(c), now);
  }
  void receive(Channel on, const Endpoint& from, const std::vector<uint8_t>& datagram) {
    session.receive(on, from, datagram, now);
  }
  // An RTP MIDI datagram from the peer.
  void data(uint16_t seq, const std::string& group, const Endpoint& from = kPeerData, uint32_t ssrc = kPeerSsrc) {
    for (const auto& d : encodeRtpMidi(seq, 0, ssrc, bytes(group))) session.receive(Channel::data, from, d, now);
  }

  // Moves the clock on by `d`, running every timer that falls due on the way when it falls due.
  void advance(Clock::duration d) {
    auto until = now + d;
    for (int guard = 0; session.nextWake() <= until; ++guard) {
      ASSERT_LT(guard, 10000) << "the session keeps asking for a tick";
      now = std::max(now, session.nextWake());
      session.tick(now);
    }
    now = until;
  }

  std::vector<Sent> take() { return std::exchange(sent, {}); }

  // The peer's invitation on both ports, as macOS sends them.
  void connectAsResponder(const Endpoint& control = kPeerControl, uint32_t ssrc = kPeerSsrc) {
    Endpoint dataPort(control.address(), static_cast<unsigned short>(control.port() + 1));
    receive(Channel::control, control, Exchange{Kind::invitation, 2, kPeerToken, ssrc, "Mac"});
    receive(Channel::data, dataPort, Exchange{Kind::invitation, 2, kPeerToken, ssrc, "Mac"});
    ASSERT_TRUE(session.peers().back().connected);
    take();
  }

  // Our invitation answered on both ports; returns its token.
  uint32_t connectAsInitiator() {
    session.invite(kPeerControl, now);
    auto in = take().at(0).as<Exchange>();
    EXPECT_TRUE(in);
    uint32_t token = in ? in->token : 0;
    receive(Channel::control, kPeerControl, Exchange{Kind::accept, 2, token, kPeerSsrc, "Mac"});
    receive(Channel::data, kPeerData, Exchange{Kind::accept, 2, token, kPeerSsrc, "Mac"});
    EXPECT_TRUE(session.peers().at(0).connected);
    return token;
  }

 private:
  NetSession::Options options() {
    NetSession::Options o;
    o.name = "Vantlow 1";
    o.ssrc = kOurSsrc;
    o.allowed = [](const boost::asio::ip::address& a) { return a != kRefused && a != kRefusedToo; };
    o.onDatagram = [this](Channel from, const Endpoint& to, std::span<const uint8_t> b) {
      sent.push_back({now - start, from, to, {b.begin(), b.end()}});
    };
    o.onMidi = [this](std::span<const uint8_t> m) { midi.push_back(hex(m)); };
    o.onLog = [this](const std::string& text, bool problem) { logs.emplace_back(text, problem); };
    o.onChange = [this] { ++changes; };
    o.journal = journal;
    return o;
  }
};

// The times at which `sent` holds commands of one kind, as seconds since the start.
template <typename T>
std::vector<double> times(const std::vector<Sent>& sent, std::function<bool(const Sent&, const T&)> keep) {
  std::vector<double> out;
  for (const auto& s : sent)
    if (auto c = s.as<T>(); c && keep(s, *c)) out.push_back(std::chrono::duration<double>(s.at).count());
  return out;
}

}  // namespace

TEST(NetSession, AnswersAnInvitationOnBothPortsAsResponder) {
  Harness h;
  h.receive(Channel::control, kPeerControl, Exchange{Kind::invitation, 2, kPeerToken, kPeerSsrc, "Mac"});
  auto sent = h.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].from, Channel::control);
  EXPECT_EQ(sent[0].to, kPeerControl);
  EXPECT_EQ(sent[0].as<Exchange>(), (Exchange{Kind::accept, 2, kPeerToken, kOurSsrc, "Vantlow 1"}));
  EXPECT_FALSE(h.session.peers().at(0).connected);
  EXPECT_EQ(h.changes, 0);

  h.receive(Channel::data, kPeerData, Exchange{Kind::invitation, 2, kPeerToken, kPeerSsrc, "Mac"});
  sent = h.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].from, Channel::data);
  EXPECT_EQ(sent[0].to, kPeerData);
  EXPECT_EQ(sent[0].as<Exchange>(), (Exchange{Kind::accept, 2, kPeerToken, kOurSsrc, "Vantlow 1"}));
  auto peers = h.session.peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_TRUE(peers[0].connected);
  EXPECT_EQ(peers[0].name, "Mac");
  EXPECT_EQ(peers[0].control, kPeerControl);
  EXPECT_EQ(h.changes, 1);
  ASSERT_EQ(h.logs.size(), 1u);
  EXPECT_EQ(h.logs[0].first, "Vantlow 1: connected to \"Mac\" (10.0.0.2:5004)");
}

TEST(NetSession, RefusesADisallowedHostWithNoAtMostOnceASecondAndLogsItOncePerHost) {
  Harness h;
  const Endpoint refused{kRefused, 5004};
  h.receive(Channel::control, refused, Exchange{Kind::invitation, 2, 5, kPeerSsrc, "Intruder"});
  h.receive(Channel::control, refused, Exchange{Kind::invitation, 2, 5, kPeerSsrc, "Intruder"});  // no NO
  h.advance(1s);
  h.receive(Channel::control, refused, Exchange{Kind::invitation, 2, 6, kPeerSsrc, "Intruder"});
  h.advance(1s);
  h.receive(Channel::data, Endpoint{kRefused, 5005}, Exchange{Kind::invitation, 2, 6, kPeerSsrc, "Intruder"});
  auto sent = h.take();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].as<Exchange>(), (Exchange{Kind::reject, 2, 5, kOurSsrc, std::nullopt}));
  EXPECT_EQ(sent[0].from, Channel::control);
  EXPECT_EQ(sent[2].from, Channel::data);
  EXPECT_TRUE(h.session.peers().empty());
  h.receive(Channel::control, Endpoint{kRefusedToo, 5004}, Exchange{Kind::invitation, 2, 7, kPeerSsrc, "Other"});
  ASSERT_EQ(h.logs.size(), 2u);
  EXPECT_EQ(h.logs[0], std::make_pair(std::string("Vantlow 1: refused an invitation from 10.0.0.9"), true));
  EXPECT_EQ(h.logs[1], std::make_pair(std::string("Vantlow 1: refused an invitation from 10.0.0.10"), true));
}

TEST(NetSession, AnswersClockSyncOnTheDataPortOnly) {
  Harness h;
  h.connectAsResponder();
  h.advance(2500ms);
  h.receive(Channel::data, kPeerData, AppleMidi::Sync{kPeerSsrc, 0, {12345, 0, 0}});
  auto sent = h.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].from, Channel::data);
  EXPECT_EQ(sent[0].to, kPeerData);
  // 2.5 s after the start on the 10 kHz clock.
  EXPECT_EQ(sent[0].as<AppleMidi::Sync>(), (AppleMidi::Sync{kOurSsrc, 1, {12345, 25000, 0}}));

  h.receive(Channel::control, kPeerControl, AppleMidi::Sync{kPeerSsrc, 0, {12345, 0, 0}});
  h.receive(Channel::data, kPeerData, AppleMidi::Sync{kPeerSsrc, 2, {12345, 25000, 12400}});
  h.receive(Channel::data, kPeerData, AppleMidi::Sync{kPeerSsrc, 1, {12345, 25000, 0}});
  EXPECT_TRUE(h.take().empty()) << "no CK on control; count 2 closes; count 1 only answers our own";
}

TEST(NetSession, InvitesEverySecondTwelveTimesThenEveryTenSecondsOnEachPort) {
  Harness h;
  h.session.invite(kPeerControl, h.now);
  h.advance(40s);
  auto sent = h.take();
  auto invitations = [](const Sent&, const Exchange& e) {
    return e.kind == Kind::invitation && e.name == "Vantlow 1" && e.ssrc == kOurSsrc;
  };
  EXPECT_EQ(times<Exchange>(sent, invitations),
            (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21, 31}));
  for (const auto& s : sent) {
    EXPECT_EQ(s.from, Channel::control);
    EXPECT_EQ(s.to, kPeerControl);
  }
  uint32_t token = sent.at(0).as<Exchange>()->token;

  h.receive(Channel::control, kPeerControl, Exchange{Kind::accept, 2, token, kPeerSsrc, "Mac"});
  h.advance(2500ms);
  sent = h.take();
  EXPECT_EQ(times<Exchange>(sent, invitations), (std::vector<double>{40, 41, 42}));
  for (const auto& s : sent) {
    EXPECT_EQ(s.from, Channel::data);
    EXPECT_EQ(s.to, kPeerData);
  }

  h.receive(Channel::data, kPeerData, Exchange{Kind::accept, 2, token, kPeerSsrc, "Mac"});
  EXPECT_TRUE(h.session.peers().at(0).connected);
  EXPECT_EQ(h.changes, 1);
}

TEST(NetSession, RetriesTenSecondsAfterADeclineAndLogsItOnce) {
  Harness h;
  h.session.invite(kPeerControl, h.now);
  uint32_t token = h.take().at(0).as<Exchange>()->token;
  h.receive(Channel::control, kPeerControl, Exchange{Kind::reject, 2, token, kPeerSsrc, std::nullopt});
  h.advance(25s);
  auto sent = h.take();
  EXPECT_EQ(times<Exchange>(sent, [](const Sent&, const Exchange& e) { return e.kind == Kind::invitation; }),
            (std::vector<double>{10, 20}));
  uint32_t next = sent.at(0).as<Exchange>()->token;
  EXPECT_NE(next, token);
  h.receive(Channel::control, kPeerControl, Exchange{Kind::reject, 2, next, kPeerSsrc, std::nullopt});
  ASSERT_EQ(h.logs.size(), 1u);
  EXPECT_EQ(h.logs[0], std::make_pair(std::string("Vantlow 1: 10.0.0.2:5004 declined the invitation"), true));
}

TEST(NetSession, KeepsTheClocksInSyncAsInitiatorAndMeasuresTheRoundTrip) {
  Harness h;
  h.connectAsInitiator();
  // The peer answers every CK 5 ms later.
  for (size_t checked = 0; h.now < h.start + 40s; h.advance(h.session.nextWake() - h.now)) {
    for (; checked < h.sent.size(); ++checked) {
      Sent s = h.sent[checked];
      auto ck = s.as<AppleMidi::Sync>();
      if (!ck || ck->count != 0) continue;
      EXPECT_EQ(s.from, Channel::data);
      EXPECT_EQ(s.to, kPeerData);
      h.advance(5ms);
      h.receive(Channel::data, kPeerData, AppleMidi::Sync{kPeerSsrc, 1, {ck->timestamps[0], 777, 0}});
      auto close = h.sent.back().as<AppleMidi::Sync>();
      ASSERT_TRUE(close);
      EXPECT_EQ(*close, (AppleMidi::Sync{kOurSsrc, 2, {ck->timestamps[0], 777, ck->timestamps[0] + 50}}));
    }
  }
  auto counts0 = times<AppleMidi::Sync>(h.sent, [](const Sent&, const AppleMidi::Sync& s) { return s.count == 0; });
  EXPECT_EQ(counts0, (std::vector<double>{0, 1.5, 3, 4.5, 6, 7.5, 17.5, 27.5, 37.5, 47.5}));
  EXPECT_EQ(h.session.peers().at(0).roundTrip, Clock::duration(5ms));
  EXPECT_TRUE(h.session.peers().at(0).connected) << "the answers keep it alive";
}

TEST(NetSession, SendsFeedbackAboutOnceASecondOnlyWhileDataArrives) {
  Harness h;
  h.connectAsResponder();
  for (uint16_t seq = 1; seq <= 30; ++seq) {
    h.data(seq, "90 40 7f");
    h.advance(100ms);
  }
  h.advance(10s);
  std::vector<uint16_t> reported;
  for (const auto& s : h.sent)
    if (auto rs = s.as<AppleMidi::Feedback>()) {
      EXPECT_EQ(s.from, Channel::control);
      EXPECT_EQ(s.to, kPeerControl);
      EXPECT_EQ(rs->ssrc, kOurSsrc);
      reported.push_back(rs->seq);
    }
  EXPECT_EQ(reported, (std::vector<uint16_t>{10, 20, 30}));
  EXPECT_EQ(h.midi.size(), 30u);
}

TEST(NetSession, EndsOnlyOnAByeWhoseSsrcAndAddressMatch) {
  Harness h;
  h.connectAsResponder();
  h.receive(Channel::control, kPeerControl, Exchange{Kind::end, 2, 0, kPeerSsrc + 1, std::nullopt});
  h.receive(Channel::control, Endpoint{boost::asio::ip::make_address("10.0.0.3"), 5004},
            Exchange{Kind::end, 2, 0, kPeerSsrc, std::nullopt});
  EXPECT_TRUE(h.session.peers().at(0).connected) << "a stale BY ends nothing";
  h.receive(Channel::control, kPeerControl, Exchange{Kind::end, 2, 0, kPeerSsrc, std::nullopt});
  EXPECT_TRUE(h.session.peers().empty());
  EXPECT_EQ(h.changes, 2);
  EXPECT_EQ(h.logs.back(), std::make_pair(std::string("Vantlow 1: ended by \"Mac\" (10.0.0.2:5004)"), false));
  EXPECT_TRUE(h.take().empty());
}

TEST(NetSession, EndsAParticipantSilentFor90sWithBye) {
  Harness h;
  h.connectAsResponder();
  h.advance(30s);
  h.receive(Channel::data, kPeerData, AppleMidi::Sync{kPeerSsrc, 0, {1, 0, 0}});
  h.advance(50s);
  h.data(1, "90 40 7f");  // at 80 s
  h.take();
  h.advance(89900ms);
  EXPECT_TRUE(h.session.peers().at(0).connected) << "a peer that syncs once a minute has slack";
  h.advance(100ms);
  EXPECT_TRUE(h.session.peers().empty());
  auto sent = h.take();
  auto bye = std::find_if(sent.begin(), sent.end(), [](const Sent& s) { return s.as<Exchange>().has_value(); });
  ASSERT_NE(bye, sent.end());
  EXPECT_EQ(bye->at, Clock::duration(170s));
  EXPECT_EQ(bye->from, Channel::control);
  EXPECT_EQ(bye->to, kPeerControl);
  EXPECT_EQ(bye->as<Exchange>(), (Exchange{Kind::end, 2, kPeerToken, kOurSsrc, std::nullopt}));
  EXPECT_EQ(h.logs.back(),
            std::make_pair(std::string("Vantlow 1: \"Mac\" (10.0.0.2:5004) ended: nothing heard for 90 s"), true));
  EXPECT_EQ(h.changes, 2);
}

TEST(NetSession, InvitesAgainAfterAByeAndAfterSilence) {
  Harness h;
  uint32_t first = h.connectAsInitiator();
  h.take();
  h.receive(Channel::control, kPeerControl, Exchange{Kind::end, 2, 0, kPeerSsrc, std::nullopt});
  auto sent = h.take();
  ASSERT_EQ(sent.size(), 1u);
  auto in = sent[0].as<Exchange>();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->kind, Kind::invitation);
  EXPECT_EQ(sent[0].to, kPeerControl);
  EXPECT_NE(in->token, first);
  EXPECT_FALSE(h.session.peers().at(0).connected);

  // Connected again; this time the peer stops answering CK.
  h.receive(Channel::control, kPeerControl, Exchange{Kind::accept, 2, in->token, kPeerSsrc, "Mac"});
  h.receive(Channel::data, kPeerData, Exchange{Kind::accept, 2, in->token, kPeerSsrc, "Mac"});
  ASSERT_TRUE(h.session.peers().at(0).connected);
  h.take();
  h.advance(90s);
  sent = h.take();
  ASSERT_GE(sent.size(), 2u);
  auto bye = sent[sent.size() - 2].as<Exchange>();
  auto again = sent.back().as<Exchange>();
  ASSERT_TRUE(bye && again);
  EXPECT_EQ(bye->kind, Kind::end);
  EXPECT_EQ(again->kind, Kind::invitation);
  EXPECT_EQ(sent.back().at, Clock::duration(90s));
  EXPECT_EQ(sent.back().to, kPeerControl) << "invited from the start: control port first";
  EXPECT_EQ(h.changes, 4);
}

TEST(NetSession, CountsSequenceGapsAndLogsThemAtMostOnceAMinute) {
  Harness h;
  h.connectAsResponder();
  h.data(1, "90 40 01");
  h.data(2, "90 40 02");
  h.data(5, "90 40 05");
  h.data(5, "90 40 05");  // repeated: not delivered again
  h.data(4, "90 40 04");  // late: not delivered out of order
  EXPECT_EQ(h.session.peers().at(0).packetsLost, 2u);
  h.advance(10s);
  h.data(9, "90 40 09");
  h.advance(51s);
  h.data(20, "90 40 14");
  EXPECT_EQ(h.session.peers().at(0).packetsLost, 15u);
  EXPECT_EQ(h.midi, (std::vector<std::string>{"90 40 01", "90 40 02", "90 40 05", "90 40 09", "90 40 14"}));
  std::vector<std::string> lines;
  for (const auto& [text, problem] : h.logs)
    if (text.find("lost") != std::string::npos) lines.push_back(text);
  EXPECT_EQ(lines, (std::vector<std::string>{"Vantlow 1: 2 packets from \"Mac\" (10.0.0.2:5004) lost so far",
                                             "Vantlow 1: 15 packets from \"Mac\" (10.0.0.2:5004) lost so far"}));
}

TEST(NetSession, IgnoresMalformedDatagramsCountsThemAndCarriesOn) {
  Harness h;
  h.connectAsResponder();
  const std::pair<Channel, const char*> garbage[] = {
      {Channel::data, "00"},
      {Channel::data, "80 61 00 01 00 00 00 00 22 22 22 22"},
      {Channel::data, "80 60 00 01 00 00 00 00 22 22 22 22 03 90 40 7f"},
      {Channel::data, "80 61 00 01 00 00 00 00 22 22 22 22 03 90 40"},
      {Channel::data, "ff ff 43 4b 22 22 22 22 00"},
      {Channel::control, "80 61 00 01 00 00 00 00 22 22 22 22 03 90 40 7f"},
      {Channel::control, "ff ff 58 58 00 00 00 02 00 00 00 01 22 22 22 22"},
  };
  for (const auto& [on, text] : garbage) h.receive(on, kPeerData, bytes(text));
  h.receive(Channel::data, kPeerData, std::vector<uint8_t>(NetSession::kMaxDatagram + 1, 0x80));
  EXPECT_EQ(h.session.malformed(), 7u);
  EXPECT_EQ(h.session.unknownCommands(), 1u) << "XX: well formed, unknown, not malformed";
  EXPECT_TRUE(h.session.peers().at(0).connected);
  h.data(1, "90 40 7f");
  EXPECT_EQ(h.midi, (std::vector<std::string>{"90 40 7f"}));
  std::vector<std::string> lines;
  for (const auto& [text, problem] : h.logs)
    if (text.find("malformed") != std::string::npos) lines.push_back(text);
  EXPECT_EQ(lines, (std::vector<std::string>{"Vantlow 1: ignored 1 malformed datagrams so far"}));
}

TEST(NetSession, TakesDataOnlyFromAConnectedParticipantAndJoinsSysex) {
  Harness h;
  h.connectAsResponder();
  const Endpoint other{boost::asio::ip::make_address("10.0.0.3"), 5004};
  h.receive(Channel::control, other, Exchange{Kind::invitation, 2, 1, 0x33333333, "Half open"});
  h.data(1, "90 40 01", kPeerData, kPeerSsrc + 1);
  h.data(1, "90 40 02", Endpoint{other.address(), 5005}, kPeerSsrc);
  h.data(1, "90 40 03", Endpoint{other.address(), 5005}, 0x33333333);
  EXPECT_TRUE(h.midi.empty()) << "an unknown SSRC, a foreign address, a participant not yet connected";
  // A system-exclusive message over two datagrams, a note in between.
  h.receive(Channel::data, kPeerData, bytes("80 61 00 01 00 00 00 00 22 22 22 22 09 f0 00 00 66 f0 00 90 40 7f"));
  h.receive(Channel::data, kPeerData, bytes("80 61 00 02 00 00 00 00 22 22 22 22 05 f7 05 00 10 f7"));
  EXPECT_EQ(h.midi, (std::vector<std::string>{"90 40 7f", "f0 00 00 66 05 00 10 f7"}));
}

TEST(NetSession, SendsOneBurstAsOneDatagramToTheConnectedParticipantOnly) {
  Harness h;
  auto group = bytes("b0 0f 02 b0 2f 42 90 00 7f");
  h.session.send(group, h.now);
  EXPECT_TRUE(h.take().empty());
  const Endpoint second{boost::asio::ip::make_address("10.0.0.3"), 5004};
  h.connectAsResponder();
  h.receive(Channel::control, second, Exchange{Kind::invitation, 2, 9, 0x33333333, "Other"});
  auto refused = h.take();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].as<Exchange>()->kind, Kind::reject) << "HUI has one host";
  h.advance(1500ms);
  h.session.send(group, h.now);
  h.session.send(group, h.now);
  auto sent = h.take();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& s : sent) {
    EXPECT_EQ(s.from, Channel::data);
    EXPECT_EQ(s.to, kPeerData);
  }
  // Sequence 0, timestamp 1.5 s on the 10 kHz clock (0x3a98), our SSRC, marker 0.
  EXPECT_EQ(hex(sent[0].bytes),
            "80 61 00 00 00 00 3a 98 11 11 11 11 0b b0 0f 02 00 b0 2f 42 00 90 00 7f");
  EXPECT_EQ(hex({sent[1].bytes.data(), 4}), "80 61 00 01");
}

namespace {

const Endpoint kStrangerControl{boost::asio::ip::make_address("10.0.0.3"), 5004};
const Endpoint kStrangerData{boost::asio::ip::make_address("10.0.0.3"), 5005};
constexpr uint32_t kNewSsrc = 0x44444444;

// One datagram arriving at a session with a live participant, and what must follow.
struct LiveCase {
  const char* name;
  bool weInvited;  // the live participant is one we invited (else it invited us)
  Channel on;
  Endpoint from;
  std::function<AppleMidi::Command(uint32_t token)> datagram;  // given the live session's token
  std::optional<Kind> reply;  // the one answer we send; none: nothing at all is sent
  bool stillLive;             // the participant keeps the session, its data still taken
  int changes;                // onChange calls it causes
};

Exchange in(uint32_t token, uint32_t ssrc) { return Exchange{Kind::invitation, 2, token, ssrc, "Mac"}; }

const LiveCase kLiveCases[] = {
    {"IN repeated on control, same token", false, Channel::control, kPeerControl,
     [](uint32_t t) { return in(t, kPeerSsrc); }, Kind::accept, true, 0},
    {"IN repeated on data, same token", false, Channel::data, kPeerData, [](uint32_t t) { return in(t, kPeerSsrc); },
     Kind::accept, true, 0},
    {"IN with a new SSRC from the same endpoint: a restarted peer replaces itself, no BY", false, Channel::control,
     kPeerControl, [](uint32_t) { return in(0x99, kNewSsrc); }, Kind::accept, false, 1},
    {"IN from the invited endpoint while connected, same SSRC", true, Channel::control, kPeerControl,
     [](uint32_t) { return in(0x99, kPeerSsrc); }, Kind::accept, true, 0},
    {"IN from the invited endpoint while connected, new SSRC", true, Channel::control, kPeerControl,
     [](uint32_t) { return in(0x99, kNewSsrc); }, Kind::reject, true, 0},
    {"BY with a wrong SSRC", false, Channel::control, kPeerControl,
     [](uint32_t t) { return Exchange{Kind::end, 2, t, kNewSsrc, std::nullopt}; }, std::nullopt, true, 0},
    {"BY with the right SSRC from another host", false, Channel::control, kStrangerControl,
     [](uint32_t t) { return Exchange{Kind::end, 2, t, kPeerSsrc, std::nullopt}; }, std::nullopt, true, 0},
    {"CK from a stranger", false, Channel::data, kStrangerData,
     [](uint32_t) { return AppleMidi::Sync{kPeerSsrc, 0, {1, 0, 0}}; }, std::nullopt, true, 0},
    {"a second participant", false, Channel::control, kStrangerControl, [](uint32_t) { return in(0x55, kNewSsrc); },
     Kind::reject, true, 0},
    {"a second participant while we invited the first", true, Channel::control, kStrangerControl,
     [](uint32_t) { return in(0x55, kNewSsrc); }, Kind::reject, true, 0},
};

}  // namespace

TEST(NetSession, WhoMayChangeALiveSession) {
  for (const auto& c : kLiveCases) {
    SCOPED_TRACE(c.name);
    Harness h;
    uint32_t token = kPeerToken;
    if (c.weInvited)
      token = h.connectAsInitiator();
    else
      h.connectAsResponder();
    h.take();
    const int changes = h.changes;
    h.receive(c.on, c.from, c.datagram(token));
    auto sent = h.take();
    if (c.reply) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].as<Exchange>()->kind, *c.reply);
      EXPECT_EQ(sent[0].to, c.from);
      EXPECT_EQ(sent[0].from, c.on);
    } else {
      EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(h.changes - changes, c.changes);
    h.data(1, "90 40 7f");
    EXPECT_EQ(h.midi.size(), c.stillLive ? 1u : 0u);
    auto peers = h.session.peers();
    EXPECT_EQ(std::count_if(peers.begin(), peers.end(), [](const auto& p) { return p.connected; }),
              c.stillLive ? 1 : 0);
  }
}

TEST(NetSession, DataFromAStrangerIsDroppedUndecodedAndCounted) {
  Harness h;
  h.connectAsResponder();
  h.data(1, "90 40 01", kStrangerData, kPeerSsrc);
  h.receive(Channel::data, kStrangerData, bytes("00 01 02"));
  EXPECT_TRUE(h.midi.empty());
  EXPECT_EQ(h.session.strangers(), 2u);
  EXPECT_EQ(h.session.malformed(), 0u) << "a stranger's datagram is not even read";
}

namespace {

struct SequenceCase {
  const char* name;
  std::vector<uint16_t> seqs;
  std::vector<uint16_t> taken;
  uint64_t lost, late, duplicates, resyncs;
};

const SequenceCase kSequences[] = {
    {"wrap", {65534, 65535, 0, 1}, {65534, 65535, 0, 1}, 0, 0, 0, 0},
    {"gap across the wrap", {65534, 1}, {65534, 1}, 2, 0, 0, 0},
    {"duplicate", {1, 2, 2, 3}, {1, 2, 3}, 0, 0, 1, 0},
    {"late", {1, 3, 2, 4}, {1, 3, 4}, 1, 1, 0, 0},
    {"a jump of kRestartJump is still loss", {1, 3001}, {1, 3001}, 2999, 0, 0, 0},
    {"restart forwards", {1, 2, 30000, 30001}, {1, 2, 30000, 30001}, 0, 0, 0, 1},
    {"restart backwards", {40000, 40001, 5, 6}, {40000, 40001, 5, 6}, 0, 0, 0, 1},
};

}  // namespace

TEST(NetSession, SequenceNumbers) {
  for (const auto& c : kSequences) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.connectAsResponder();
    // Each datagram carries its own number as a note, so what is taken can be read back.
    for (uint16_t seq : c.seqs) {
      char note[16];
      std::snprintf(note, sizeof note, "b0 %02x %02x", seq >> 8 & 0x7F, seq & 0x7F);
      h.data(seq, note);
    }
    std::vector<std::string> want;
    for (uint16_t seq : c.taken) {
      char note[16];
      std::snprintf(note, sizeof note, "b0 %02x %02x", seq >> 8 & 0x7F, seq & 0x7F);
      want.emplace_back(note);
    }
    EXPECT_EQ(h.midi, want);
    auto p = h.session.peers().at(0);
    EXPECT_EQ(p.packetsLost, c.lost);
    EXPECT_EQ(p.late, c.late);
    EXPECT_EQ(p.duplicates, c.duplicates);
    EXPECT_EQ(p.resyncs, c.resyncs);
  }
}

TEST(NetSession, AHalfFinishedParticipantIsForgottenAfter10sAndHostsHaveFewSlots) {
  Harness h;
  // A stranger on an allowed address opens the control half from several ports.
  std::vector<Kind> answers;
  for (unsigned short port = 6000; port < 6003; ++port) {
    h.receive(Channel::control, Endpoint{kStrangerControl.address(), port}, in(port, port));
    h.advance(1s);
  }
  for (const auto& s : h.take()) answers.push_back(s.as<Exchange>()->kind);
  EXPECT_EQ(answers, (std::vector<Kind>{Kind::accept, Kind::accept, Kind::reject}));
  EXPECT_EQ(h.session.peers().size(), 2u);
  // The real host still gets in while they wait, and they are gone 10 s after their IN.
  h.connectAsResponder();
  h.advance(8s);
  auto peers = h.session.peers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].control, kPeerControl);
  EXPECT_TRUE(peers[0].connected);
}

TEST(NetSession, ADataPortThatNeverAnswersSendsUsBackToTheControlPort) {
  Harness h;
  h.session.invite(kPeerControl, h.now);
  uint32_t token = h.take().at(0).as<Exchange>()->token;
  h.receive(Channel::control, kPeerControl, Exchange{Kind::accept, 2, token, kPeerSsrc, "Mac"});
  h.advance(10500ms);
  std::vector<std::pair<double, Endpoint>> ins;
  uint32_t last = 0;
  for (const auto& s : h.take())
    if (auto e = s.as<Exchange>(); e && e->kind == Kind::invitation) {
      ins.emplace_back(std::chrono::duration<double>(s.at).count(), s.to);
      last = e->token;
    }
  ASSERT_FALSE(ins.empty());
  EXPECT_EQ(ins.front(), std::make_pair(0.0, kPeerData));
  EXPECT_EQ(ins.back(), std::make_pair(10.0, kPeerControl));
  EXPECT_NE(last, token) << "a new round, a new token";
}

TEST(NetSession, InvitationsWaitWhileAnotherParticipantHoldsTheSession) {
  Harness h;
  h.connectAsResponder(kStrangerControl, kNewSsrc);
  h.session.invite(kPeerControl, h.now);
  h.advance(30s);
  for (const auto& s : h.take()) EXPECT_NE(s.to, kPeerControl) << "no IN while the session is held";
  h.receive(Channel::control, kStrangerControl, Exchange{Kind::end, 2, 0, kNewSsrc, std::nullopt});
  auto sent = h.take();
  ASSERT_EQ(sent.size(), 0u);
  h.advance(1ms);
  sent = h.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, kPeerControl);
  EXPECT_EQ(sent[0].as<Exchange>()->kind, Kind::invitation);
}

TEST(NetSession, PeerNamesAreCappedAndMadeValidUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"Studio Mac", "Studio Mac"},
      {"Bad \xff\xfe name", "Bad \xef\xbf\xbd\xef\xbf\xbd name"},
      {std::string(100, 'a'), std::string(64, 'a')},
      // 62 ASCII bytes, then a 3-byte character that would end past 64: cut before it.
      {std::string(62, 'a') + "\xe2\x82\xac", std::string(62, 'a')},
  };
  for (const auto& [sent, kept] : cases) {
    SCOPED_TRACE(kept);
    Harness h;
    h.receive(Channel::control, kPeerControl, Exchange{Kind::invitation, 2, 1, kPeerSsrc, sent});
    EXPECT_EQ(h.session.peers().at(0).name, kept);
  }
}

TEST(NetSession, APeerThatComesAndGoesInALoopCannotFloodTheLog) {
  Harness h;
  for (int i = 0; i < 1000; ++i) {
    h.receive(Channel::control, kPeerControl, in(uint32_t(i), uint32_t(i + 1)));
    h.receive(Channel::data, kPeerData, in(uint32_t(i), uint32_t(i + 1)));
    h.receive(Channel::control, kPeerControl, Exchange{Kind::end, 2, 0, uint32_t(i + 1), std::nullopt});
    h.advance(10ms);
  }
  EXPECT_LE(h.logs.size(), size_t(NetSession::kLogBurst) + 4) << "10 s of connects and ends";
  h.advance(10min);
  h.connectAsResponder();
  EXPECT_NE(h.logs.back().first.find("connected"), std::string::npos);
  EXPECT_NE(h.logs[h.logs.size() - 2].first.find("not logged"), std::string::npos) << "what was held back is said";
}

// The recovery journal, both ways.
namespace {

using RecoveryJournal::ControllerLog;
using RecoveryJournal::Tool;

bool isData(const Sent& s) { return s.from == Channel::data && !s.command(); }

// The journal a datagram we sent carries, in hex; "no journal" without J.
std::string journalOf(const Sent& s) {
  auto p = decodeRtpMidi(s.bytes);
  if (!p) return "not RTP MIDI";
  if (!p->journal) return "no journal";
  return hex(p->journalBytes());
}

// The commands a datagram we sent carries, in hex, one after another.
std::string commandsOf(const Sent& s) {
  auto p = decodeRtpMidi(s.bytes);
  std::string out;
  if (p)
    for (const auto& c : p->commands()) out += (out.empty() ? "" : " ") + hex(c.bytes);
  return out;
}

std::vector<Sent> dataOnly(const std::vector<Sent>& sent) {
  std::vector<Sent> out;
  for (const auto& s : sent)
    if (isData(s)) out.push_back(s);
  return out;
}

// A datagram from the peer: its MIDI list as written (delta times included) and a journal.
std::vector<uint8_t> journaled(uint16_t seq, const std::string& list, const std::vector<uint8_t>& journal) {
  std::vector<uint8_t> d = bytes("80 61 00 00 00 00 00 00 22 22 22 22");
  d[2] = static_cast<uint8_t>(seq >> 8);
  d[3] = static_cast<uint8_t>(seq);
  const auto l = bytes(list);
  if (l.size() <= 15) {
    d.push_back(static_cast<uint8_t>(0x40 | l.size()));
  } else {
    d.push_back(static_cast<uint8_t>(0xC0 | l.size() >> 8));
    d.push_back(static_cast<uint8_t>(l.size()));
  }
  d.insert(d.end(), l.begin(), l.end());
  d.insert(d.end(), journal.begin(), journal.end());
  return d;
}

// A journal of one channel journal for channel 1 with these controller logs.
std::vector<uint8_t> controllers(uint16_t checkpoint, std::vector<ControllerLog> logs) {
  std::vector<uint8_t> out;
  RecoveryJournal::Writer w(out);
  w.begin(checkpoint);
  w.beginChannel(0);
  w.chapterC(logs);
  w.endChannel();
  w.finish();
  return out;
}

ControllerLog value(uint8_t number, uint8_t v) { return {true, number, Tool::value, v}; }

}  // namespace

// Each datagram's journal covers the packets before it from the checkpoint: the controllers'
// last values oldest first, the ping answer's note (Chapter N) and, once it has been answered
// twice with no note-off, its count (Chapter E); S 0 for what the packet before carried.
TEST(NetSession, SendsAJournalWithEveryDatagramOnceConnected) {
  Harness h(true);
  h.connectAsResponder();
  const char* groups[] = {"b0 07 10 b0 27 20", "b0 07 11", "90 00 7f", "b0 07 12", "90 00 7f", "b0 07 13"};
  for (const char* g : groups) h.session.send(bytes(g), h.now);
  auto sent = dataOnly(h.take());
  ASSERT_EQ(sent.size(), 6u);
  std::vector<std::string> journals;
  for (const auto& s : sent) journals.push_back(journalOf(s));
  EXPECT_EQ(journals, (std::vector<std::string>{
                          // The first packet: an empty history, its checkpoint itself.
                          "80 00 00",
                          "20 00 00 00 08 40 01 07 10 27 20",
                          "20 00 00 00 08 40 01 a7 20 07 11",
                          // The note log: S 0, Y (play it), velocity 127.
                          "20 00 00 00 0c 48 81 a7 20 87 11 81 f1 00 ff",
                          "20 00 00 00 0c 48 01 a7 20 07 12 81 f1 80 7f",
                          // Two note-ons and no note-off: Chapter E's count, 2.
                          "20 00 00 00 0f 4c 81 a7 20 87 12 81 f1 00 ff 00 00 02",
                      }));
  EXPECT_EQ(commandsOf(sent[0]), "b0 07 10 b0 27 20");
}

// RS confirms what arrived; either half of its field may hold the number, and only a number
// between the checkpoint and the last packet sent is taken (the older one when both are).
TEST(NetSession, TheCheckpointMovesWithTheParticipantsFeedbackInEitherHalf) {
  Harness h(true);
  h.connectAsResponder();
  auto send = [&](const char* g) {
    h.session.send(bytes(g), h.now);
    auto sent = dataOnly(h.take());
    return sent.empty() ? std::string("nothing sent") : journalOf(sent.back());
  };
  auto feedback = [&](uint16_t high, uint16_t low, uint32_t ssrc = kPeerSsrc) {
    h.receive(Channel::control, kPeerControl, AppleMidi::Feedback{ssrc, high, low});
  };
  send("b0 07 00");
  send("b0 07 01");
  send("b0 07 02");
  feedback(1, 0);  // both halves name a packet sent: the older, 0, is taken
  EXPECT_EQ(send("b0 07 03"), "20 00 01 00 06 40 00 07 02");
  feedback(0, 3);  // 0 is before the checkpoint now: the low half's 3
  EXPECT_EQ(send("b0 07 04"), "80 00 04");
  feedback(9, 0);                // not sent yet
  feedback(3, 3);                // before the checkpoint
  feedback(4, 4, kPeerSsrc + 1);  // from a stranger
  EXPECT_EQ(send("b0 07 05"), "20 00 04 00 06 40 00 07 04");
}

// A journal-only packet 100 ms after the last datagram with MIDI, then after 200, 400, 800 ms
// and every second, until an RS confirms it.
TEST(NetSession, GuardPacketsFollowTheLastDatagramUntilFeedbackConfirmsIt) {
  Harness h(true);
  h.connectAsResponder();
  h.session.send(bytes("b0 40 41"), h.now);  // a V-pot turn: never repeated
  h.advance(3600ms);
  auto sent = dataOnly(h.take());
  std::vector<double> at;
  for (const auto& s : sent) at.push_back(std::chrono::duration<double>(s.at).count());
  EXPECT_EQ(at, (std::vector<double>{0, 0.1, 0.3, 0.7, 1.5, 2.5, 3.5}));
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(commandsOf(sent[i]), "") << i;
  // The turn, with its count (1) before its value; S 0 in the packet right after it.
  EXPECT_EQ(journalOf(sent[1]), "20 00 00 00 08 40 01 40 c1 40 41");
  EXPECT_EQ(journalOf(sent[2]), "a0 00 00 80 08 40 81 c0 c1 c0 41");
  h.receive(Channel::control, kPeerControl, AppleMidi::Feedback{kPeerSsrc, 0});
  h.advance(10s);
  EXPECT_TRUE(dataOnly(h.take()).empty()) << "confirmed: no more guards";
}

// A fader's last position and a release go once more 50 ms later; a move waits it out again, a
// press cancels the release it would undo, and presses and turns never go twice.
TEST(NetSession, RepeatsAFadersLastPositionAndAReleaseOnce) {
  Harness h(true);
  h.connectAsResponder();
  h.session.send(bytes("b0 03 40 b0 23 10"), h.now);
  h.advance(20ms);
  h.session.send(bytes("b0 03 41 b0 23 20"), h.now);       // the fader moves on: its repeat waits
  h.session.send(bytes("b0 0f 05 b0 2f 40"), h.now);       // touch
  h.advance(10ms);
  h.session.send(bytes("b0 0f 05 b0 2f 00"), h.now);       // release: repeated
  h.session.send(bytes("b0 0f 0e b0 2f 42 b0 0f 0e b0 2f 02 b0 0f 0e b0 2f 42"), h.now);  // pressed again
  h.session.send(bytes("b0 41 41 b0 0d 01"), h.now);       // a V-pot and the jog wheel
  h.take();
  h.advance(1s);
  std::vector<std::pair<double, std::string>> repeats;
  for (const auto& s : dataOnly(h.take()))
    if (auto c = commandsOf(s); !c.empty()) repeats.emplace_back(std::chrono::duration<double>(s.at).count(), c);
  ASSERT_EQ(repeats.size(), 2u);
  EXPECT_NEAR(repeats[0].first, 0.070, 1e-9);
  EXPECT_EQ(repeats[0].second, "b0 03 41 b0 23 20");
  EXPECT_NEAR(repeats[1].first, 0.080, 1e-9);
  EXPECT_EQ(repeats[1].second, "b0 0f 05 b0 2f 00");
}

// After a gap, what the journal says changed goes before the datagram's own commands: a fader's
// halves together, the zone/port pair together; a zone/port pair that differed means earlier
// LED changes of the loss may be gone.
TEST(NetSession, RepairsAGapFromTheJournalBeforeTheDatagramsOwnCommands) {
  Harness h(true);
  h.connectAsResponder();
  h.data(1, "b0 03 10 b0 23 00 b0 0c 05 b0 2c 41");
  // Datagram 2 (b0 03 20 b0 23 00 b0 0c 05 b0 2c 42) is lost; 3 carries the journal from 1.
  h.receive(Channel::data, kPeerData,
            journaled(3, "90 00 00",
                      controllers(1, {value(0x03, 0x20), value(0x23, 0x00), value(0x0C, 0x05), value(0x2C, 0x42)})));
  EXPECT_EQ(h.midi, (std::vector<std::string>{"b0 03 10", "b0 23 00", "b0 0c 05", "b0 2c 41", "b0 03 20", "b0 23 00",
                                              "b0 0c 05", "b0 2c 42", "90 00 00"}));
  auto p = h.session.peers().at(0);
  EXPECT_EQ(p.packetsLost, 1u);
  EXPECT_EQ(p.repaired, 1u);
  EXPECT_EQ(p.unrepaired, 0u);
  EXPECT_TRUE(p.ledsMayBeStale);
  std::vector<std::string> stale;
  for (const auto& [text, problem] : h.logs)
    if (text.find("LEDs may be stale") != std::string::npos) stale.push_back(text);
  EXPECT_EQ(stale, (std::vector<std::string>{
                       "Vantlow 1: the desk's LEDs may be stale: datagrams from \"Mac\" (10.0.0.2:5004) went missing "
                       "and the recovery journal could not put everything right (Pro Tools sends an LED again when "
                       "it changes)"}));
}

TEST(NetSession, ReplaysOnlyWhatChangedAndNothingForALateDatagram) {
  Harness h(true);
  h.connectAsResponder();
  h.data(1, "b0 07 10");
  h.receive(Channel::data, kPeerData, journaled(3, "b0 08 01", controllers(1, {value(0x07, 0x10)})));
  h.receive(Channel::data, kPeerData, journaled(2, "b0 08 02", controllers(1, {value(0x07, 0x30)})));  // late
  EXPECT_EQ(h.midi, (std::vector<std::string>{"b0 07 10", "b0 08 01"}));
  auto p = h.session.peers().at(0);
  EXPECT_EQ(p.repaired, 1u);
  EXPECT_EQ(p.late, 1u);
  EXPECT_FALSE(p.ledsMayBeStale) << "no zone/port log differed";
}

// RFC 6295 §4: the first datagram is taken as the end of a loss.
TEST(NetSession, TheFirstDatagramsJournalIsReplayed) {
  Harness h(true);
  h.connectAsResponder();
  h.receive(Channel::data, kPeerData, journaled(40, "b0 08 01", controllers(30, {value(0x07, 0x33)})));
  EXPECT_EQ(h.midi, (std::vector<std::string>{"b0 07 33", "b0 08 01"}));
  auto p = h.session.peers().at(0);
  EXPECT_EQ(p.repaired + p.unrepaired, 0u) << "no loss seen";
}

TEST(NetSession, ALossTheJournalDoesNotCoverMarksTheLeds) {
  Harness h(true);
  h.connectAsResponder();
  h.data(1, "b0 07 10");
  // Datagrams 2 to 4 lost; 5's journal starts at 4: 2 and 3 are not covered. What it has still
  // goes.
  h.receive(Channel::data, kPeerData, journaled(5, "b0 08 01", controllers(4, {value(0x07, 0x20)})));
  h.data(7, "b0 08 02");  // a gap with no journal at all
  EXPECT_EQ(h.midi, (std::vector<std::string>{"b0 07 10", "b0 07 20", "b0 08 01", "b0 08 02"}));
  auto p = h.session.peers().at(0);
  EXPECT_EQ(p.repaired, 0u);
  EXPECT_EQ(p.unrepaired, 2u);
  EXPECT_TRUE(p.ledsMayBeStale);
}

TEST(NetSession, ReplaysNamesAndMetersFromTheJournal) {
  Harness h(true);
  h.connectAsResponder();
  h.data(1, "f0 00 00 66 05 00 10 00 4b 69 63 6b f7 a0 00 15");
  // Lost: strip 1's name "Snar", strip 2's meter. The journal: the system journal's Chapter X,
  // then channel 1's Chapter A.
  std::vector<uint8_t> journal;
  RecoveryJournal::Writer w(journal);
  w.begin(1);
  w.beginSystem();
  const auto name = bytes("00 00 66 05 00 10 00 53 6e 61 72");
  RecoveryJournal::SysexLog log;
  log.data = name;
  log.hasData = true;
  const RecoveryJournal::SysexLog logs[] = {log};
  w.chapterX(logs);
  w.endSystem();
  w.beginChannel(0);
  const RecoveryJournal::PressureLog meters[] = {{true, 0, false, 0x15}, {true, 1, false, 0x07}};
  w.chapterA(meters);
  w.endChannel();
  w.finish();
  h.receive(Channel::data, kPeerData, journaled(3, "90 00 00", journal));
  EXPECT_EQ(h.midi, (std::vector<std::string>{"f0 00 00 66 05 00 10 00 4b 69 63 6b f7", "a0 00 15",
                                              "f0 00 00 66 05 00 10 00 53 6e 61 72 f7", "a0 01 07", "90 00 00"}));
  EXPECT_FALSE(h.session.peers().at(0).ledsMayBeStale);
}

TEST(NetSession, WithTheJournalOffNoDatagramCarriesOneAndNoneIsRead) {
  Harness h(false);
  h.connectAsResponder();
  h.session.send(bytes("b0 03 40 b0 23 10"), h.now);
  h.advance(2s);
  auto sent = dataOnly(h.take());
  ASSERT_EQ(sent.size(), 1u) << "no guard, no repeat";
  EXPECT_EQ(journalOf(sent[0]), "no journal");
  h.data(1, "b0 07 10");
  h.receive(Channel::data, kPeerData, journaled(3, "b0 08 01", controllers(1, {value(0x07, 0x20)})));
  EXPECT_EQ(h.midi, (std::vector<std::string>{"b0 07 10", "b0 08 01"}));
  auto p = h.session.peers().at(0);
  EXPECT_EQ(p.unrepaired, 1u);
  EXPECT_TRUE(p.ledsMayBeStale);
}

// A new participant starts a journal of its own: nothing the last one was sent is in it.
TEST(NetSession, ANewParticipantGetsAFreshJournal) {
  Harness h(true);
  h.connectAsResponder();
  h.session.send(bytes("b0 07 10"), h.now);
  h.receive(Channel::control, kPeerControl, Exchange{Kind::end, 2, kPeerToken, kPeerSsrc, std::nullopt});
  h.take();
  h.connectAsResponder();
  h.session.send(bytes("b0 08 10"), h.now);
  auto sent = dataOnly(h.take());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(journalOf(sent[0]), "80 00 01") << "its first packet, 1, with an empty history";
}
