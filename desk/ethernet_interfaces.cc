#include "desk/frame_transport.h"

#include <net/if.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <string_view>

std::vector<NetInterface> ethernetInterfaces(bool activeOnly) {
  std::vector<NetInterface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0 || !list) return out;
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
    out.push_back(std::move(iface));
  }
  freeifaddrs(list);
  return out;
}
