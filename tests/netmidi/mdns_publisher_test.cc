// MdnsPublisher against a real avahi-daemon, on hosts of their own (tests/support/mdns_host.h
// says how they are made). The publisher runs in mdns_publish_probe, a process of its own that
// inherits DBUS_SYSTEM_BUS_ADDRESS; avahi-browse and avahi-publish use the same bus.
//
// Needs root, avahi-daemon, avahi-utils and dbus-daemon; skips otherwise (mdnsSkipReason).

#include "tests/support/mdns_host.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <map>
#include <memory>
#include <sstream>

using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 20s;

using Published = std::map<std::string, int>;  // service name -> port

const Published kFour = {{"Vantlow 1", 5004}, {"Vantlow 2", 5006}, {"Vantlow 3", 5008}, {"Vantlow 4", 5010}};

std::unique_ptr<ChildProcess> startProbe(const MdnsHost& host, const Published& services,
                                         std::chrono::milliseconds reclaimEvery = 60s) {
  std::vector<std::string> args = {"--reclaim-every=" + std::to_string(reclaimEvery.count())};
  for (auto& [name, port] : services) args.push_back(name + "=" + std::to_string(port));
  return host.client(MDNS_PUBLISH_PROBE, args);
}

// The probe's line for a given state: "state 1 Vantlow 1|Vantlow 2|...".
std::string stateLine(bool published, const std::vector<std::string>& names) {
  std::string line = std::string("state ") + (published ? "1 " : "0 ");
  for (size_t i = 0; i < names.size(); ++i) line += (i ? "|" : "") + names[i];
  return line;
}

bool isWarning(const std::string& line) { return line.find(" !! ") != std::string::npos; }

int count(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (auto& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

// avahi-browse's parseable output escapes names: "\032" is a byte in decimal, "\." a dot.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && isdigit(text[i + 1]) && isdigit(text[i + 2]) &&
        isdigit(text[i + 3])) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
      i += 3;
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[++i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// Follows `avahi-browse -rp _apple-midi._udp` on `host` (resolved services as they come and
// go) until the services it sees are exactly `want`, or the deadline passes; returns them.
Published browseUntil(const MdnsHost& host, const Published& want) {
  // stdbuf: avahi-browse writes through stdio, fully buffered on a pipe.
  auto browse = host.client("stdbuf", {"-oL", "avahi-browse", "-rp", "_apple-midi._udp"});
  Published seen;
  if (!browse) return seen;
  browse->waitFor(
      [&](const std::string& line) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, ';');) f.push_back(s);
        if (f.size() >= 9 && f[0] == "=") seen[unescape(f[3])] = std::stoi(f[8]);
        if (f.size() >= 4 && f[0] == "-") seen.erase(unescape(f[3]));
        return seen == want;
      },
      kDeadline);
  browse->signal(SIGTERM);
  return seen;
}

const std::vector<std::string> kNames = {"Vantlow 1", "Vantlow 2", "Vantlow 3", "Vantlow 4"};

bool waitForState(ChildProcess& probe, bool published, const std::vector<std::string>& names) {
  std::string want = stateLine(published, names);
  return probe.waitFor([&](const std::string& l) { return l == want; }, kDeadline).has_value();
}

class MdnsPublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = mdnsSkipReason(); !why.empty()) GTEST_SKIP() << why;
  }
};

TEST_F(MdnsPublisherTest, PublishesEachSessionWithItsControlPort) {
  MdnsHost host("a");
  ASSERT_TRUE(host.up()) << "could not make a network namespace with multicast on lo";
  ASSERT_TRUE(host.startBus());
  ASSERT_TRUE(host.startDaemon());
  auto probe = startProbe(host, kFour);
  ASSERT_TRUE(probe);
  EXPECT_TRUE(waitForState(*probe, true, kNames));
  EXPECT_EQ(browseUntil(host, kFour), kFour);
  ASSERT_TRUE(probe->sync(5s));
  EXPECT_EQ(count(probe->lines(), " !! "), 0);
  EXPECT_EQ(count(probe->lines(), "Network MIDI: published \"Vantlow 1\" (port 5004), \"Vantlow 2\" (port 5006), "
                                  "\"Vantlow 3\" (port 5008), \"Vantlow 4\" (port 5010) over mDNS."),
            1);
}

// Someone else holds "Vantlow 1" (port 6000) before the publisher starts.
struct CollisionCase {
  const char* name;
  bool rivalElsewhere;  // false: the rival is another program on our host and daemon
};
const CollisionCase kCollisions[] = {
    {"another program on this host: the daemon refuses the name when it is added", false},
    {"another host on the link: the name collides while the daemon probes it", true},
};

