#pragma once
// A network MIDI session seen on the network over mDNS/DNS-SD (service type "_apple-midi._udp"):
// what MdnsBrowser finds and what the pairing chooses from. Plus the rules for the host names
// peers publish ("Studio-Mac.local"), shared by the menu and the pairing. Pure functions, safe
// from any thread.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SeenSession {
  std::string name;  // the published service name, e.g. "Vantlow 1" or "Session 1"
  std::string host;  // the host its service record points to, e.g. "Studio-Mac.local"
  // The host's addresses as resolved, IPv4 first; an IPv6 link-local address carries the index
  // of the interface it was seen on as its scope id.
  std::vector<boost::asio::ip::address> addresses{};
  uint16_t port = 0;       // the session's control port (its data port is the one above)
  int interfaceIndex = 0;  // the interface it was last resolved on (if_nametoindex's numbering)
  bool ours = false;       // one of this program's own sessions, published by this computer
  bool operator==(const SeenSession&) const = default;
};

// The host as a person reads it: without a trailing "." and ".local" (in any case); hyphens and
// case as published ("Studio-Mac.local." -> "Studio-Mac").
std::string hostLabel(std::string_view host);

// Whether two host names are one host: ASCII case ignored, with or without ".local" and a
// trailing "." ("studio-mac" names "Studio-Mac.local."). Empty names never match.
bool sameHost(std::string_view a, std::string_view b);

// Text order with runs of digits compared as numbers ("Session 2" before "Session 10"), ASCII
// case ignored, ties broken by the bytes. For lists a person reads.
bool readingOrder(std::string_view a, std::string_view b);

// The menu's line of what is on the network, our own sessions left out: hosts in reading order,
// each as its label, then its session names in reading order:
//   "Seen on the network: Studio-Mac — Vantlow 1, Vantlow 2; Studio-PC — Session 1"
// and "Seen on the network: no other sessions" when nothing else is seen.
std::string seenLine(const std::vector<SeenSession>& sessions);
