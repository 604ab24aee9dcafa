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
    {"192.168.1.0/24", "::ffff:192.168.1.9", true},  // what a dual-stack socket reports
    {"192.168.1.0/24", "::1", false},
    {"fe80::/64", "fe80::abcd:1", true},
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

TEST(AddressRange, OwnSubnetsHoldLoopback) {
  AllowedAddresses allowed(ownSubnets());
  EXPECT_TRUE(allowed(ip::make_address("127.0.0.1")));
  EXPECT_TRUE(allowed(ip::make_address("::1")));
  EXPECT_TRUE(allowed(ip::make_address("::ffff:127.0.0.1")));
  EXPECT_FALSE(allowed(ip::make_address("203.0.113.7")));  // a documentation range, never ours
}

}  // namespace
