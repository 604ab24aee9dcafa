#pragma once
// Who may connect to the network MIDI sessions now, as NetMidi keeps it: loopback, the ranges
// built from this computer's interfaces and the settings (address_ranges.h), and the addresses
// the invited hosts resolved to. A link-local address is allowed only over the link whose range
// holds it: the address checked carries the scope id the kernel gave it (the index of the
// interface it came over; a UDP source's, or a TCP peer's endpoint's), and a resolved invited
// address is compared with its scope too. The ranges follow the interfaces: they are read at start and
// again whenever a link or an address comes, goes, or goes up or down (interface_watcher.h).
// Where the kernel refuses that watch, they are read again when an address is refused, at most
// every kRereadEvery. One line naming what is allowed is logged at start and on every change.
//
// Threads: construct and start() on any thread before `io` runs; from then on everything on
// the thread that runs `io` ("netmidi"), and destroyed once it has stopped. The check
// (operator()) allocates nothing.

#include "core/config.h"
#include "netmidi/address_ranges.h"
#include "netmidi/interface_watcher.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class AccessList {
 public:
  using Clock = std::chrono::steady_clock;
  using Address = boost::asio::ip::address;
  static constexpr auto kRereadEvery = std::chrono::seconds(5);

  // `fixed`: ranges used as given, loopback added, in place of the interfaces and the
  // settings' ranges (for tests and benchmarks). A bad `allow` entry is logged, naming the
  // key, and left out.
  // `who` opens each log line ("Network MIDI", "Web page").
  AccessList(const NetworkMidiSettings& settings, std::optional<AllowedAddresses> fixed,
             std::string who = "Network MIDI");
  AccessList(const AccessList&) = delete;
  AccessList& operator=(const AccessList&) = delete;

  // Reads the interfaces, logs what is allowed, and watches the interfaces on `io`.
  void start(boost::asio::io_context& io);

  // `address` as the socket gave it, its scope id kept.
  bool operator()(const Address& address) const;

  // An address was refused. Without the watch, reads the interfaces again (at most every
  // kRereadEvery); true when what is allowed changed.
  bool refused(Clock::time_point now);

  // The address invitation `key` (session, entry of the settings' invite list, or kPaired for
  // the session's paired partner) resolved to now; nothing when it resolves to none.
  static constexpr size_t kPaired = SIZE_MAX;
  void setInvited(std::pair<int, size_t> key, std::optional<Address> address);

  // New settings (allow, ownSubnets) in force now; the change is logged.
  void setSettings(const NetworkMidiSettings& settings);

  // Everything allowed now: the ranges, then each invited address as a range of one.
  std::vector<AddressRange> ranges() const;

 private:
  void read();
  void logChange();
  void readAllow(const NetworkMidiSettings& settings);

  std::string who_;
  bool ownSubnets_ = true;
  std::vector<AddressRange> extra_;   // the settings' `allow`
  std::optional<AllowedAddresses> fixed_;
  std::vector<AddressRange> ranges_;  // loopback included
  std::vector<std::string> leftOut_;  // virtual interfaces whose subnets are not allowed
  std::map<std::pair<int, size_t>, Address> invited_;
  std::unique_ptr<InterfaceWatcher> watcher_;
  Clock::time_point nextRead_{};
  bool readFailed_ = false;  // the failure to read the interfaces is logged once per run of them
  std::string logged_;       // the last line logged
};
