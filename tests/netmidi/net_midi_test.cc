// A HUI port on network MIDI against an independent participant (the npm rtpmidi package, as
// a Mac's or a PC's network MIDI would be), on loopback, in both roles: the handshake, the clock
// sync, Pro Tools' ping answered on the same session, bytes both ways exactly as sent, BY, and a
// peer that restarts.
#include "core/mutex.h"
#include "hui/hui_port.h"
#include "netmidi/net_midi.h"
#include "tests/support/own_port.h"
#include "tests/support/rtp_midi_peer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <variant>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(uint8_t(b));
  return out;
}

template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = 20s) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(20ms))
    if (condition()) return true;
  return false;
}

// "Vantlow 1" on network MIDI alone, recording every decoded event but pings.
class NetworkPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    std::string error;
    peer_ = RtpMidiPeer::start(error);
    ASSERT_TRUE(peer_) << error;
  }

  void startVantlow(std::vector<std::string> invite = {}) {
    NetMidi::Options options;
    options.settings.firstPort = ownPort(0);
    options.settings.invite = std::move(invite);
    options.sessions = 1;
    options.allowed = AllowedAddresses(ownSubnets());
    auto net = NetMidi::start(std::move(options));
    ASSERT_TRUE(net) << net.error().description();
    net_ = net->get();
    std::vector<std::unique_ptr<MidiClient>> clients;
    clients.push_back(std::move(*net));
    auto bank = HUIBank::create(std::move(clients), 1);
    ASSERT_TRUE(bank) << bank.error().description();
    bank_ = std::make_unique<HUIBank>(std::move(*bank));
    bank_->port(0).setOnEvent([this](const HUIIn& e) {
      if (std::holds_alternative<HUIIn::Ping>(e.event)) return;
      MutexLock lock(lock_);
      events_.push_back(e);
    });
  }

  std::vector<HUIIn> events() {
    MutexLock lock(lock_);
    return events_;
  }
  bool connectedTo(const std::string& name) {
    for (const auto& s : net_->status())
      for (const auto& p : s.peers)
        if (p.connected && p.name == name) return true;
    return false;
  }

  // Ping, fader from the peer, switch presses back: each exactly as sent.
  void bothWays(const std::string& id) {
    ASSERT_TRUE(peer_->waitSynced(id, 20s)) << "the peer never finished a clock sync with Vantlow";
    peer_->forget(id);
    {
      MutexLock lock(lock_);
      events_.clear();
    }
    ASSERT_EQ(peer_->send(id, "90 00 00"), 1);
    ASSERT_TRUE(peer_->waitMidi(id, 1)) << "no answer to the ping";
    EXPECT_EQ(peer_->messages(id).front(), bytes({0x90, 0x00, 0x7F}));
    EXPECT_TRUE(bank_->port(0).connected());

    ASSERT_EQ(peer_->send(id, "b0 02 55 b0 22 30 f0 00 00 66 05 00 10 01 41 75 64 31 f7 b0 0c 03 b0 2c 42"), 1);
    const std::vector<HUIIn> want = {HUIIn::fader(2, 683), HUIIn::scribble(1, "Aud1"), HUIIn::led(3, 2, true)};
    EXPECT_TRUE(eventually([&] { return events().size() >= want.size(); }));
    EXPECT_EQ(events(), want);

    peer_->forget(id);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 50; ++i) {
      bank_->port(0).switchPress(i % 8, i % 6, true);
      sent.push_back(bytes({0xB0, 0x0F, i % 8}));
      sent.push_back(bytes({0xB0, 0x2F, 0x40 + i % 6}));
    }
    EXPECT_TRUE(peer_->waitMidi(id, sent.size()));
    EXPECT_EQ(peer_->messages(id), sent);
  }

  std::unique_ptr<RtpMidiPeer> peer_;
  std::unique_ptr<HUIBank> bank_;
  NetMidi* net_ = nullptr;  // owned by bank_
  Mutex lock_;
  std::vector<HUIIn> events_ GUARDED_BY(lock_);
};

TEST_F(NetworkPort, ProToolsComputerInvitesCarriesBothWaysAndReconnectsAfterRestart) {
  startVantlow();
  ASSERT_TRUE(peer_->createSession("pt", "Studio Mac", ownPort(4)));
  ASSERT_TRUE(peer_->invite("pt", "127.0.0.1", ownPort(0)));
  EXPECT_EQ(peer_->waitConnected("pt", 20s), "Vantlow 1");
  EXPECT_TRUE(eventually([&] { return connectedTo("Studio Mac"); }));
  bothWays("pt");

  // BY ends it on our side.
  ASSERT_TRUE(peer_->end("pt"));
  EXPECT_TRUE(eventually([&] { return !connectedTo("Studio Mac"); })) << "BY did not end the session";

  // The Mac's side restarts and invites again.
  peer_.reset();
  std::string error;
  peer_ = RtpMidiPeer::start(error);
  ASSERT_TRUE(peer_) << error;
  ASSERT_TRUE(peer_->createSession("pt", "Studio Mac", ownPort(4)));
  ASSERT_TRUE(peer_->invite("pt", "127.0.0.1", ownPort(0)));
  EXPECT_EQ(peer_->waitConnected("pt", 20s), "Vantlow 1");
  bothWays("pt");
}

