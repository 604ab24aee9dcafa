// Whose name a request was sent to: only this computer's names and addresses are answered.
#include "web/host_check.h"

#include <gtest/gtest.h>

namespace {

namespace ip = boost::asio::ip;

TEST(HostCheck, AnswersOnlyThisComputersNamesAndAddresses) {
  const std::vector<std::string> names = {"localhost", "studio-box", "studio-box.local"};
  const std::vector<ip::address> addresses = {ip::make_address("127.0.0.1"), ip::make_address("192.168.1.20"),
                                              ip::make_address("fe80::1"), ip::make_address("::1")};
  struct Case {
    const char* host;
    bool own;
  };
  const Case cases[] = {
      {"studio-box.local", true},
      {"Studio-Box.LOCAL:7086", true},       // case is not a name's
      {"studio-box.local.", true},           // a fully qualified name's dot
      {"192.168.1.20:7086", true},
      {"[fe80::1]:7086", true},
      {"[::1]", true},
      {"localhost:7086", true},
      {"rebound.example", false},            // DNS rebinding: a name of another site
      {"studio-box.local.rebound.example", false},
      {"192.168.1.21", false},               // an address of another computer
      {"192.168.1.20.nip.io", false},
      {"", false},
      {"[fe80::1", false},                   // malformed
      {"[192.168.1.20]", false},             // brackets hold IPv6 only
      {"studio-box.local:70x6", false},
      {"studio-box.local:1234567", false},
      {"fe80::1", false},                    // IPv6 without brackets cannot carry a port: refused
  };
  for (const auto& c : cases) EXPECT_EQ(hostIsOwn(c.host, names, addresses), c.own) << c.host;
}

TEST(HostCheck, KnowsLoopbackAndThisHostsName) {
  const auto names = ownHostNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "localhost"), names.end());
  EXPECT_TRUE(hostIsOwn("127.0.0.1", names, ownAddresses()));
  EXPECT_TRUE(hostIsOwn("[::1]:443", names, ownAddresses()));
}

}  // namespace
