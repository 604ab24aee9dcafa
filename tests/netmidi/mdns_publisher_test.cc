// MdnsPublisher against a real avahi-daemon. Each case makes hosts of its own: a network
// namespace whose loopback carries multicast, a private system bus (dbus-daemon, with a config
// written here), and avahi-daemon inside the namespace on that bus (allow-interfaces=lo, or the
// veth that links two hosts; its runtime folder on a tmpfs of its own mount namespace, so that
// it never meets a daemon of the machine or of a parallel case). The publisher runs in
// mdns_publish_probe, a process of its own that inherits DBUS_SYSTEM_BUS_ADDRESS; avahi-browse
// and avahi-publish use the same bus. Clients speak D-Bus only, so only the daemon has to live
// in the namespace.
//
// Needs root (network namespaces, mounts; CI runs as root), the avahi-daemon, avahi-utils and
// dbus-daemon packages and the `avahi` user the daemon package creates; skips otherwise.

#include "tests/support/temp_folder.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

using namespace std::chrono_literals;

namespace {

constexpr auto kDeadline = 20s;

using Published = std::map<std::string, int>;  // service name -> port

const Published kFour = {{"Vantlow 1", 5004}, {"Vantlow 2", 5006}, {"Vantlow 3", 5008}, {"Vantlow 4", 5010}};

bool onPath(const std::string& program) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/sbin:/usr/bin:/sbin:/bin");
  std::string dir;
  while (std::getline(path, dir, ':'))
    if (::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

std::string skipReason() {
  if (::geteuid() != 0) return "needs root for a network namespace and the daemon's mounts (CI runs as root)";
  for (const char* p : {"ip", "dbus-daemon", "avahi-daemon", "avahi-browse", "avahi-publish"})
    if (!onPath(p))
      return std::string("needs ") + p + " (scripts/deps installs avahi-daemon, avahi-utils and dbus-daemon)";
  if (!::getpwnam("avahi")) return "avahi-daemon wants an `avahi` user; the avahi-daemon package creates it";
  return {};
}

bool run(const std::string& command) { return std::system((command + " >&2").c_str()) == 0; }

// A process the test started, ended with SIGTERM (its stdin means nothing to it).
struct Daemon {
  std::unique_ptr<ChildProcess> process;
  ~Daemon() { stop(); }
  void stop() {
    if (process) process->signal(SIGTERM);
    process.reset();
  }
};

// One host of a case: a network namespace with its loopback up (multicast on), a private
// system bus, and avahi-daemon inside the namespace on that bus, using `iface` (lo unless the
// host is linked to another). The bus address is fixed before the bus runs, so that a publisher
// started earlier finds it once it is there.
class MdnsHost {
 public:
  explicit MdnsHost(const std::string& tag) {
    static std::atomic<int> counter{0};
    name_ = "vantlow-" + tag;
    ns_ = "vantlow-mdns-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    bus_ = "unix:path=" + (dir_.path() / "bus").string();
    dir_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>)" + bus_ + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="org.freedesktop.Avahi"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)");
    up_ = run("ip netns add " + ns_) && run("ip -n " + ns_ + " link set lo up multicast on");
  }
  ~MdnsHost() {
    daemon_.stop();
    busDaemon_.stop();
    run("ip netns delete " + ns_ + " 2>/dev/null");
  }
  MdnsHost(const MdnsHost&) = delete;
  MdnsHost& operator=(const MdnsHost&) = delete;

  bool up() const { return up_; }
  const std::string& ns() const { return ns_; }
  std::string iface = "lo";

  // Starts dbus-daemon and waits until it listens (it prints its address then).
  bool startBus() {
    busDaemon_.process = ChildProcess::start(
        "dbus-daemon", "", {"--nofork", "--print-address=1", "--config-file=" + (dir_.path() / "bus.conf").string()});
    return busDaemon_.process &&
           busDaemon_.process->waitFor([](const std::string& l) { return l.starts_with("unix:"); }, 10s);
  }

  // Starts avahi-daemon in the namespace and waits for "Server startup complete".
  bool startDaemon() {
    dir_.write("avahi-daemon.conf", "[server]\nhost-name=" + name_ + "\nuse-ipv4=yes\nuse-ipv6=no\n"
                                    "allow-interfaces=" + iface + "\nenable-dbus=yes\n"
                                    "[wide-area]\nenable-wide-area=no\n"
                                    "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.c_str(), 1);
    // `ip netns exec` gives the shell a mount namespace of its own: the tmpfs hides the
    // host's /run, where the daemon keeps its pid file and socket.
    daemon_.process = ChildProcess::start(
        "sh", ns_,
        {"-c", "mount -t tmpfs tmpfs /run && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f \"$0\" 2>&1",
         (dir_.path() / "avahi-daemon.conf").string()});
    return daemon_.process &&
           daemon_.process->waitFor([](const std::string& l) { return l.starts_with("Server startup complete"); }, 10s);
  }
  void stopDaemon() { daemon_.stop(); }
  // Ends the daemon at once, without its goodbyes: the host is gone as if unplugged.
  void killDaemon() {
    if (daemon_.process) daemon_.process->signal(SIGKILL);
    daemon_.process.reset();
  }

  // Starts a client of this host's daemon. Clients speak D-Bus only, so they run outside the
  // namespace, with DBUS_SYSTEM_BUS_ADDRESS naming this host's bus.
  std::unique_ptr<ChildProcess> client(const std::string& program, const std::vector<std::string>& args) const {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.c_str(), 1);
    return ChildProcess::start(program, "", args);
  }

 private:
  TempFolder dir_;
  std::string name_, ns_, bus_;
  bool up_ = false;
  Daemon busDaemon_;
  Daemon daemon_;
};

// Puts two hosts on one link (a veth pair, 10.77.0.1 and 10.77.0.2), their daemons on it.
bool link(MdnsHost& a, MdnsHost& b) {
  bool ok = run("ip -n " + a.ns() + " link add mdns0 type veth peer name mdns0 netns " + b.ns());
  int address = 1;
  for (MdnsHost* h : {&a, &b}) {
    ok = ok && run("ip -n " + h->ns() + " addr add 10.77.0." + std::to_string(address++) + "/24 dev mdns0") &&
         run("ip -n " + h->ns() + " link set mdns0 up");
    h->iface = "mdns0";
  }
  return ok;
}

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
    if (auto why = skipReason(); !why.empty()) GTEST_SKIP() << why;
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
      rivalHost.killDaemon();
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
