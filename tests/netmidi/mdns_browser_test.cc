// MdnsBrowser against a real avahi-daemon: services published with avahi-publish on the
// browser's own host and on another host on the same link (tests/support/mdns_host.h says how
// the hosts are made). The browser runs in mdns_browse_probe, a process of its own, which
// prints what it sees after every change.
//
// Needs root, avahi-daemon, avahi-utils and dbus-daemon; skips otherwise (mdnsSkipReason).

#include "tests/support/mdns_host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <sstream>

using namespace std::chrono_literals;

namespace {

// A bound on a fault, not a measure of speed: mDNS probing and announcing take a few seconds.
constexpr auto kDeadline = 20s;
constexpr const char* kType = "_apple-midi._udp";

// What the probe prints for each seen session: "<name> @ <host> <addresses> port <port>",
// " (ours)" after one of ours; kept sorted here.
using Seen = std::vector<std::string>;

std::string show(const Seen& seen) {
  std::ostringstream out;
  out << "[";
  for (const auto& s : seen) out << "\n  " << s;
  out << "\n]";
  return out.str();
}

// The probe and the last list it printed.
class BrowseProbe {
 public:
  explicit BrowseProbe(const MdnsHost& host) : process_(host.client(MDNS_BROWSE_PROBE, {})) {}
  explicit operator bool() const { return process_ != nullptr; }
  ChildProcess& process() { return *process_; }

