#pragma once
// Who may connect to the network MIDI sessions: a list of address ranges (CIDR), IPv4 and
// IPv6. By default the subnets of this computer's own interfaces and loopback; the settings
// add ranges. An IPv4 address seen as IPv4-mapped IPv6 (a dual-stack socket's view) counts as
// the IPv4 address.
//
// Pure but for ownSubnets(), which reads the interfaces (getifaddrs).

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <vector>

struct AddressRange {
  boost::asio::ip::address base;  // with the host bits cleared
  int prefix = 0;                 // bits that must match

  bool contains(const boost::asio::ip::address& address) const;
  std::string text() const;  // "192.168.1.0/24"
  bool operator==(const AddressRange&) const = default;
};

// "10.0.0.0/8", "fd00::/8", or a lone address (a range of one). Nothing for anything else,
// including a prefix longer than the address.
std::optional<AddressRange> parseAddressRange(const std::string& text);

// The subnets of this computer's interfaces that are up, loopback included.
std::vector<AddressRange> ownSubnets();

// The address as IPv4 when it is IPv4-mapped IPv6, else unchanged.
boost::asio::ip::address unmapped(const boost::asio::ip::address& address);

class AllowedAddresses {
 public:
  explicit AllowedAddresses(std::vector<AddressRange> ranges) : ranges_(std::move(ranges)) {}
  bool operator()(const boost::asio::ip::address& address) const;
  const std::vector<AddressRange>& ranges() const { return ranges_; }

 private:
  std::vector<AddressRange> ranges_;
};
