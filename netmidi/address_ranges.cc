#include "netmidi/address_ranges.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>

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

ip::address maskedAddress(const ip::address& a, int prefix) {
  if (a.is_v4()) return ip::address_v4(masked(a.to_v4().to_bytes(), prefix));
  return ip::address_v6(masked(a.to_v6().to_bytes(), prefix));
}

int prefixOf(const sockaddr* mask) {
  int bits = 0;
  const unsigned char* at = nullptr;
  size_t size = 0;
  if (mask->sa_family == AF_INET) {
    at = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    size = 4;
  } else {
    at = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    size = 16;
  }
  for (size_t i = 0; i < size; ++i) bits += __builtin_popcount(at[i]);
  return bits;
}

std::optional<ip::address> addressOf(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    ip::address_v4::bytes_type b;
    std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    return ip::address_v4(b);
  }
  if (sa->sa_family == AF_INET6) {
    ip::address_v6::bytes_type b;
    std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    return ip::address_v6(b);
  }
  return std::nullopt;
}

}  // namespace

ip::address unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

bool AddressRange::contains(const ip::address& address) const {
  const ip::address a = unmapped(address);
  if (a.is_v4() != base.is_v4()) return false;
  return maskedAddress(a, prefix) == base;
}

std::string AddressRange::text() const { return base.to_string() + "/" + std::to_string(prefix); }

std::optional<AddressRange> parseAddressRange(const std::string& text) {
  const auto slash = text.find('/');
  boost::system::error_code ec;
  ip::address base = ip::make_address(text.substr(0, slash), ec);
  if (ec) return std::nullopt;
  base = unmapped(base);
  const int most = base.is_v4() ? 32 : 128;
  int prefix = most;
  if (slash != std::string::npos) {
    const std::string digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    prefix = std::stoi(digits);
    if (prefix > most) return std::nullopt;
  }
  return AddressRange{maskedAddress(base, prefix), prefix};
}

std::vector<AddressRange> ownSubnets() {
  std::vector<AddressRange> out = {{ip::make_address("127.0.0.0"), 8}, {ip::make_address("::1"), 128}};
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return out;
  for (ifaddrs* i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || !i->ifa_netmask || !(i->ifa_flags & IFF_UP)) continue;
    auto a = addressOf(i->ifa_addr);
    if (!a) continue;
    const int prefix = prefixOf(i->ifa_netmask);
    AddressRange r{maskedAddress(*a, prefix), prefix};
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  }
  ::freeifaddrs(all);
  return out;
}

bool AllowedAddresses::operator()(const ip::address& address) const {
  for (const auto& r : ranges_)
    if (r.contains(address)) return true;
  return false;
}
