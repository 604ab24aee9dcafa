// BPFTransport against a pretend desk on the far end of a real veth pair.
#include "desk/bpf_transport.h"

#include "core/log.h"
#include "tests/support/logged_lines.h"
#include "tests/support/veth.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Frames handed up by the transport, with their interface names. Declared before the transport,
// so that it outlives the transport's reader threads.
class Inbox {
 public:
  void attach(FrameTransport& t) {
    t.onFrame = [this](const DigiFrameView& f, const std::string& iface) {
      std::lock_guard lock(m_);
      frames_.emplace_back(f.copy(), iface);
      cv_.notify_all();
    };
  }
  // Waits until a frame with `sendCounter` arrives; returns everything received so far.
  std::vector<std::pair<DigiFrame, std::string>> waitFor(uint32_t sendCounter,
                                                         std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, timeout, [&] {
      return std::any_of(frames_.begin(), frames_.end(),
                         [&](auto& p) { return p.first.sendCounter == sendCounter; });
    });
    return frames_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<DigiFrame, std::string>> frames_;
};

DigiFrame deskFrame(const Mac& src, uint32_t counter, std::vector<uint8_t> body) {
  DigiFrame f;
  f.dst = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  f.src = src;
  f.sendCounter = counter;
  f.numCommands = 1;
  f.body = std::move(body);
  return f;
}

template <typename F>
bool eventually(F condition) {
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms))
    if (condition()) return true;
  return false;
}

bool isOpen(BPFTransport& t, const std::string& name) {
  auto open = t.openInterfaces();
  return std::find(open.begin(), open.end(), name) != open.end();
}

class RawEthernet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
    pair = VethPair::create();
    ASSERT_TRUE(pair) << "could not make a veth pair";
    peer = PeerSocket::open(*pair);
    ASSERT_TRUE(peer);
  }
  std::unique_ptr<VethPair> pair;
  std::unique_ptr<PeerSocket> peer;
};

}  // namespace

TEST_F(RawEthernet, DeskFramesArriveDecodedAndOtherEtherTypesDoNot) {
  Inbox inbox;
  BPFTransport transport(pair->host);
  inbox.attach(transport);
  ASSERT_TRUE(transport.start());
  EXPECT_EQ(transport.mac(pair->host), pair->hostMac);

  DigiFrame ip = deskFrame(pair->peerMac, 1, {0x90, 0x10, 0x5C});
  auto ipBytes = ip.encode();
  ipBytes[12] = 0x08;
  ipBytes[13] = 0x00;
  ASSERT_TRUE(peer->send(ipBytes));
  ASSERT_TRUE(peer->send(deskFrame(pair->peerMac, 2, {0xB0, 0x03, 0x40}).encode()));

  auto got = inbox.waitFor(2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, deskFrame(pair->peerMac, 2, {0xB0, 0x03, 0x40}));
  EXPECT_EQ(got[0].second, pair->host);
}

TEST_F(RawEthernet, SentFramesArriveByteExactPaddedAndAreNotReadBack) {
  Inbox inbox;
  BPFTransport transport(pair->host);
  inbox.attach(transport);
  ASSERT_TRUE(transport.start());

  // A source address that is not the interface's own: the header goes out as written.
  DigiFrame out = deskFrame({0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}, 77, {0xB0, 0x0F, 0x01});
  out.dst = pair->peerMac;
  auto wire = out.encode();
  transport.send(wire, pair->host);
  auto seen = peer->receive(5s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->size(), 60u);
  EXPECT_EQ(*seen, wire);

  // The peer's reply comes after our frame would have been looped back.
  ASSERT_TRUE(peer->send(deskFrame(pair->peerMac, 78, {}).encode()));
  auto got = inbox.waitFor(78);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first.sendCounter, 78u);
}

TEST_F(RawEthernet, SendToAnInterfaceNotOpenDoesNothing) {
  BPFTransport transport(pair->host);
  ASSERT_TRUE(transport.start());
  DigiFrame out = deskFrame(pair->hostMac, 5, {});
  transport.send(out.encode(), "envnothere");
  transport.send(out.encode(), pair->host);
  auto seen = peer->receive(5s);
  ASSERT_TRUE(seen);
  EXPECT_EQ(DigiFrame::decode(*seen)->sendCounter, 5u);
}

