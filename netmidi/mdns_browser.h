#pragma once
// Finds the network MIDI sessions on the network: browses mDNS/DNS-SD for services of type
// "_apple-midi._udp" through the Avahi daemon (avahi-daemon) on the system D-Bus, resolves each
// (host, addresses, control port) and keeps the list of what is there now, as it comes, changes
// and goes.
//
// Threads: start() starts the connection to the daemon (AvahiConnection), one thread of its own
// ("mdns-browse") on which the Avahi client, its browser and resolvers and every callback live.
// sessions() may be called from any thread. onChange is called on the "mdns-browse" thread, with no
// lock of ours held, after each change of sessions(); it must not destroy the browser. The
// destructor stops that thread before anything is freed: once it returns, no callback runs
// (onChange is not called for the list it drops).
//
// Behaviour: each service the browser reports is resolved by a resolver that stays open, so a
// service published again on another port or address under the same name is seen with its new
// port and address (Avahi reports every change of its records), as is one removed and added
// again. A service seen over IPv4 is resolved to its IPv4 address, over IPv6 to its IPv6
// address. A resolver that fails is replaced after a few seconds while the service is still
// listed. One service seen on several interfaces or over IPv4 and IPv6 is one session, with
// every address found; one name published by two hosts is two sessions. Without a running
// daemon, or without a system bus, one warning is logged, sessions() is empty and the browser
// waits (avahi_connection.h); when the daemon stops, what it had found is forgotten until it is
// back.
//
// Our own sessions: a session published by this computer (its host is the daemon's own host
// name) under a name starting with `ourPrefix` is listed with `ours` set.

#include "core/mutex.h"
#include "netmidi/avahi_connection.h"
#include "netmidi/seen_session.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

struct AvahiAddress;
struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;
struct AvahiTimeout;

class MdnsBrowser {
 public:
  explicit MdnsBrowser(std::string ourPrefix = "Vantlow ");
  ~MdnsBrowser();
  MdnsBrowser(const MdnsBrowser&) = delete;
  MdnsBrowser& operator=(const MdnsBrowser&) = delete;

  // Set before start(); called on the "mdns-browse" thread whenever sessions() changes.
  std::function<void()> onChange;

  // Starts the "mdns-browse" thread, which connects and browses. False, with the reason logged,
  // when Avahi's poll cannot be made or started; calling it twice is a no-op returning true.
  bool start();

  // The resolved sessions seen now, by host then name (reading order). Services not resolved
  // yet, or whose resolution failed, are not listed.
  std::vector<SeenSession> sessions() const;

 private:
  // One service as the browser reports it: on one interface, over one IP protocol.
  struct Instance {
    MdnsBrowser* owner = nullptr;
    int interface = 0, protocol = 0;
    std::string name, type, domain;
    AvahiServiceResolver* resolver = nullptr;
    bool failed = false;  // its resolver failed and waits to be replaced
    bool reported = false;  // its failure was logged; not again until it is resolved
    // What its resolver found last; nothing before that and after a failure.
    struct Found {
      std::string host;
      std::optional<boost::asio::ip::address> address;
      uint16_t port = 0;
      uint64_t order = 0;  // when, among all resolutions: the newest port wins
    };
    std::optional<Found> found{};
  };
  using Key = std::tuple<int, int, std::string, std::string>;  // interface, protocol, name, domain

  // Avahi's callbacks (in the source) forward to the members below.
  friend struct MdnsBrowseCallbacks;

  void release();    // frees the browser and resolvers: the client is about to go
  void forgetAll();  // release(), and the list is emptied
  void clientState(AvahiClient* client, int state);
  void browse(AvahiClient* client);
  void serviceEvent(AvahiClient* client, int interface, int protocol, int event, const char* name, const char* type,
                    const char* domain);
  void resolve(AvahiClient* client, Instance& instance);
  void resolved(Instance& instance, const char* host, const AvahiAddress* address, uint16_t port);
  void failed(Instance& instance, int error);
  void retryFailed();
  void update();

  const std::string ourPrefix_;
  AvahiConnection avahi_;
  // The rest is confined to the "mdns-browse" thread once start() has run.
  AvahiServiceBrowser* browser_ = nullptr;
  AvahiTimeout* resolve_ = nullptr;  // replaces failed resolvers
  std::map<Key, std::unique_ptr<Instance>> instances_;  // resolvers point at their Instance
  std::string ourHost_;  // the daemon's host name, "linux-box.local"
  uint64_t resolutions_ = 0;

  mutable Mutex lock_;
  std::vector<SeenSession> sessions_ GUARDED_BY(lock_);
};
