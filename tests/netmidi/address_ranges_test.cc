#include "netmidi/address_ranges.h"

#include <gtest/gtest.h>

namespace {

namespace ip = boost::asio::ip;

struct RangeCase {
  const char* text;
  const char* canonical;  // nullptr: refused
};
const RangeCase kRanges[] = {
    {"192.168.1.0/24", "192.168.1.0/24"},
    {"192.168.1.77/24", "192.168.1.0/24"},  // host bits cleared
    {"10.0.0.0/8", "10.0.0.0/8"},
    {"172.16.0.0/12", "172.16.0.0/12"},
    {"192.168.1.20", "192.168.1.20/32"},
    {"0.0.0.0/0", "0.0.0.0/0"},
    {"fd00::/8", "fd00::/8"},
    {"fe80::1:2/64", "fe80::/64"},
    {"::ffff:10.1.2.3/32", "10.1.2.3/32"},
    {"192.168.1.0/33", nullptr},
    {"fd00::/129", nullptr},
    {"192.168.1.0/", nullptr},
    {"192.168.1.0/x", nullptr},
    {"192.168.1.0/-1", nullptr},
    {"studio.local/24", nullptr},
    {"", nullptr},
};

TEST(AddressRange, ParsesCidrAndRefusesTheRest) {
  for (const auto& c : kRanges) {
    SCOPED_TRACE(c.text);
    auto r = parseAddressRange(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), c.canonical);
  }
}

struct MatchCase {
  const char* range;
  const char* address;
  bool inside;
};
const MatchCase kMatches[] = {
    {"192.168.1.0/24", "192.168.1.200", true},
    {"192.168.1.0/24", "192.168.2.1", false},
    {"172.16.0.0/12", "172.31.255.255", true},
    {"172.16.0.0/12", "172.32.0.0", false},
    // Anyone can write an IPv6 source this way: it is IPv6, and in no IPv4 range.
    {"192.168.1.0/24", "::ffff:192.168.1.9", false},
    {"127.0.0.0/8", "::ffff:127.0.0.1", false},
    {"192.168.1.0/24", "::1", false},
    {"fe80::/64", "fe80::abcd:1", true},
    // What the kernel gives a link-local source: the index of the interface it came over.
    {"fe80::/64", "fe80::abcd:1%3", false},
    {"::/0", "fe80::abcd:1%3", false},
    {"::/0", "2001:db8::1", true},
    {"fe80::/64", "fe80:0:0:1::1", false},
    {"0.0.0.0/0", "8.8.8.8", true},
    {"0.0.0.0/0", "2001:db8::1", false},
    {"10.1.2.3", "10.1.2.3", true},
    {"10.1.2.3", "10.1.2.4", false},
};

TEST(AddressRange, MatchesByPrefix) {
  for (const auto& c : kMatches) {
    SCOPED_TRACE(std::string(c.range) + " " + c.address);
    EXPECT_EQ(parseAddressRange(c.range)->contains(ip::make_address(c.address)), c.inside);
  }
}

TEST(AddressRange, OwnSubnetsHoldLoopbackButNotItsMappedForm) {
  AllowedAddresses allowed(ownSubnets());
  EXPECT_TRUE(allowed(ip::make_address("127.0.0.1")));
  EXPECT_TRUE(allowed(ip::make_address("::1")));
  EXPECT_FALSE(allowed(ip::make_address("::ffff:127.0.0.1")));
  EXPECT_FALSE(allowed(ip::make_address("203.0.113.7")));  // a documentation range, never ours
}

IpInterface link(const char* name, const char* kind, int index = 0, int master = 0) {
  IpInterface i;
  i.name = name;
  i.kind = kind;
  i.index = index;
  i.master = master;
  i.up = true;
  return i;
}

struct KindCase {
  const char* name;
  const char* kind;
  bool isVirtual;
};
const KindCase kKinds[] = {
    {"eth0", "", false},
    {"enp3s0", "", false},
    {"wlp2s0", "", false},
    {"bond0", "bond", false},
    {"eth0.20", "vlan", false},
    // Inside a container or systemd-nspawn the way out is a veth not named like one.
    {"eth0", "veth", false},
    {"host0", "veth", false},
    {"docker0", "bridge", true},
    {"br-3f2a9c1d7e6b", "bridge", true},
    {"virbr0", "bridge", true},
    {"veth5c1e2ab", "veth", true},
    {"tun0", "tun", true},
    {"tap0", "tun", true},
    {"tailscale0", "tun", true},  // by kind, whatever its name
    {"wg0", "wireguard", true},
    {"mullvad", "wireguard", true},
    {"lxdbr0", "bridge", true},   // a bridge without an Ethernet port
};