TEST_F(RawEthernet, NamedInterfaceThatIsDownIsStillOpened) {
  ASSERT_TRUE(pair->setHostUp(false));
  Inbox inbox;
  BPFTransport transport(pair->host);
  inbox.attach(transport);
  ASSERT_TRUE(transport.start());
  EXPECT_TRUE(isOpen(transport, pair->host));

  // When the link comes up, the same reader hears the desk. The far end's carrier follows a
  // moment later, and what it sends before is lost: it sends until it is heard.
  ASSERT_TRUE(pair->setHostUp(true));
  EXPECT_TRUE(eventually([&] {
    (void)peer->send(deskFrame(pair->peerMac, 3, {}).encode());
    return !inbox.waitFor(3, 200ms).empty();
  }));
  EXPECT_TRUE(isOpen(transport, pair->host));
}

// A named interface that is not there is waited for: start() opens nothing, and the rescan
// opens it when it comes (a USB adapter plugged in later), and nothing else meanwhile.
TEST_F(RawEthernet, NamedInterfaceThatIsNotThereIsOpenedWhenItComes) {
  const std::string name = "envlate" + std::to_string(::getpid() % 100000);
  BPFTransport transport(name, 100ms);
  ASSERT_TRUE(transport.start());
  EXPECT_TRUE(transport.openInterfaces().empty());
  std::this_thread::sleep_for(300ms);  // rescans that find nothing open nothing
  EXPECT_TRUE(transport.openInterfaces().empty()) << "another interface was opened in its place";
  ASSERT_TRUE(shell("ip link add " + name + " type veth peer name " + name + "p"));
  EXPECT_TRUE(eventually([&] { return isOpen(transport, name); }));
  EXPECT_EQ(transport.openInterfaces().size(), 1u);
  shell("ip link del " + name);
}

TEST_F(RawEthernet, RescanPicksUpANewInterfaceAndDropsADeletedOne) {
  Inbox inbox;
  BPFTransport transport(std::nullopt, 100ms);
  inbox.attach(transport);
  ASSERT_TRUE(transport.start());
  EXPECT_TRUE(isOpen(transport, pair->host)) << "an up and running veth is opened at start";

  auto later = VethPair::create();
  ASSERT_TRUE(later);
  EXPECT_TRUE(eventually([&] { return isOpen(transport, later->host); }));
  auto laterPeer = PeerSocket::open(*later);
  ASSERT_TRUE(laterPeer);
  // Tests beside this one may send the same counter on pairs of their own, which this transport
  // hears too: the frame that counts is the one that came in on the new interface.
  ASSERT_TRUE(laterPeer->send(deskFrame(later->peerMac, 9, {}).encode()));
  EXPECT_TRUE(eventually([&] {
    return std::ranges::any_of(inbox.waitFor(9, 200ms), [&](const auto& frame) {
      return frame.first.sendCounter == 9 && frame.second == later->host;
    });
  })) << "the frame did not come in on "
      << later->host;

  const std::string gone = later->host;
  const Mac goneMac = later->hostMac;
  laterPeer.reset();
  ASSERT_TRUE(later->remove());
  EXPECT_TRUE(eventually([&] { return !isOpen(transport, gone); }));
  EXPECT_EQ(transport.mac(gone), goneMac) << "the MAC stays known";
  EXPECT_TRUE(isOpen(transport, pair->host));
}

