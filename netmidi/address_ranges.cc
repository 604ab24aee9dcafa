/*
 * Builds and compares address ranges that share one normal form: the base has its host bits
 * cleared and carries no scope id. That lets contains() work with one mask and one comparison, and
 * lets duplicates be found with plain equality. Interface subnets and the settings' entries meet
 * in allowedRanges(), which puts them after loopback and ties link-local ranges to the interfaces
 * they may be used on. isVirtual() decides there which interfaces count.
 */
#include "netmidi/address_ranges.h"

#include "netmidi/interface_watcher.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace ip = boost::asio::ip;

namespace {

template <size_t N>
std::array<unsigned char, N> masked(std::array<unsigned char, N> bytes, int prefix) {
  for (size_t i = 0; i < N; ++i) {
    const int bits = std::clamp(prefix - int(i) * 8, 0, 8);
    bytes[i] &= uint8_t(0xFF00 >> bits);
  }
  return bytes;
}

// Rebuilding an IPv6 address from its bytes drops the scope id, so the result can be compared with
// a range's base; contains() has to check the scope separately.
ip::address maskedAddress(const ip::address& a, int prefix) {
  if (a.is_v4()) return ip::address_v4(masked(a.to_v4().to_bytes(), prefix));
  return ip::address_v6(masked(a.to_v6().to_bytes(), prefix));
}

// Names container runtimes, hypervisors and VPNs give the links they make.
constexpr std::array<std::string_view, 7> kVirtualPrefixes = {"docker", "veth", "tun", "tap", "wg", "virbr", "br-"};
// Kinds of link that carry a tunnel or a VPN.
constexpr std::array<std::string_view, 2> kVirtualKinds = {"tun", "wireguard"};
// Kinds of link that sit on the wire: a physical device (no kind) and what is built straight on
// one. A bridge with such a port carries the computer's own network.
constexpr std::array<std::string_view, 3> kWireKinds = {"", "bond", "vlan"};

template <size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Only the start of the name counts: "br-lan" matches, while "br0" does not and is judged by its
// ports in isVirtual().
bool namedVirtual(const std::string& name) {
  return std::any_of(kVirtualPrefixes.begin(), kVirtualPrefixes.end(),
                     [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// Equality includes the scope, so fe80::/64 on two interfaces stays as two ranges.
void addOnce(std::vector<AddressRange>& out, const AddressRange& r) {
  if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
}

// fe80::/10.
AddressRange linkLocal() { return {ip::address_v6(ip::address_v6::bytes_type{0xfe, 0x80}), 10}; }

bool insideLinkLocal(const AddressRange& r) {
  // The prefix test is needed besides the base: fe80::/9 also has the base fe80::, but reaches up
  // to feff: and so beyond link-local space.
  return r.base.is_v6() && r.prefix >= 10 && maskedAddress(r.base, 10) == linkLocal().base;
}

// Whether any address of `r` is link-local: it lies in fe80::/10, or holds all of it.
bool overlapsLinkLocal(const AddressRange& r) {
  return insideLinkLocal(r) || (r.base.is_v6() && r.prefix < 10 && maskedAddress(linkLocal().base, r.prefix) == r.base);
}

AddressRange scopedTo(AddressRange r, const IpInterface& interface) {
  r.scope = unsigned(interface.index);
  r.scopeName = interface.name;
  return r;
}

}  // namespace

bool AddressRange::contains(const ip::address& address) const {
  if (address.is_v4() != base.is_v4()) return false;
  if ((address.is_v6() ? address.to_v6().scope_id() : 0) != scope) return false;
  // The families are equal by now, so the prefix fits the address's length.
  return maskedAddress(address, prefix) == base;
}

std::string AddressRange::text() const {
  std::string out = base.to_string() + "/" + std::to_string(prefix);
  if (scope != 0) out += "%" + (scopeName.empty() ? std::to_string(scope) : scopeName);
  return out;
}

std::optional<AddressRange> parseAddressRange(const std::string& text) {
  const auto slash = text.find('/');
  boost::system::error_code ec;
  ip::address base = ip::make_address(text.substr(0, slash), ec);
  if (ec) return std::nullopt;
  // A user who writes the mapped form means the IPv4 address.
  if (base.is_v6() && base.to_v6().is_v4_mapped()) base = ip::make_address_v4(ip::v4_mapped, base.to_v6());
  const int most = base.is_v4() ? 32 : 128;
  int prefix = most;
  if (slash != std::string::npos) {
    const std::string digits = text.substr(slash + 1);
    // Digits only, and three at most, so std::stoi can neither throw nor accept a sign or a space.
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    prefix = std::stoi(digits);
    if (prefix > most) return std::nullopt;
  }
  return AddressRange{maskedAddress(base, prefix), prefix};
}

AddressRange subnetOf(const ip::address& address, int prefix) {
  const int most = address.is_v4() ? 32 : 128;
  // Out-of-range prefixes are clamped here, where parseAddressRange() refuses them: 40 on an IPv4
  // address becomes 32.
  prefix = std::clamp(prefix, 0, most);
  return {maskedAddress(address, prefix), prefix};
}

AddressRange onInterface(const AddressRange& subnet, const IpInterface& interface) {
  return insideLinkLocal(subnet) ? scopedTo(subnet, interface) : subnet;
}

std::vector<AddressRange> loopbackRanges() {
  return {{ip::make_address("127.0.0.0"), 8}, {ip::make_address("::1"), 128}};
}

bool isVirtual(const IpInterface& interface, std::span<const IpInterface> all) {
  if (interface.loopback) return false;
  if (namedVirtual(interface.name) || among(kVirtualKinds, interface.kind)) return true;
  if (interface.kind != "bridge") return false;
  // One wire port is enough to make the bridge real: br0 holding enp3s0 (no kind) is not virtual,
  // br0 holding only a "tun" port is. A bridge without ports is virtual, since none_of is true for
  // an empty set.
  return std::none_of(all.begin(), all.end(), [&](const IpInterface& port) {
    return port.master == interface.index && !port.loopback && among(kWireKinds, port.kind) && !namedVirtual(port.name);
  });
}

std::vector<AddressRange> allowedRanges(std::span<const IpInterface> interfaces, bool ownSubnets,
                                        std::span<const AddressRange> extra) {
  const auto own = [&](const IpInterface& i) { return i.up && !isVirtual(i, interfaces); };
  std::vector<AddressRange> out = loopbackRanges();
  if (ownSubnets)
    for (const auto& i : interfaces)
      if (own(i))
        for (const auto& r : i.subnets) addOnce(out, onInterface(r, i));
  for (const auto& r : extra) {
    // Ranges that already have a scope, or do not touch link-local space, need no interface and go
    // in as they are.
    if (r.scope != 0 || !overlapsLinkLocal(r)) {
      addOnce(out, r);
      continue;
    }
    // Unscoped, it holds what it holds beyond link-local space.
    if (!insideLinkLocal(r)) addOnce(out, r);
    // For ::/0 with eth0 up, the list gets ::/0 and then fe80::/10%eth0, because the unscoped
    // range refuses addresses with a scope id. For fe80::/64 only fe80::/64%eth0 is added, and
    // nothing when no interface qualifies. Loopback needs its own test because isVirtual() is
    // false for it.
    const AddressRange linkLocalPart = insideLinkLocal(r) ? r : linkLocal();
    for (const auto& i : interfaces)
      if (own(i) && !i.loopback) addOnce(out, scopedTo(linkLocalPart, i));
  }
  return out;
}

std::vector<AddressRange> ownSubnets() {
  auto interfaces = readInterfaces();
  if (!interfaces) return loopbackRanges();
  return allowedRanges(*interfaces, true, {});
}

std::string rangesText(std::span<const AddressRange> ranges) {
  std::string out;
  for (const auto& r : ranges) out += (out.empty() ? "" : ", ") + r.text();
  return out;
}

bool AllowedAddresses::operator()(const ip::address& address) const {
  // An empty list allows nothing, not even loopback, which AccessList::start() adds for itself.
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const AddressRange& r) { return r.contains(address); });
}
