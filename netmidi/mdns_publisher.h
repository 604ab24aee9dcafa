#pragma once
// Publishes the network MIDI sessions over mDNS/DNS-SD, so that peers list them by name: one
// service of type "_apple-midi._udp" per session, with the session's name and control port,
// through the Avahi daemon (avahi-daemon) on the system D-Bus. The page (web/) is published
// the same way, as "_https._tcp".
//
// Threads: start() starts the connection to the daemon (AvahiConnection), one thread of its own
// ("mdns") on which the Avahi client, its entry groups and every callback live. names() and
// published() may be called from any thread (the menu reads them). onChange is called on the
// "mdns" thread, with no lock of ours held; it must not destroy the publisher. The destructor
// stops that thread before anything is freed: once it returns, no callback runs.
//
// Behaviour: without a running daemon, or without a system bus, one warning is logged and the
// publisher waits (avahi_connection.h). The log lines name what is published: "the sessions" for
// services of kSessionType, the services' names for any other ("Web page: ...; "Vantlow on
// studio-pc" answers by address and is published when it starts."). Each time the daemon appears or
// comes back after a restart, every service is published again under its configured name, and one
// line naming them is logged once the daemon has confirmed them all. A name already taken, on this
// host or by another on the network, is replaced by Avahi's alternative ("Vantlow 1" becomes
// "Vantlow 1 #2"), logged and published again; names() then reports the new name. While a service
// goes by another name, the configured one is tried again, beside it, when a service of that name
// leaves the network and every reclaimEvery in any case (a host that vanished without a goodbye):
// once the daemon has confirmed it, the service is published under its own name again, the other is
// withdrawn, and that is logged.
//
// Bad input: a name Avahi refuses (empty, longer than 63 bytes) leaves that service
// unpublished, with the reason logged; the others are published. Nothing throws.

#include "core/mutex.h"
#include "netmidi/avahi_connection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiServiceBrowser;
struct AvahiTimeout;

struct MdnsService {
  std::string name;  // e.g. "Vantlow 1"
  uint16_t port = 0;  // the session's control port
};

class MdnsPublisher {
 public:
  static constexpr std::chrono::milliseconds kReclaimEvery{60000};
  // The DNS-SD type of network MIDI sessions.
  static constexpr const char* kSessionType = "_apple-midi._udp";

  // `type`: the DNS-SD service type; `who` opens each log line.
  explicit MdnsPublisher(std::vector<MdnsService> services, std::chrono::milliseconds reclaimEvery = kReclaimEvery,
                         std::string type = kSessionType, std::string who = "Network MIDI");
  ~MdnsPublisher();
  MdnsPublisher(const MdnsPublisher&) = delete;
  MdnsPublisher& operator=(const MdnsPublisher&) = delete;

  // Set before start(); called on the "mdns" thread whenever names() or published() change.
  std::function<void()> onChange;

  // Starts the "mdns" thread, which connects and publishes. False, with the reason logged,
  // when Avahi's poll cannot be made or started; calling it twice is a no-op returning true.
  bool start();

  // The name each service is published under now, in the order given to the constructor.
  std::vector<std::string> names() const;
  // True while the daemon has confirmed every service it accepted (their entry groups are
  // established); false before the first confirmation and while the daemon is away.
  bool published() const;

 private:
  // One entry group per service, so that a collision names the service it hit.
  struct Entry {
    MdnsPublisher* owner = nullptr;
    MdnsService service;
    std::string name;  // current name, mirrored into names_
    AvahiEntryGroup* group = nullptr;
    bool committed = false;  // added to its group and handed to the daemon
    bool established = false;
    bool failed = false;  // Avahi refused it; not tried again until the next connection
    // While renamed: the group that tries the configured name beside the published one. The
    // two swap when that succeeds, so no group is freed inside a callback.
    AvahiEntryGroup* reclaim = nullptr;
    bool reclaiming = false;  // the configured name is handed to the daemon in `reclaim`
  };

  // Avahi's callbacks (in the source) forward to the members below.
  friend struct MdnsCallbacks;

  void closed();
  void clientState(AvahiClient* client, int state);
  void groupState(AvahiEntryGroup* group, int state, Entry& entry);
  void publishAll(AvahiClient* client);
  void publish(AvahiClient* client, Entry& entry);
  void rename(Entry& entry);
  void reclaimName(Entry& entry);
  void reclaimState(AvahiEntryGroup* group, int state, Entry& entry);
  void serviceLeft(const std::string& name);
  void scheduleReclaim();
  void withdrawAll();
  void update();

  AvahiConnection avahi_;
  // The rest is confined to the "mdns" thread once start() has run.
  AvahiTimeout* reclaimTimer_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;  // services of our type leaving, for reclaimName()
  std::chrono::milliseconds reclaimEvery_;
  std::string type_;
  std::string who_;
  std::vector<Entry> entries_;  // never resized after construction: groups point into it
  bool announced_ = false;  // the current set of names was logged as published

  mutable Mutex lock_;
  std::vector<std::string> names_ GUARDED_BY(lock_);
  bool published_ GUARDED_BY(lock_) = false;
};
