#pragma once
// Hosts for tests against a real avahi-daemon. Each MdnsHost is one host of its own: a network
// namespace whose loopback carries multicast, a private system bus (dbus-daemon, with a config
// written here), and avahi-daemon inside the namespace on that bus (allow-interfaces=lo, or the
// veth that links two hosts; its runtime folder on a tmpfs of its own mount namespace, so that
// it never meets a daemon of the machine or of a parallel case). Clients (the program under
// test in a probe process of its own, avahi-browse, avahi-publish) speak D-Bus only, so they run
// outside the namespace with DBUS_SYSTEM_BUS_ADDRESS naming the host's bus; libdbus reads that
// variable once per process, which is why the code under test runs in a probe process.
//
// Needs root (network namespaces, mounts; CI runs as root), the avahi-daemon, avahi-utils and
// dbus-daemon packages and the `avahi` user the daemon package creates: mdnsSkipReason() says
// what is missing. Threads: one at a time (ChildProcess's rule); the setters of
// DBUS_SYSTEM_BUS_ADDRESS change this process's environment.

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <signal.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// Why mDNS tests cannot run here, or empty when they can.
std::string mdnsSkipReason();

// A process the test started that does not read its input (a daemon, avahi-publish): ended
// with a signal, SIGTERM when this object goes away or is given another process.
struct Daemon {
  std::unique_ptr<ChildProcess> process;
  Daemon() = default;
  explicit Daemon(std::unique_ptr<ChildProcess> p) : process(std::move(p)) {}
  Daemon(Daemon&&) = default;
  Daemon& operator=(Daemon&& other) {
    stop();
    process = std::move(other.process);
    return *this;
  }
  ~Daemon() { stop(); }
  explicit operator bool() const { return process != nullptr; }
  void stop(int sig = SIGTERM);
};

class MdnsHost {
 public:
  // `tag` names the host: its mDNS host name is "vantlow-<tag>" ("vantlow-<tag>.local").
  explicit MdnsHost(const std::string& tag);
  ~MdnsHost();
  MdnsHost(const MdnsHost&) = delete;
  MdnsHost& operator=(const MdnsHost&) = delete;

  bool up() const { return up_; }  // the namespace is there, its loopback up
  const std::string& ns() const { return ns_; }
  std::string hostName() const { return name_ + ".local"; }
  // The host's system bus ("unix:path=…"): DBUS_SYSTEM_BUS_ADDRESS for a program that runs
  // inside the namespace (the whole program under test) and talks to this host's daemon.
  const std::string& bus() const { return bus_; }
  std::string iface = "lo";  // the interface the daemon uses; link() sets it

  // Starts dbus-daemon and waits until it listens. The bus address is fixed before the bus
  // runs, so that a client started earlier finds it once it is there.
  bool startBus();
  // Starts avahi-daemon in the namespace and waits for "Server startup complete".
  bool startDaemon();
  // Ends the daemon: with SIGTERM it withdraws what it published (goodbye packets); with
  // SIGKILL it says nothing and other hosts keep its records in their caches.
  void stopDaemon(int sig = SIGTERM) { daemon_.stop(sig); }

  // Starts a client of this host's daemon, outside the namespace, on this host's bus.
  std::unique_ptr<ChildProcess> client(const std::string& program, const std::vector<std::string>& args) const;
  // Publishes a service with avahi-publish and waits until the daemon has established it;
  // nothing when it did not within the deadline. Ending the process withdraws the service.
  // `onHost` ("other.local") publishes it as another host's, whose address publishAddress()
  // gives; empty, as this host's.
  Daemon publish(const std::string& name, const std::string& type, int port, const std::string& onHost = {}) const;
  // Publishes the address record of another host name ("other.local" at "10.77.0.3"), as
  // publish() does: a second computer answered for by this host's daemon.
  Daemon publishAddress(const std::string& hostName, const std::string& address) const;

 private:
  TempFolder dir_;
  std::string name_, ns_, bus_;
  bool up_ = false;
  Daemon busDaemon_;
  Daemon daemon_;
};

// Puts two hosts on one link (a veth pair "mdns0", 10.77.0.1 for `a` and 10.77.0.2 for `b`) and
// sets their daemons to use it. Call before the daemons start.
bool link(MdnsHost& a, MdnsHost& b);
