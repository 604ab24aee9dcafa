// The service as systemd starts it: vantlow-service as an unprivileged user holding only the
// ambient CAP_NET_RAW and the RLIMIT_RTPRIO the unit grants (setpriv and prlimit stand in for
// systemd), NOTIFY_SOCKET on a socket this test reads, a pretend desk on a veth pair, the npm
// network MIDI participant as Pro Tools' computer, no local MIDI system. It must map no Qt
// library, take real-time priority from the limit alone, say READY=1 and keep the watchdog
// fed, bridge the desk, and on SIGTERM say goodbye and end with status 0.
#include "core/config.h"
#include "core/hex.h"
#include "tests/support/reachable_copy.h"
#include "tests/support/pretend_studio.h"
#include "tests/e2e/program_logs.h"
#include "tests/e2e/status_document.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/own_port.h"
#include "tests/support/page_client.h"
#include "tests/support/rtp_midi_peer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/veth.h"
#include "tests/support/service_environment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace std::chrono_literals;

namespace {

// The service manager's end of NOTIFY_SOCKET: a datagram socket anyone may write to.
class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::chmod(path.c_str(), 0666) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

  // Every message that came so far, read without waiting, appended to messages().
  const std::vector<std::string>& messages() {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      messages_.emplace_back(buffer, size_t(n));
    return messages_;
  }
  int count(const std::string& line) {
    int n = 0;
    for (const auto& m : messages()) {
      std::istringstream in(m);
      for (std::string l; std::getline(in, l);)
        if (l == line) ++n;
    }
    return n;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool ok_ = false;
  std::vector<std::string> messages_;
};

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Service, StartsAsTheUnitStartsItBridgesFeedsTheWatchdogAndStopsInOrder) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/prlimit", X_OK) != 0)
    GTEST_SKIP() << "needs setpriv and prlimit (util-linux)";

  // The unprivileged user's folders: the data folder its own, the notify socket open to it.
  TempFolder root;
  ::chmod(root.path().c_str(), 0755);
  const auto data = root.path() / "state";
  std::filesystem::create_directories(data);
  ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  NotifySocket notify(root.path() / "notify");
  ASSERT_TRUE(notify.ok());

  auto studio = PretendStudio::start();
  ASSERT_TRUE(studio);
  ChildProcess* desk = studio->desk.get();
  Config config = studio->config(ownPort(0));
  config.cloudURL = "wss://assistant.vantlow.invalid/link";
  std::ofstream(data / "config.json") << config.encode();
  ASSERT_EQ(::chown((data / "config.json").c_str(), 65534, 65534), 0);
  const auto logs = [&] { return slurpLogs(data / "logs"); };

  ChildProcess::Options options;
  options.env = serviceEnvironment({}, {"NOTIFY_SOCKET=" + (root.path() / "notify").string(), "WATCHDOG_USEC=2000000"});
  // The unit's AmbientCapabilities=CAP_NET_RAW and LimitRTPRIO=40. Raising a hard limit needs
  // CAP_SYS_RESOURCE, which a container may deny even root: the service then runs without the
  // limit, and must say why its threads run at normal priority.
  const bool limitGiven = shell("/usr/bin/prlimit --rtprio=40 /bin/true 2>/dev/null");
  std::string program = "/usr/bin/setpriv";
  std::vector<std::string> args = {"--reuid=65534",
                                   "--regid=65534",
                                   "--clear-groups",
                                   "--inh-caps=-all,+net_raw",
                                   "--ambient-caps=-all,+net_raw",
                                   reachableCopy(VANTLOW_SERVICE).string(),
                                   "--data",
                                   data.string()};
  if (limitGiven) {
    args.insert(args.begin(), {"--rtprio=40", program});
    program = "/usr/bin/prlimit";
  }
  auto service = ChildProcess::start(program, args, options);
  ASSERT_TRUE(service);

  ASSERT_TRUE(eventually([&] { return notify.count("READY=1") == 1; }, 60s, "READY=1")) << logs();
  ASSERT_TRUE(eventually([&] { return count(logs(), " ONLINE (") == 3; }, 60s, "three units online")) << logs();
  // The process that bridges is the unprivileged one, with no Qt library in it.
  const std::string maps = fileText("/proc/" + std::to_string(service->pid()) + "/maps");
  ASSERT_FALSE(maps.empty());
  EXPECT_EQ(maps.find("libQt"), std::string::npos) << "a Qt library is mapped";
  const std::string status = fileText("/proc/" + std::to_string(service->pid()) + "/status");
  EXPECT_NE(status.find("Uid:\t65534"), std::string::npos) << status;
  EXPECT_NE(status.find("CapEff:\t0000000000002000"), std::string::npos) << "only CAP_NET_RAW\n" << status;
  // Without CAP_SYS_NICE, the limit alone gives the threads the desk feels their real-time
  // priority; without the limit either, they say why they have none.
  if (!limitGiven) std::cout << "note: this machine cannot give RLIMIT_RTPRIO (no CAP_SYS_RESOURCE)\n";
  const std::string priority = limitGiven ? " thread runs at real-time priority 40 (SCHED_FIFO)."
                                          : " thread runs at normal priority: real-time priority was refused, the "
                                            "program lacks CAP_SYS_NICE and RLIMIT_RTPRIO is 0";
  for (const char* thread : {"desk", "netmidi"})
    EXPECT_NE(logs().find(std::string("The ") + thread + priority), std::string::npos) << thread << "\n" << logs();
  // The watchdog is fed (at most every 2 s; a quarter of that here).
  EXPECT_TRUE(eventually([&] { return notify.count("WATCHDOG=1") >= 3; }, 10s, "three WATCHDOG=1"));
  const auto statusLines = [&] {
    std::string all;
    for (const auto& m : notify.messages())
      if (m.find("STATUS=") != std::string::npos) all += m + "\n";
    return all;
  };
  EXPECT_TRUE(eventually([&] { return statusLines().find("Desk: 3 of 3 units online") != std::string::npos; }, 10s,
                         "a STATUS= line with the three units"))
      << statusLines();

  // Pro Tools' computer connects; a hand on the desk reaches it.
  std::string error;
  auto proTools = RtpMidiPeer::start(error);
  ASSERT_TRUE(proTools) << error;
  ASSERT_TRUE(proTools->createSession("pt1", "Pro Tools 1", 0)) << proTools->error();
  ASSERT_TRUE(proTools->invite("pt1", "127.0.0.1", ownPort(0)));
  ASSERT_EQ(proTools->waitConnected("pt1", 30s), "Vantlow 1");
  ASSERT_TRUE(proTools->waitSynced("pt1", 30s));
  proTools->forget("pt1");
  desk->command("fader 0 2 512");
  const auto moved = fromHex("b0 02 40 b0 22 00").value();
  EXPECT_TRUE(eventually(
      [&] {
        auto got = proTools->received("pt1");
        return std::search(got.begin(), got.end(), moved.begin(), moved.end()) != got.end();
      },
      20s, "the desk's fader move at Pro Tools"));

  // SIGTERM: goodbye within a second, STOPPING=1, status 0, the log's last line.
  ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
  EXPECT_EQ(proTools->waitDisconnected("pt1", 1s), "Vantlow 1") << "no goodbye within a second";
  auto exit = service->wait(2s);
  ASSERT_TRUE(exit) << "still running 2 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << "wait status " << *exit;
  EXPECT_EQ(notify.count("STOPPING=1"), 1);
  std::istringstream lines(logs());
  std::string line, last;
  while (std::getline(lines, line))
    if (!line.empty()) last = line;
  EXPECT_TRUE(last.ends_with("   Vantlow stopped (SIGTERM).")) << logs();
}