TEST(InterfaceKind, VirtualByNameOrKind) {
  for (const auto& c : kKinds) {
    SCOPED_TRACE(std::string(c.name) + " (" + c.kind + ")");
    const IpInterface i = link(c.name, c.kind);
    EXPECT_EQ(isVirtual(i, std::span(&i, 1)), c.isVirtual);
  }
}

struct BridgeCase {
  const char* what;
  std::vector<IpInterface> ports;  // of bridge index 1
  bool isVirtual;
};

TEST(InterfaceKind, ABridgeCarryingTheEthernetPortIsTheComputersNetwork) {
  const BridgeCase cases[] = {
      {"no ports", {}, true},
      {"containers' veths", {link("veth1a", "veth", 2, 1), link("veth2b", "veth", 3, 1)}, true},
      {"VMs' taps", {link("vnet0", "tun", 2, 1)}, true},
      {"the Ethernet port and a VM", {link("vnet0", "tun", 2, 1), link("enp3s0", "", 3, 1)}, false},
      {"a bond", {link("bond0", "bond", 2, 1)}, false},
      {"the Ethernet port of another bridge", {link("enp3s0", "", 2, 7)}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<IpInterface> all = c.ports;
    all.push_back(link("br0", "bridge", 1));
    EXPECT_EQ(isVirtual(all.back(), all), c.isVirtual);
  }
}

TEST(InterfaceKind, LoopbackIsNeverVirtual) {
  IpInterface lo = link("lo", "");
  lo.loopback = true;
  EXPECT_FALSE(isVirtual(lo, std::span(&lo, 1)));
}

AddressRange range(const char* text) { return *parseAddressRange(text); }

IpInterface withSubnets(IpInterface i, std::initializer_list<const char*> subnets, bool up = true) {
  for (const char* s : subnets) i.subnets.push_back(range(s));
  i.up = up;
  return i;
}

struct AllowedCase {
  const char* what;
  std::vector<IpInterface> interfaces;
  bool ownSubnets;
  std::vector<const char*> extra;
  std::vector<const char*> want;
};

TEST(AllowedRanges, LoopbackThenOwnSubnetsThenTheSettings) {
  IpInterface lo = withSubnets(link("lo", ""), {"127.0.0.0/8", "::1/128"});
  lo.loopback = true;
  const IpInterface lan = withSubnets(link("enp3s0", "", 2), {"192.168.1.0/24", "fe80::/64"});
  const IpInterface docker = withSubnets(link("docker0", "bridge", 3), {"172.17.0.0/16", "fe80::/64"});
  const IpInterface vpn = withSubnets(link("wg0", "wireguard", 4), {"10.6.0.0/24"});
  const IpInterface wifiDown = withSubnets(link("wlp2s0", "", 5), {"10.0.0.0/24"}, false);
  const AllowedCase cases[] = {
      {"nothing up", {}, true, {}, {"127.0.0.0/8", "::1/128"}},
      {"the LAN", {lo, lan}, true, {}, {"127.0.0.0/8", "::1/128", "192.168.1.0/24", "fe80::/64%enp3s0"}},
      {"containers and VPN left out",
       {lo, lan, docker, vpn},
       true,
       {},
       {"127.0.0.0/8", "::1/128", "192.168.1.0/24", "fe80::/64%enp3s0"}},
      {"an interface that is down",
       {lan, wifiDown},
       true,
       {},
       {"127.0.0.0/8", "::1/128", "192.168.1.0/24", "fe80::/64%enp3s0"}},
      {"the settings' ranges after, each once",
       {lan},
       true,
       {"10.20.0.0/16", "192.168.1.0/24"},
       {"127.0.0.0/8", "::1/128", "192.168.1.0/24", "fe80::/64%enp3s0", "10.20.0.0/16"}},
      {"own subnets off", {lo, lan, docker}, false, {"10.20.0.0/16"}, {"127.0.0.0/8", "::1/128", "10.20.0.0/16"}},
      {"own subnets off, a VPN allowed by hand",
       {lan, vpn},
       false,
       {"10.6.0.0/24"},
       {"127.0.0.0/8", "::1/128", "10.6.0.0/24"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AddressRange> extra;
    for (const char* e : c.extra) extra.push_back(range(e));
    std::vector<std::string> got;
    for (const auto& r : allowedRanges(c.interfaces, c.ownSubnets, extra)) got.push_back(r.text());
    EXPECT_EQ(got, std::vector<std::string>(c.want.begin(), c.want.end()));
  }
}

// Every interface has the same fe80::/64: a link-local peer is allowed only over a link whose
// range holds it, whichever range that is.
struct LinkLocalCase {
  const char* what;
  bool ownSubnets;
  std::vector<const char*> allow;
  const char* address;
  unsigned scope;  // the interface it came over, as the kernel gives it
  bool allowed;
};

TEST(AllowedRanges, ALinkLocalAddressIsAllowedOnlyOverTheLinkThatOwnsTheRange) {
  IpInterface lo = withSubnets(link("lo", "", 1), {"127.0.0.0/8", "::1/128"});
  lo.loopback = true;
  const std::vector<IpInterface> interfaces = {
      lo,
      withSubnets(link("enp3s0", "", 2), {"192.168.1.0/24", "2001:db8:1::/64", "fe80::/64"}),
      withSubnets(link("docker0", "bridge", 3), {"172.17.0.0/16", "fe80::/64"}),
      withSubnets(link("veth5c1e2ab", "veth", 4, 3), {"fe80::/64"}),
      withSubnets(link("tap0", "tun", 5), {"fe80::/64"}),
      withSubnets(link("wlp2s0", "", 6), {"fe80::/64"}),
      withSubnets(link("wlp3s0", "", 7), {"fe80::/64"}, false),
  };
  const LinkLocalCase cases[] = {
      {"on the LAN's link", true, {}, "fe80::a1:2", 2, true},
      {"on a second physical link", true, {}, "fe80::a1:2", 6, true},
      {"on docker0", true, {}, "fe80::a1:2", 3, false},
      {"on a container's veth", true, {}, "fe80::a1:2", 4, false},
      {"on a VM's tap", true, {}, "fe80::a1:2", 5, false},
      {"on a link that is down", true, {}, "fe80::a1:2", 7, false},
      {"on a link the computer does not have", true, {}, "fe80::a1:2", 99, false},
      {"without the scope every received one has", true, {}, "fe80::a1:2", 0, false},
      {"outside the link's /64", true, {}, "fe80:0:0:1::2", 2, false},
      {"a global address of the LAN's subnet needs no scope", true, {}, "2001:db8:1::9", 0, true},
      {"own subnets off", false, {}, "fe80::a1:2", 2, false},
      // An `allow` range without a scope holds link-local addresses on the physical links only.
      {"allowed by hand, on the LAN's link", false, {"fe80::/64"}, "fe80::a1:2", 2, true},
      {"allowed by hand, on docker0", false, {"fe80::/64"}, "fe80::a1:2", 3, false},
      {"allowed by hand as a lone address", false, {"fe80::a1:2"}, "fe80::a1:2", 6, true},
      {"allowed by hand as a lone address, on a veth", false, {"fe80::a1:2"}, "fe80::a1:2", 4, false},
      {"all of IPv6 allowed, on the LAN's link", false, {"::/0"}, "fe80::a1:2", 2, true},
      {"all of IPv6 allowed, on a VM's tap", false, {"::/0"}, "fe80::a1:2", 5, false},
      {"all of IPv6 allowed, a global address", false, {"::/0"}, "2001:db8:7::1", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<AddressRange> allow;
    for (const char* a : c.allow) allow.push_back(range(a));
    const AllowedAddresses allowed(allowedRanges(interfaces, c.ownSubnets, allow));
    auto address = ip::make_address(c.address).to_v6();
    address.scope_id(c.scope);
    EXPECT_EQ(allowed(address), c.allowed) << rangesText(allowed.ranges());
  }
}

TEST(AllowedRanges, TheLogNamesTheLinkOfEachLinkLocalRange) {
  const std::vector<IpInterface> interfaces = {withSubnets(link("enp3s0", "", 2), {"fe80::/64"}),
                                               withSubnets(link("docker0", "bridge", 3), {"fe80::/64"}),
                                               withSubnets(link("wlp2s0", "", 6), {"fe80::/64"})};
  const std::vector<AddressRange> allow = {range("fd00::/8"), range("::/0")};
  EXPECT_EQ(rangesText(allowedRanges(interfaces, true, allow)),
            "127.0.0.0/8, ::1/128, fe80::/64%enp3s0, fe80::/64%wlp2s0, fd00::/8, ::/0, fe80::/10%enp3s0, "
            "fe80::/10%wlp2s0");
}

TEST(AllowedRanges, AnInterfaceAddressGivesItsSubnet) {
  EXPECT_EQ(subnetOf(ip::make_address("192.168.1.77"), 24).text(), "192.168.1.0/24");
  EXPECT_EQ(subnetOf(ip::make_address("2001:db8:1:2::77"), 64).text(), "2001:db8:1:2::/64");
  EXPECT_EQ(subnetOf(ip::make_address("10.1.2.3"), 99).text(), "10.1.2.3/32");  // a prefix past the end
}

}  // namespace