TEST_F(MdnsPublisherTest, TakesTheAlternativeNameWhenANameIsTaken) {
  for (const auto& c : kCollisions) {
    SCOPED_TRACE(c.name);
    MdnsHost host("a");
    std::unique_ptr<MdnsHost> other;
    ASSERT_TRUE(host.up());
    if (c.rivalElsewhere) {
      other = std::make_unique<MdnsHost>("b");
      ASSERT_TRUE(other->up());
      ASSERT_TRUE(link(host, *other));
    }
    MdnsHost& rivalHost = other ? *other : host;
    for (MdnsHost* h : {&host, other.get()}) {
      if (!h) continue;
      ASSERT_TRUE(h->startBus());
      ASSERT_TRUE(h->startDaemon());
    }
    Daemon rival;
    rival.process = rivalHost.client("sh", {"-c", "exec avahi-publish -s 'Vantlow 1' _apple-midi._udp 6000 2>&1"});
    ASSERT_TRUE(rival.process);
    ASSERT_TRUE(rival.process->waitFor(
        [](const std::string& l) { return l == "Established under name 'Vantlow 1'"; }, kDeadline));

    auto probe = startProbe(host, kFour);
    ASSERT_TRUE(probe);
    EXPECT_TRUE(waitForState(*probe, true, {"Vantlow 1 #2", "Vantlow 2", "Vantlow 3", "Vantlow 4"}));
    Published want = {{"Vantlow 1", 6000}, {"Vantlow 1 #2", 5004}, {"Vantlow 2", 5006},
                      {"Vantlow 3", 5008}, {"Vantlow 4", 5010}};
    EXPECT_EQ(browseUntil(host, want), want);
    ASSERT_TRUE(probe->sync(5s));
    EXPECT_EQ(count(probe->lines(), "Network MIDI: the name \"Vantlow 1\" is taken on the network; "
                                    "publishing it as \"Vantlow 1 #2\"."),
              1);
  }
}

// Someone else holds "Vantlow 1"; the publisher goes by "Vantlow 1 #2" until the other goes.
struct ReclaimCase {
  const char* name;
  bool rivalElsewhere;
  bool vanishes;  // the rival's host goes without a goodbye, so only the timer notices
};
const ReclaimCase kReclaims[] = {
    {"another program on this host quits", false, false},
    {"another host withdraws its service", true, false},
    {"another host vanishes without a word", true, true},
};

TEST_F(MdnsPublisherTest, TakesItsOwnNameBackWhenTheOtherGoes) {
  for (const auto& c : kReclaims) {
    SCOPED_TRACE(c.name);
    MdnsHost host("a");
    std::unique_ptr<MdnsHost> other;
    ASSERT_TRUE(host.up());
    if (c.rivalElsewhere) {
      other = std::make_unique<MdnsHost>("b");
      ASSERT_TRUE(other->up());
      ASSERT_TRUE(link(host, *other));
    }
    MdnsHost& rivalHost = other ? *other : host;
    for (MdnsHost* h : {&host, other.get()}) {
      if (!h) continue;
      ASSERT_TRUE(h->startBus());
      ASSERT_TRUE(h->startDaemon());
    }
    Daemon rival;
    rival.process = rivalHost.client("sh", {"-c", "exec avahi-publish -s 'Vantlow 1' _apple-midi._udp 6000 2>&1"});
    ASSERT_TRUE(rival.process);
    ASSERT_TRUE(rival.process->waitFor([](const std::string& l) { return l == "Established under name 'Vantlow 1'"; },
                                       kDeadline));
    // A timer past the deadline where the rival says goodbye: then the goodbye is what counts.
    auto probe = startProbe(host, kFour, c.vanishes ? 2s : 60s);
    ASSERT_TRUE(probe);
    ASSERT_TRUE(waitForState(*probe, true, {"Vantlow 1 #2", "Vantlow 2", "Vantlow 3", "Vantlow 4"}));

    if (c.vanishes)
      rivalHost.stopDaemon(SIGKILL);
    else
      rival.stop();
    EXPECT_TRUE(waitForState(*probe, true, kNames));
    if (!c.vanishes) {
      EXPECT_EQ(browseUntil(host, kFour), kFour);
    }
    ASSERT_TRUE(probe->sync(5s));
    EXPECT_EQ(count(probe->lines(),
                    "Network MIDI: the name \"Vantlow 1\" is free again; publishing under it "
                    "instead of \"Vantlow 1 #2\"."),
              1);
  }
}

// The publisher starts first; what is missing comes up after its warning.
struct LateCase {
  const char* name;
  bool busFirst;  // false: not even the system bus is there, so the client is made again later
};
const LateCase kLate[] = {
    {"the bus is up, the daemon is not", true},
    {"neither bus nor daemon", false},
};