// The desk's interface that the settings name is not on this computer (a USB adapter not
// plugged in, a name mistyped): the service still says READY=1 and serves the page and its
// status, each saying why the desk is not reached, and opens the interface once it comes.
TEST(Service, WaitsForAMissingDeskInterfaceWithThePageUpAndSaysWhy) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;  // root, to make the interface
  TempFolder root;
  const auto data = root.path() / "state";
  const auto runtime = root.path() / "run";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(runtime);
  NotifySocket notify(root.path() / "notify");
  ASSERT_TRUE(notify.ok());
  const std::string missing = "enmiss" + std::to_string(::getpid() % 100000);
  Config config;
  config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  config.interface = missing;
  config.ptslEnabled = false;
  config.networkMidi.firstPort = ownPort(30);
  config.web.port = ownPort(40);
  std::ofstream(data / "config.json") << config.encode();
  const auto logs = [&] { return slurpLogs(data / "logs"); };
  ChildProcess::Options options;
  options.env = serviceEnvironment(runtime, {"NOTIFY_SOCKET=" + (root.path() / "notify").string()});
  auto service = ChildProcess::start(VANTLOW_SERVICE, {"--data", data.string()}, options);
  ASSERT_TRUE(service);

  ASSERT_TRUE(eventually([&] { return notify.count("READY=1") == 1; }, 60s, "READY=1")) << logs();
  const std::string why = "No Ethernet interface found. The desk's interface " + missing +
                          " (the setting interface) is not on this computer; Vantlow keeps looking for it.";
  EXPECT_EQ(statusFrom(runtime / "status.sock").value("problem", ""), why);
  const PageClient page(ownPort(40));
  ASSERT_TRUE(
      eventually([&] { return page.request(boost::beast::http::verb::get, "/").status == 200; }, 20s, "the page"));
  const auto pageStatus =
      nlohmann::json::parse(page.request(boost::beast::http::verb::get, "/api/status").body, nullptr, false);
  EXPECT_EQ(pageStatus["status"].value("problem", ""), why) << pageStatus.dump();
  bool statusSaysWhy = false;
  for (const auto& m : notify.messages())
    statusSaysWhy = statusSaysWhy || m.find("STATUS=Problem: " + why) != std::string::npos;
  EXPECT_TRUE(statusSaysWhy) << "the service's status line does not say why";
  EXPECT_EQ(count(logs(), "Desk link: " + why), 1) << logs();

  // The interface comes: the next rescan opens it, and the problem is gone.
  ASSERT_TRUE(shell("ip link add " + missing + " type veth peer name " + missing + "p && ip link set " + missing +
                    " up && ip link set " + missing + "p up"));
  EXPECT_TRUE(eventually([&] { return count(logs(), "Listening for the desk on " + missing) == 1; }, 30s,
                         "the interface opened"))
      << logs();
  EXPECT_TRUE(eventually([&] { return statusFrom(runtime / "status.sock")["problem"].is_null(); }, 10s,
                         "the problem gone from the status"));
  shell("ip link del " + missing);

  ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
  auto exit = service->wait(5s);
  ASSERT_TRUE(exit) << "still running 5 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << "wait status " << *exit;
}

}  // namespace
