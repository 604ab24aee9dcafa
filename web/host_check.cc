#include "web/host_check.h"

#include "core/ascii.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace ip = boost::asio::ip;

std::vector<std::string> ownHostNames() {
  std::array<char, 256> name{};
  std::vector<std::string> names{"localhost"};
  if (::gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0') {
    std::string host = asciiLower(name.data());
    names.push_back(host);
    if (!host.ends_with(".local")) names.push_back(host + ".local");
  }
  return names;
}

std::vector<ip::address> ownAddresses() {
  std::vector<ip::address> out{ip::address_v4::loopback(), ip::address_v6::loopback()};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      sockaddr_in in{};
      std::memcpy(&in, a->ifa_addr, sizeof in);
      out.emplace_back(ip::address_v4(ntohl(in.sin_addr.s_addr)));
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, a->ifa_addr, sizeof in6);
      ip::address_v6::bytes_type bytes{};
      std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, bytes.size());
      out.emplace_back(ip::address_v6(bytes, in6.sin6_scope_id));
    }
  }
  ::freeifaddrs(list);
  return out;
}

namespace {

// The host part of a Host header, without the port and the brackets; empty when malformed.
std::string_view hostPart(std::string_view host, bool& bracketed) {
  bracketed = host.starts_with('[');
  std::string_view rest;
  if (bracketed) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return {};
    rest = host.substr(close + 1);
    host = host.substr(1, close - 1);
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    rest = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (!rest.empty()) {
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return {};
    if (rest.substr(1).find_first_not_of("0123456789") != std::string_view::npos) return {};
  }
  return host;
}

}  // namespace

bool hostIsOwn(std::string_view header, const std::vector<std::string>& names,
               const std::vector<ip::address>& addresses) {
  bool bracketed = false;
  std::string_view host = hostPart(header, bracketed);
  if (host.empty()) return false;
  boost::system::error_code ec;
  const auto literal = ip::make_address(std::string(host), ec);
  if (bracketed && (ec || !literal.is_v6())) return false;
  if (!ec) {
    return std::ranges::any_of(addresses, [&](const ip::address& a) {
      // A scope id in the header (fe80::1%eth0) is not something browsers send; compare the
      // address alone.
      if (a.is_v6() && literal.is_v6()) return a.to_v6().to_bytes() == literal.to_v6().to_bytes();
      return a == literal;
    });
  }
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::string lower = asciiLower(host);
  return std::ranges::find(names, lower) != names.end();
}
