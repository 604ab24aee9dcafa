#pragma once
// The interface between the desk session and the wire, and the host's Ethernet interfaces.
// Implemented by BPFTransport (raw Ethernet) and the self-test's in-memory LoopTransport.

#include "desk/bpf_error.h"
#include "desk/digi_frame.h"

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct NetInterface {
  std::string name;
  Mac mac{};
  // It carries this computer's network: it holds an IPv4 address or an IPv6 address other
  // than a link-local one, or a default route leaves through it.
  bool carriesNetwork = false;
  bool operator==(const NetInterface&) const = default;
};

// Ethernet interfaces in the order the system lists them: link-level entries with a 6-byte,
// not all-zero address whose name begins with "en" or "eth"; with `activeOnly`, only those
// both up and running. One entry per name (the first wins). Empty when the table cannot be
// read.
std::vector<NetInterface> ethernetInterfaces(bool activeOnly);

// The interfaces a default route leaves through, from the kernel's route tables as
// /proc/net/route (IPv4: a heading, then "Iface Destination Gateway Flags RefCnt Use Metric
// Mask …" in hex) and /proc/net/ipv6_route (no heading: "destination prefix source prefix
// next-hop metric refcount use flags device", addresses as 32 hex digits) give them. Each name
// once; lines that are not so are skipped.
std::vector<std::string> defaultRouteInterfaces(std::string_view ipv4Routes, std::string_view ipv6Routes);

class FrameTransport {
 public:
  virtual ~FrameTransport() = default;

  // Called once for each received frame that decodes, with the interface it arrived on. Set
  // before start(); the implementation says on which thread it is called.
  std::function<void(const DigiFrameView&, const std::string& iface)> onFrame;

  // Transmits one encoded frame on the named interface. Any thread. Failures are logged.
  virtual void send(std::span<const uint8_t> bytes, const std::string& iface) = 0;

  // The MAC of the named interface as the transport knows it.
  virtual std::optional<Mac> mac(const std::string& iface) = 0;

  // Begins receiving.
  virtual std::expected<void, BPFError> start() = 0;
};
