#include "tests/support/mdns_host.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace std::chrono_literals;

namespace {

bool onPath(const std::string& program) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/sbin:/usr/bin:/sbin:/bin");
  std::string dir;
  while (std::getline(path, dir, ':'))
    if (::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

bool run(const std::string& command) { return std::system((command + " >&2").c_str()) == 0; }

}  // namespace

std::string mdnsSkipReason() {
  if (::geteuid() != 0) return "needs root for a network namespace and the daemon's mounts (CI runs as root)";
  for (const char* p : {"ip", "dbus-daemon", "avahi-daemon", "avahi-browse", "avahi-publish"})
    if (!onPath(p))
      return std::string("needs ") + p + " (scripts/deps installs avahi-daemon, avahi-utils and dbus-daemon)";
  if (!::getpwnam("avahi")) return "avahi-daemon wants an `avahi` user; the avahi-daemon package creates it";
  return {};
}

void Daemon::stop(int sig) {
  if (process) process->signal(sig);
  process.reset();
}

MdnsHost::MdnsHost(const std::string& tag) {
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

MdnsHost::~MdnsHost() {
  daemon_.stop();
  busDaemon_.stop();
  run("ip netns delete " + ns_ + " 2>/dev/null");
}

bool MdnsHost::startBus() {
  busDaemon_.process = ChildProcess::start(
      "dbus-daemon", "", {"--nofork", "--print-address=1", "--config-file=" + (dir_.path() / "bus.conf").string()});
  return busDaemon_.process &&
         busDaemon_.process->waitFor([](const std::string& l) { return l.starts_with("unix:"); }, 10s);
}

bool MdnsHost::startDaemon() {
  std::string config = "[server]\nhost-name=" + name_ + "\nuse-ipv4=yes\nuse-ipv6=no\n";
  config += "allow-interfaces=" + iface + "\nenable-dbus=yes\n";
  config += "[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n";
  dir_.write("avahi-daemon.conf", config);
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

std::unique_ptr<ChildProcess> MdnsHost::client(const std::string& program, const std::vector<std::string>& args) const {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.c_str(), 1);
  return ChildProcess::start(program, "", args);
}

Daemon MdnsHost::publish(const std::string& name, const std::string& type, int port, const std::string& onHost) const {
  // The name goes through the shell as an argument of its own ("$0"), never into the script.
  std::vector<std::string> args{"-c", "exec avahi-publish -s \"$0\" \"$1\" \"$2\" 2>&1", name, type,
                                std::to_string(port)};
  if (!onHost.empty())
    args = {"-c",  "exec avahi-publish -s -H \"$3\" \"$0\" \"$1\" \"$2\" 2>&1", name, type, std::to_string(port),
            onHost};
  Daemon p(client("sh", args));
  // Looked for in the output as written: a name may hold a line feed.
  const std::string established = "Established under name '" + name + "'\n";
  if (!p || !p.process->waitFor(
                [&](const std::string&) { return p.process->output().find(established) != std::string::npos; }, 20s))
    return {};
  return p;
}

Daemon MdnsHost::publishAddress(const std::string& hostName, const std::string& address) const {
  Daemon p(client("sh", {"-c", "exec avahi-publish -a -R \"$0\" \"$1\" 2>&1", hostName, address}));
  const std::string established = "Established under name '" + hostName + "'";
  if (!p || !p.process->waitFor([&](const std::string& l) { return l == established; }, 20s)) return {};
  return p;
}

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
