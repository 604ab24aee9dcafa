#include "web/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
const LoginThrottle::Clock::time_point t0{std::chrono::hours(1000)};

struct WaitCase {
  const char* name;
  std::vector<long> failuresAt;  // milliseconds after t0
  long askedAt;
  std::optional<long> wantWait;  // milliseconds; nothing: may try now
};
const WaitCase kWaits[] = {
    {"never failed", {}, 0, std::nullopt},
    {"one failure: 1 s", {0}, 0, 1000},
    {"one failure, part of the way", {0}, 400, 600},
    {"one failure, wait over", {0}, 1000, std::nullopt},
    {"second failure: 2 s", {0, 1000}, 1000, 2000},
    {"third failure: 4 s", {0, 1000, 3000}, 3500, 3500},
    {"sixth failure: 32 s", {0, 1000, 3000, 7000, 15000, 31000}, 31000, 32000},
    {"seventh failure: 60 s, not 64", {0, 1000, 3000, 7000, 15000, 31000, 63000}, 63000, 60000},
    {"many failures stay at 60 s",
     {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33},
     33,
     60000},
    {"a refused attempt that fails still counts", {0, 500}, 500, 2000},
    {"an hour without failures starts again at 1 s", {0, 1000, 3000, 3000 + 3600 * 1000}, 3000 + 3600 * 1000, 1000},
};

TEST(LoginThrottle, WaitsDoubleUpToAMinute) {
  for (const auto& c : kWaits) {
    SCOPED_TRACE(c.name);
    LoginThrottle throttle;
    for (long at : c.failuresAt) throttle.failed("192.0.2.1", t0 + milliseconds(at));
    const auto wait = throttle.wait("192.0.2.1", t0 + milliseconds(c.askedAt));
    if (c.wantWait) {
      ASSERT_TRUE(wait);
      EXPECT_EQ(wait->count(), *c.wantWait);
    } else {
      EXPECT_FALSE(wait) << wait->count();
    }
  }
}

TEST(LoginThrottle, SuccessForgetsOnlyThatHost) {
  LoginThrottle throttle;
  for (int i = 0; i < 3; ++i) {
    throttle.failed("192.0.2.1", t0);
    throttle.failed("192.0.2.2", t0);
  }
  throttle.succeeded("192.0.2.1");
  EXPECT_FALSE(throttle.wait("192.0.2.1", t0));
  throttle.failed("192.0.2.1", t0);
  EXPECT_EQ(throttle.wait("192.0.2.1", t0), milliseconds(1000));
  EXPECT_EQ(throttle.wait("192.0.2.2", t0), milliseconds(4000));
}

TEST(LoginThrottle, FloodOfHostsForgetsTheOldestFirst) {
  LoginThrottle throttle;
  const size_t flood = LoginThrottle::kMaxHosts + 10;
  for (size_t i = 0; i < flood; ++i) throttle.failed("host " + std::to_string(i), t0 + std::chrono::microseconds(i));
  EXPECT_EQ(throttle.remembered(), LoginThrottle::kMaxHosts);
  const auto now = t0 + std::chrono::microseconds(flood);
  for (size_t i = 0; i < 10; ++i) EXPECT_FALSE(throttle.wait("host " + std::to_string(i), now)) << i;
  EXPECT_TRUE(throttle.wait("host 10", now));
  EXPECT_TRUE(throttle.wait("host " + std::to_string(flood - 1), now));
}

}  // namespace

namespace {

TEST(HostKey, CountsIPv4ByAddressAndIPv6ByItsSlash64) {
  const struct {
    const char* address;
    const char* want;
  } kCases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"192.0.2.8", "192.0.2.8"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"fe80::1", "fe80::/64"},
      {"::1", "::/64"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(hostKey(boost::asio::ip::make_address(c.address)), c.want);
  }
}

}  // namespace