TEST_F(MdnsPublisherTest, WarnsOnceWithoutDaemonThenPublishesWhenItStarts) {
  for (const auto& c : kLate) {
    SCOPED_TRACE(c.name);
    MdnsHost host("a");
    ASSERT_TRUE(host.up());
    if (c.busFirst) {
      ASSERT_TRUE(host.startBus());
    }
    auto probe = startProbe(host, kFour);
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->waitFor(isWarning, kDeadline));
    EXPECT_EQ(count(probe->lines(), "Network MIDI: no mDNS daemon (avahi-daemon) is running; the sessions answer "
                                    "by address and are published when it starts."),
              1);
    if (!c.busFirst) {
      // Without a bus the client is made again every few seconds; waiting past one attempt
      // shows that the attempts stay quiet.
      EXPECT_FALSE(probe->waitFor(isWarning, 4s));
      ASSERT_TRUE(host.startBus());
    }
    ASSERT_TRUE(host.startDaemon());
    EXPECT_TRUE(waitForState(*probe, true, kNames));
    EXPECT_EQ(browseUntil(host, kFour), kFour);
    ASSERT_TRUE(probe->sync(5s));
    EXPECT_EQ(count(probe->lines(), " !! "), 1);
  }
}

// The warnings name what the publisher was given to publish: the sessions, or the page (a
// service of another type) by its name, as app/app_web.cc publishes it.
struct WordingCase {
  const char* name;
  std::vector<std::string> args;  // the probe's
  std::vector<std::string> names;
  const char* warning;
  const char* published;
};
const WordingCase kWordings[] = {
    {"network MIDI sessions",
     {"Vantlow 1=5004", "Vantlow 2=5006"},
     {"Vantlow 1", "Vantlow 2"},
     "Network MIDI: no mDNS daemon (avahi-daemon) is running; the sessions answer by address and are published "
     "when it starts.",
     "Network MIDI: published \"Vantlow 1\" (port 5004), \"Vantlow 2\" (port 5006) over mDNS."},
    {"the web page",
     {"--type=_https._tcp", "--who=Web page", "Vantlow on studio-pc=8443"},
     {"Vantlow on studio-pc"},
     "Web page: no mDNS daemon (avahi-daemon) is running; \"Vantlow on studio-pc\" answers by address and is "
     "published when it starts.",
     "Web page: published \"Vantlow on studio-pc\" (port 8443) over mDNS."},
    {"several services of another type",
     {"--type=_http._tcp", "--who=Pages", "A=8001", "B=8002", "C=8003"},
     {"A", "B", "C"},
     "Pages: no mDNS daemon (avahi-daemon) is running; \"A\", \"B\" and \"C\" answer by address and are published "
     "when it starts.",
     "Pages: published \"A\" (port 8001), \"B\" (port 8002), \"C\" (port 8003) over mDNS."},
};

TEST_F(MdnsPublisherTest, WarningsNameWhatIsPublished) {
  for (const auto& c : kWordings) {
    SCOPED_TRACE(c.name);
    MdnsHost host("a");
    ASSERT_TRUE(host.up());
    ASSERT_TRUE(host.startBus());
    auto probe = host.client(MDNS_PUBLISH_PROBE, c.args);
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->waitFor(isWarning, kDeadline));
    ASSERT_TRUE(host.startDaemon());
    EXPECT_TRUE(waitForState(*probe, true, c.names));
    ASSERT_TRUE(probe->sync(5s));
    EXPECT_EQ(count(probe->lines(), " !! "), 1);
    EXPECT_EQ(count(probe->lines(), c.warning), 1);
    EXPECT_EQ(count(probe->lines(), c.published), 1);
  }
}

TEST_F(MdnsPublisherTest, PublishesAgainAfterTheDaemonRestarts) {
  MdnsHost host("a");
  ASSERT_TRUE(host.up());
  ASSERT_TRUE(host.startBus());
  ASSERT_TRUE(host.startDaemon());
  auto probe = startProbe(host, kFour);
  ASSERT_TRUE(probe);
  ASSERT_TRUE(waitForState(*probe, true, kNames));

  host.stopDaemon();
  EXPECT_TRUE(waitForState(*probe, false, kNames));
  ASSERT_TRUE(host.startDaemon());
  EXPECT_TRUE(waitForState(*probe, true, kNames));
  EXPECT_EQ(browseUntil(host, kFour), kFour);
  ASSERT_TRUE(probe->sync(5s));
  // One warning for the outage, one publication line before it and one after.
  EXPECT_EQ(count(probe->lines(), " !! "), 1);
  EXPECT_EQ(count(probe->lines(), "Network MIDI: published "), 2);
}

}  // namespace