// Unasked, the desk is not looked for on a port that carries this computer's network: one with
// an address others route to is passed over and named once, however many rescans see it; one
// with a link-local address alone, or none, is opened.
TEST_F(RawEthernet, UnaskedPassesOverAPortThatCarriesTheNetwork) {
  struct Case {
    const char* name;
    std::string setUp;  // run with X as the host end's name
    bool passedOver;
  };
  const std::string ipv6On = "sysctl -qw net.ipv6.conf.X.disable_ipv6=0";
  const Case cases[] = {
      {"an IPv4 address", "ip addr add 10.231.9.1/24 dev X", true},
      {"a unique-local IPv6 address", ipv6On + " && ip addr add fd42:9::1/64 dev X nodad", true},
      {"a link-local IPv6 address alone", ipv6On + " && ip addr add fe80::9/64 dev X nodad", false},
      {"no address", "true", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lan = VethPair::create();
    ASSERT_TRUE(lan);
    std::string setUp = c.setUp;
    for (size_t at; (at = setUp.find('X')) != std::string::npos;) setUp.replace(at, 1, lan->host);
    ASSERT_TRUE(shell(setUp));
    const std::string said =
        lan->host + " carries this box's network; set interface to " + lan->host + " to use a desk on it.";
    BPFTransport transport(std::nullopt, 50ms);
    ASSERT_TRUE(transport.start());
    std::this_thread::sleep_for(300ms);  // rescans
    EXPECT_EQ(isOpen(transport, lan->host), !c.passedOver);
    EXPECT_EQ(loggedLinesWith(said), c.passedOver ? 1 : 0);
  }
}

// An interface that goes away and comes back is reopened by the rescan; the reader of the
// interface that went away is joined, not kept with its stack.
TEST_F(RawEthernet, TenReopensLeaveOneReaderThread) {
  Inbox inbox;
  BPFTransport transport(pair->host, 100ms);
  inbox.attach(transport);
  ASSERT_TRUE(transport.start());
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(shell("ip link del " + pair->host));
    ASSERT_TRUE(eventually([&] { return !isOpen(transport, pair->host); }));
    ASSERT_TRUE(shell("ip link add " + pair->host + " type veth peer name " + pair->peer + " netns " + pair->ns) &&
                shell("ip -n " + pair->ns + " link set " + pair->peer + " up") &&
                shell("ip link set " + pair->host + " up"));
    ASSERT_TRUE(eventually([&] { return isOpen(transport, pair->host); }));
  }
  EXPECT_TRUE(eventually([&] { return transport.readerThreads() == 1; }))
      << transport.readerThreads() << " reader threads held";
  // The last reader does read.
  auto again = PeerSocket::open(*pair);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->send(deskFrame(pair->peerMac, 11, {}).encode()));
  EXPECT_FALSE(inbox.waitFor(11).empty());
}

// The reader keeps an interface whose link goes down (the cable pulled: the far end down; or
// the interface itself set down) and says so once, and once again when the link is back.
TEST_F(RawEthernet, LinkDownAndBackAreLoggedOnceEach) {
  Inbox inbox;
  BPFTransport transport(pair->host);
  inbox.attach(transport);
  ASSERT_TRUE(transport.start());
  const std::string down = "The Ethernet link on " + pair->host + " is down";
  const std::string back = "The Ethernet link on " + pair->host + " is back";
  struct Step {
    const char* name;
    std::string command;
    int downs, backs;
  };
  const Step steps[] = {
      {"far end down", "ip -n " + pair->ns + " link set " + pair->peer + " down", 1, 0},
      {"far end up", "ip -n " + pair->ns + " link set " + pair->peer + " up", 1, 1},
      {"this end down", "ip link set " + pair->host + " down", 2, 1},
      {"this end up", "ip link set " + pair->host + " up", 2, 2},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(shell(s.command));
    EXPECT_TRUE(eventually([&] { return loggedLinesWith(down) == s.downs && loggedLinesWith(back) == s.backs; }))
        << loggedLinesWith(down) << " down, " << loggedLinesWith(back) << " back";
    EXPECT_TRUE(isOpen(transport, pair->host));
  }
  // Nothing more comes late, and the reader never stopped. (The far end's socket reports its
  // own link's fall once, on its next send.)
  ASSERT_TRUE(eventually([&] { return peer->send(deskFrame(pair->peerMac, 12, {}).encode()); }));
  EXPECT_FALSE(inbox.waitFor(12).empty());
  EXPECT_EQ(loggedLinesWith(down), 2);
  EXPECT_EQ(loggedLinesWith(back), 2);
  EXPECT_EQ(loggedLinesWith("BPF read on " + pair->host + " stopped"), 0);
}