  // Reads the probe's lists until the newest is `want` (in any order); the newest seen.
  ::testing::AssertionResult sees(Seen want) {
    std::sort(want.begin(), want.end());
    if (last_ == want) return ::testing::AssertionSuccess();
    process_->waitFor(
        [&](const std::string& line) {
          if (!line.starts_with("sessions ")) return false;
          auto list = nlohmann::json::parse(line.substr(9), nullptr, false);
          if (!list.is_array()) return false;
          last_.clear();
          for (const auto& s : list) last_.push_back(s.get<std::string>());
          std::sort(last_.begin(), last_.end());
          return last_ == want;
        },
        kDeadline);
    if (last_ == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the browser sees " << show(last_) << "\nnot " << show(want);
  }

  int warnings() {
    process_->sync(5s);
    return static_cast<int>(std::count_if(process_->lines().begin(), process_->lines().end(),
                                          [](const std::string& l) { return l.find(" !! ") != std::string::npos; }));
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  Seen last_;
};

std::string entry(const std::string& name, const MdnsHost& host, const char* address, int port, bool ours = false) {
  return name + " @ " + host.hostName() + " " + address + " port " + std::to_string(port) + (ours ? " (ours)" : "");
}

// Two hosts on one link, daemons running: "a" runs the browser, "b" is another computer.
struct TwoHosts {
  MdnsHost a{"a"}, b{"b"};
  ::testing::AssertionResult start() {
    if (!a.up() || !b.up() || !link(a, b)) return ::testing::AssertionFailure() << "could not link two namespaces";
    for (MdnsHost* h : {&a, &b})
      if (!h->startBus() || !h->startDaemon())
        return ::testing::AssertionFailure() << "could not start the bus and avahi-daemon of " << h->hostName();
    return ::testing::AssertionSuccess();
  }
};

class MdnsBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = mdnsSkipReason(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(MdnsBrowserTest, SeesEachSessionWithItsHostAddressAndPort) {
  TwoHosts net;
  ASSERT_TRUE(net.start());
  // Ours: on this host with our prefix. Not ours: another program's session on this host, and
  // a session named like ours on the other host.
  Daemon published[] = {
      net.a.publish("Vantlow 1", kType, 5004), net.a.publish("Session 9", kType, 7000),
      net.b.publish("Session 1", kType, 5004), net.b.publish("Session 2", kType, 5006),
      net.b.publish("Vantlow 2", kType, 6000),
  };
  for (const auto& p : published) ASSERT_TRUE(p) << "avahi-publish did not establish a service";

  BrowseProbe probe(net.a);
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe.sees({
      entry("Vantlow 1", net.a, "10.77.0.1", 5004, true),
      entry("Session 9", net.a, "10.77.0.1", 7000),
      entry("Session 1", net.b, "10.77.0.2", 5004),
      entry("Session 2", net.b, "10.77.0.2", 5006),
      entry("Vantlow 2", net.b, "10.77.0.2", 6000),
  }));
  EXPECT_EQ(probe.warnings(), 0);
}

// "Session 1" is published on port 5004, then again on 5104 under the same name, then withdrawn.
struct RepublishCase {
  const char* name;
  bool otherHost;  // false: on the browser's own host
  bool silent;     // the publishing host's daemon dies without a goodbye and comes back: the
                   // browser hears no removal, only the new port announced over the old one
};
const RepublishCase kRepublish[] = {
    {"this host, withdrawn and published again at once", false, false},
    {"the other host, withdrawn and published again at once", true, false},
    {"the other host, whose daemon died without a goodbye", true, true},
};

TEST_F(MdnsBrowserTest, FollowsASessionPublishedAgainOnAnotherPortUntilItIsWithdrawn) {
  for (const auto& c : kRepublish) {
    SCOPED_TRACE(c.name);
    TwoHosts net;
    ASSERT_TRUE(net.start());
    MdnsHost& publisher = c.otherHost ? net.b : net.a;
    const char* address = c.otherHost ? "10.77.0.2" : "10.77.0.1";
    BrowseProbe probe(net.a);
    ASSERT_TRUE(probe);

    Daemon session = publisher.publish("Session 1", kType, 5004);
    ASSERT_TRUE(session);
    ASSERT_TRUE(probe.sees({entry("Session 1", publisher, address, 5004)}));

    if (c.silent) {
      publisher.stopDaemon(SIGKILL);
      session.stop();
      ASSERT_TRUE(publisher.startDaemon());
    } else {
      session.stop();
    }
    session = publisher.publish("Session 1", kType, 5104);
    ASSERT_TRUE(session);
    EXPECT_TRUE(probe.sees({entry("Session 1", publisher, address, 5104)}));

    session.stop();
    EXPECT_TRUE(probe.sees({}));
    EXPECT_EQ(probe.warnings(), 0);
  }
}

// An instance name is whatever the other computer announced: one that holds a line feed and,
// after it, what looks like a problem line of the log's own is one log line, the line feed
// written out.
TEST_F(MdnsBrowserTest, ANameWithALineFeedIsOneLogLine) {
  TwoHosts net;
  ASSERT_TRUE(net.start());
  const std::string name = "Studio\n12:00:00.000 !! Desk lost";
  Daemon published = net.b.publish(name, kType, 5004);
  ASSERT_TRUE(published) << "avahi-publish did not establish a service";
  BrowseProbe probe(net.a);
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe.sees({entry(name, net.b, "10.77.0.2", 5004)}));
  ASSERT_TRUE(probe.process().sync(5s));
  std::vector<std::string> logged;  // the log's lines that hold the name, not the lists of what is seen
  for (const auto& l : probe.process().lines())
    if (!l.starts_with("sessions ") && l.find("Desk lost") != std::string::npos) logged.push_back(l);
  ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
  EXPECT_NE(logged[0].find("    Network MIDI: found \"Studio\\n12:00:00.000 !! Desk lost\" on "), std::string::npos)
      << logged[0];
}

TEST_F(MdnsBrowserTest, WaitsForTheDaemonAndForgetsWhatItFoundWhileTheDaemonIsAway) {
  MdnsHost host("a");
  ASSERT_TRUE(host.up());
  // Neither bus nor daemon yet: the client is made again every few seconds, quietly.
  BrowseProbe probe(host);
  ASSERT_TRUE(probe);
  ASSERT_TRUE(
      probe.process().waitFor([](const std::string& l) { return l.find(" !! ") != std::string::npos; }, kDeadline));
  EXPECT_FALSE(probe.process().waitFor([](const std::string& l) { return l.find(" !! ") != std::string::npos; }, 4s));

  ASSERT_TRUE(host.startBus());
  ASSERT_TRUE(host.startDaemon());
  Daemon session = host.publish("Session 1", kType, 5004);
  ASSERT_TRUE(session);
  EXPECT_TRUE(probe.sees({entry("Session 1", host, "127.0.0.1", 5004)}));

  session.stop();
  host.stopDaemon();
  EXPECT_TRUE(probe.sees({}));
  ASSERT_TRUE(host.startDaemon());
  session = host.publish("Session 1", kType, 5006);
  ASSERT_TRUE(session);
  EXPECT_TRUE(probe.sees({entry("Session 1", host, "127.0.0.1", 5006)}));

  // One warning for each time the daemon was missing.
  EXPECT_EQ(probe.warnings(), 2);
  int noDaemon = 0;
  for (const auto& l : probe.process().lines())
    noDaemon += l.ends_with(
        "Network MIDI: no mDNS daemon (avahi-daemon) is running; sessions on the network are "
        "looked for when it starts.");
  EXPECT_EQ(noDaemon, 2);
}

}  // namespace