TEST_F(NetworkPort, VantlowInvitesKeepsTheClockAndInvitesARestartedPeerAgain) {
  ASSERT_TRUE(peer_->createSession("pt", "Studio PC", ownPort(4)));
  startVantlow({"127.0.0.1:" + std::to_string(ownPort(4))});
  EXPECT_EQ(peer_->waitConnected("pt", 20s), "Vantlow 1");
  bothWays("pt");
  EXPECT_TRUE(eventually([&] {
    for (const auto& s : net_->status())
      for (const auto& p : s.peers)
        if (p.connected && p.roundTrip) return true;
    return false;
  })) << "no round trip from the clock sync";
  EXPECT_EQ(networkSessionLine(net_->status().at(0)).find("Vantlow 1 — connected to Studio PC (127.0.0.1), "), 0u)
      << networkSessionLine(net_->status().at(0));

  // The PC's side goes away (BY) and comes back: Vantlow invites it again by itself.
  peer_.reset();
  EXPECT_TRUE(eventually([&] { return !connectedTo("Studio PC"); }));
  std::string error;
  peer_ = RtpMidiPeer::start(error);
  ASSERT_TRUE(peer_) << error;
  ASSERT_TRUE(peer_->createSession("pt", "Studio PC", ownPort(4)));
  EXPECT_EQ(peer_->waitConnected("pt", 30s), "Vantlow 1");
  bothWays("pt");
}

}  // namespace

namespace {

TEST_F(NetworkPort, AnInvitedPeerThatSaysByeAndReopensOnTheSamePortIsBackWithin15s) {
  ASSERT_TRUE(peer_->createSession("mac", "Studio Mac", ownPort(4)));
  startVantlow({"127.0.0.1:" + std::to_string(ownPort(4))});
  EXPECT_EQ(peer_->waitConnected("mac", 20s), "Vantlow 1");
  ASSERT_TRUE(peer_->waitSynced("mac", 20s));

  // Its MIDI service stops (BY) and starts again on the same port, with a new SSRC.
  ASSERT_TRUE(peer_->end("mac"));
  EXPECT_TRUE(eventually([&] { return !connectedTo("Studio Mac"); })) << "BY did not end the session";
  ASSERT_TRUE(peer_->createSession("mac", "Studio Mac", ownPort(4)));
  EXPECT_EQ(peer_->waitConnected("mac", 15s), "Vantlow 1") << "not invited again from the start";
  ASSERT_TRUE(peer_->waitSynced("mac", 20s));
  peer_->forget("mac");
  bank_->port(0).fader(0, 0x2AB);  // a fader move from the desk
  ASSERT_TRUE(peer_->waitMidi("mac", 2));
  EXPECT_EQ(peer_->messages("mac"),
            (std::vector<RtpMidiPeer::Message>{bytes({0xB0, 0x00, 0x55}), bytes({0xB0, 0x20, 0x30})}));
}

// Paired by name: the session invites its partner only where the network says that host
// publishes it, and follows it when it comes back on another port.
TEST_F(NetworkPort, APairedSessionInvitesItsPartnerWhereItIsSeenAndFollowsItToANewPort) {
  startVantlow();
  net_->setPairing({{"Vantlow 1", "Studio-Mac: Pro Tools 1"}});
  const auto seenAt = [](const std::string& host, int port) {
    return std::vector<SeenSession>{{.name = "Pro Tools 1",
                                     .host = host,
                                     .addresses = {boost::asio::ip::make_address("127.0.0.1")},
                                     .port = uint16_t(port)}};
  };
  ASSERT_TRUE(peer_->createSession("mac", "Studio Mac", ownPort(4)));

  // The paired name on another host: not ours to invite.
  net_->setSeen(seenAt("Other-Mac.local", ownPort(4)));
  EXPECT_FALSE(peer_->waitConnected("mac", 4s)) << "invited a session of the paired name on another host";
  EXPECT_EQ(net_->status().at(0).pairedWith, "Studio-Mac: Pro Tools 1");
  EXPECT_FALSE(net_->status().at(0).pairedAt);

  // The paired host (its name in another case, with ".local."): invited, and the desk reaches it.
  net_->setSeen(seenAt("studio-mac.local.", ownPort(4)));
  EXPECT_EQ(peer_->waitConnected("mac", 15s), "Vantlow 1");
  ASSERT_TRUE(peer_->waitSynced("mac", 20s));

  // Its MIDI service restarts on another port, and the network says so.
  ASSERT_TRUE(peer_->end("mac"));
  ASSERT_TRUE(peer_->createSession("mac", "Studio Mac", ownPort(6)));
  net_->setSeen(seenAt("Studio-Mac.local", ownPort(6)));
  EXPECT_EQ(peer_->waitConnected("mac", 15s), "Vantlow 1") << "not invited at the new port";
  ASSERT_TRUE(peer_->waitSynced("mac", 20s));
  EXPECT_EQ(net_->status().at(0).pairedAt->port(), ownPort(6));
  peer_->forget("mac");
  bank_->port(0).fader(0, 0x2AB);
  ASSERT_TRUE(peer_->waitMidi("mac", 2));
  EXPECT_EQ(peer_->messages("mac"),
            (std::vector<RtpMidiPeer::Message>{bytes({0xB0, 0x00, 0x55}), bytes({0xB0, 0x20, 0x30})}));
}

}  // namespace
