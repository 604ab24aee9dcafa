#pragma once
// Who may connect to the network MIDI sessions: a list of address ranges (CIDR), IPv4 and
// IPv6. By default loopback and the subnets of this computer's interfaces that are up and not
// virtual (a container's bridge, a VM's tap, a VPN's tunnel); the settings add ranges.
//
// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is an IPv6 address here and lies in no IPv4
// range: Linux delivers UDP over IPv6 whose source anyone wrote that way, so it proves nothing
// about IPv4. The sockets keep IPv4 and IPv6 apart (net_midi.h).
//
// A link-local address (fe80::/10) names a computer only on one link: every interface has the
// same fe80::/64, and a peer's address there says nothing of which link it came over. So a
// link-local range holds on one interface (its scope, an interface index) and holds only
// addresses that came over it: the kernel gives a link-local source the index of the interface
// it arrived on as its scope id (sin6_scope_id; boost's address_v6::scope_id()), for a
// datagram and for a TCP connection alike. A range without a scope holds no address that
// carries one.
//
// Pure but for ownSubnets(), which reads the interfaces (interface_watcher.h).

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <span>
#include <string>
#include <vector>

struct AddressRange {
  boost::asio::ip::address base;  // with the host bits cleared, no scope id
  int prefix = 0;                 // bits that must match
  // For a link-local range: the index of the interface it holds on, and that interface's name
  // (for text()); 0 and "" for a range that is not tied to an interface.
  unsigned scope = 0;
  std::string scopeName = {};

  // The prefix matches and the address's scope id is the range's (0 for both when unscoped).
  bool contains(const boost::asio::ip::address& address) const;
  std::string text() const;  // "192.168.1.0/24", "fe80::/64%enp3s0"
  bool operator==(const AddressRange&) const = default;
};

// "10.0.0.0/8", "fd00::/8", or a lone address (a range of one). An IPv4-mapped base is read as
// the IPv4 address it carries ("::ffff:10.1.2.3" is 10.1.2.3/32). Nothing for anything else,
// including a prefix longer than the address.
std::optional<AddressRange> parseAddressRange(const std::string& text);

// The range of one address with its prefix (an interface's address and netmask); unscoped.
AddressRange subnetOf(const boost::asio::ip::address& address, int prefix);

// 127.0.0.0/8 and ::1/128: this computer, always allowed.
std::vector<AddressRange> loopbackRanges();

// One network interface as the kernel reports it.
struct IpInterface {
  std::string name;
  // The link's kind as the kernel names its driver ("bridge", "veth", "tun" for tun and tap,
  // "wireguard", "vlan", …); empty for a physical device.
  std::string kind;
  int index = 0;
  int master = 0;  // the index of the bridge or bond it is a port of; 0 for none
  bool up = false;
  bool loopback = false;
  std::vector<AddressRange> subnets;  // one per address, host bits cleared, unscoped as read
};

// A link that leads to containers, virtual machines or a VPN rather than to the network the
// computer sits on: named as container runtimes, hypervisors and VPNs name theirs ("docker*",
// "veth*", "tun*", "tap*", "wg*", "virbr*", "br-*"), or of a tunnel's or VPN's kind ("tun",
// "wireguard"), or a bridge none of whose ports is a physical device (a bridge that holds the
// Ethernet port, as on a VM host, carries the computer's own network). `all` is every
// interface, for the bridge's ports. Loopback is not virtual.
bool isVirtual(const IpInterface& interface, std::span<const IpInterface> all);

// A range as it holds on `interface`: a link-local subnet of the interface is scoped to it; any
// other range is returned as it is.
AddressRange onInterface(const AddressRange& subnet, const IpInterface& interface);

// The ranges to allow: loopback always; when `ownSubnets`, the subnets of every interface
// that is up and not virtual (a link-local one scoped to its interface); then `extra`. In that
// order, each range once. An unscoped range of `extra` that reaches into link-local space holds
// link-local addresses on the interfaces that are up and not virtual, whatever `ownSubnets`
// says: it is followed by its link-local part (itself, or fe80::/10 when it is wider) scoped
// to each of them, never on a container's, VM's or VPN's link.
std::vector<AddressRange> allowedRanges(std::span<const IpInterface> interfaces, bool ownSubnets,
                                        std::span<const AddressRange> extra);

// allowedRanges() of this computer's interfaces now, own subnets on, nothing extra (loopback
// alone when the interfaces cannot be read).
std::vector<AddressRange> ownSubnets();

// "127.0.0.0/8, ::1/128, 192.168.1.0/24".
std::string rangesText(std::span<const AddressRange> ranges);

class AllowedAddresses {
 public:
  explicit AllowedAddresses(std::vector<AddressRange> ranges) : ranges_(std::move(ranges)) {}
  bool operator()(const boost::asio::ip::address& address) const;
  const std::vector<AddressRange>& ranges() const { return ranges_; }

 private:
  std::vector<AddressRange> ranges_;
};
