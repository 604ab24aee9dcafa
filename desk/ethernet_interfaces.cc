#include "desk/frame_transport.h"

#include <net/if.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

namespace {

// The interfaces that hold an address other computers can route to: any IPv4 address, or an
// IPv6 address outside fe80::/10.
std::vector<std::string> routableAddressHolders(const ifaddrs* list) {
  std::vector<std::string> names;
  for (const ifaddrs* e = list; e; e = e->ifa_next) {
    if (!e->ifa_addr || !e->ifa_name) continue;
    bool routable = e->ifa_addr->sa_family == AF_INET;
    if (e->ifa_addr->sa_family == AF_INET6) {
      const auto* a = &reinterpret_cast<const sockaddr_in6*>(e->ifa_addr)->sin6_addr;
      routable = !IN6_IS_ADDR_LINKLOCAL(a);
    }
    if (routable) names.emplace_back(e->ifa_name);
  }
  return names;
}

std::string fileText(const char* path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

std::vector<std::string> defaultRouteInterfaces(std::string_view ipv4Routes, std::string_view ipv6Routes) {
  std::vector<std::string> names;
  auto add = [&](const std::string& name) {
    if (!name.empty() && std::ranges::find(names, name) == names.end()) names.push_back(name);
  };
  std::istringstream v4{std::string(ipv4Routes)};
  std::string line;
  std::getline(v4, line);  // the heading
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refs, use, metric, mask;
    if ((fields >> iface >> destination >> gateway >> flags >> refs >> use >> metric >> mask) &&
        destination == "00000000" && mask == "00000000")
      add(iface);
  }
  std::istringstream v6{std::string(ipv6Routes)};
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string destination, prefix, source, sourcePrefix, nextHop, metric, refs, use, flags, iface;
    if ((fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >> refs >> use >> flags >>
         iface) &&
        prefix == "00" && destination == std::string(32, '0'))
      add(iface);
  }
  return names;
}

std::vector<NetInterface> ethernetInterfaces(bool activeOnly) {
  std::vector<NetInterface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0 || !list) return out;
  std::vector<std::string> network = routableAddressHolders(list);
  for (auto& name : defaultRouteInterfaces(fileText("/proc/net/route"), fileText("/proc/net/ipv6_route")))
    network.push_back(std::move(name));
  for (ifaddrs* e = list; e; e = e->ifa_next) {
    if (!e->ifa_addr || e->ifa_addr->sa_family != AF_PACKET || !e->ifa_name) continue;
    std::string_view name = e->ifa_name;
    if (!name.starts_with("en") && !name.starts_with("eth")) continue;
    if (activeOnly && (e->ifa_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(e->ifa_addr);
    if (ll->sll_hatype != ARPHRD_ETHER || ll->sll_halen != 6) continue;
    NetInterface iface{std::string(name), {}};
    std::copy_n(ll->sll_addr, 6, iface.mac.begin());
    if (std::all_of(iface.mac.begin(), iface.mac.end(), [](uint8_t b) { return b == 0; })) continue;
    if (std::any_of(out.begin(), out.end(), [&](const NetInterface& n) { return n.name == name; }))
      continue;
    iface.carriesNetwork = std::ranges::find(network, iface.name) != network.end();
    out.push_back(std::move(iface));
  }
  freeifaddrs(list);
  return out;
}
