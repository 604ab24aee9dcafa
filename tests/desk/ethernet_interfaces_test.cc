// The kernel's route tables as /proc/net/route and /proc/net/ipv6_route give them, read for the
// interfaces a default route leaves through (the desk is not looked for there unasked).
#include "desk/frame_transport.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kHeading =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(DefaultRouteInterfaces, FromTheRouteTables) {
  struct Case {
    const char* name;
    std::string ipv4, ipv6;
    std::vector<std::string> want;
  };
  const std::string zero(32, '0');
  const Case cases[] = {
      {"an IPv4 default through eth0 beside its subnet",
       std::string(kHeading) + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                               "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                               "enp2s0\t000A0A0A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       "",
       {"eth0"}},
      {"a host route to 0.0.0.0 is no default",
       std::string(kHeading) + "enp2s0\t00000000\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n",
       "",
       {}},
      {"an IPv6 default through enp3s0, the link-local subnet aside",
       kHeading,
       zero + " 00 " + zero + " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003   enp3s0\n" +
           "fe800000000000000000000000000000 40 " + zero + " 00 " + zero +
           " 00000100 00000001 00000000 00000001   enp3s0\n",
       {"enp3s0"}},
      {"IPv4 and IPv6 defaults through one port, once",
       std::string(kHeading) + "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       zero + " 00 " + zero + " 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003 eth1\n",
       {"eth1"}},
      {"cut and odd lines are skipped", std::string(kHeading) + "eth0\t00000000\n\n", zero + " 00\n", {}},
      {"no tables", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(defaultRouteInterfaces(c.ipv4, c.ipv6), c.want);
  }
}

}  // namespace
