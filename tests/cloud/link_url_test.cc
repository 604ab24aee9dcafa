#include "cloud/computer_name.h"
#include "cloud/link_url.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace {

// host is the bare name or address, while hostHeader keeps the brackets of an IPv6 address and a
// port that is not the default. path is the expected target without its query; the test appends
// kQuery.
struct EndpointCase {
  const char* name;
  const char* url;
  bool tls;
  const char* host;
  const char* port;
  const char* hostHeader;
  const char* path;
};

// Key, code and host with characters that must be escaped in a query.
const char* kQuery = "?key=AB%2B%2F%20%26%3D%3FCD&code=AB%2B%2F-%20%26%3D%3F&host=Studio%20%C3%A9";

// A missing port becomes 443 for wss and 80 for ws, and is then left out of hostHeader. "[::1]:7"
// splits into host "::1" and port "7", with "[::1]:7" as the header.
const EndpointCase kEndpoints[] = {
    {"default address", "wss://assistant.vantlow.invalid/link", true, "assistant.vantlow.invalid",
     "443", "assistant.vantlow.invalid", "/link"},
    {"query and fragment replaced", "wss://svc.example:8443/link?key=old&x=1#top", true,
     "svc.example", "8443", "svc.example:8443", "/link"},
    {"empty path", "wss://svc.example", true, "svc.example", "443", "svc.example", "/"},
    {"ws to 127.0.0.1", "ws://127.0.0.1:9000/a/b", false, "127.0.0.1", "9000", "127.0.0.1:9000",
     "/a/b"},
    {"ws to anywhere in 127/8", "ws://127.200.1.1/link", false, "127.200.1.1", "80",
     "127.200.1.1", "/link"},
    {"ws to ::1", "ws://[::1]:7/link", false, "::1", "7", "[::1]:7", "/link"},
    {"ws to localhost, any case", "WS://LocalHost:81/link", false, "LocalHost", "81",
     "LocalHost:81", "/link"},
};

TEST(LinkEndpoint, ReplacesQueryWithThreeEncodedItems) {
  for (const auto& c : kEndpoints) {
    SCOPED_TRACE(c.name);
    // The space must come out as %20, not as a plus sign, and é as its two UTF-8 bytes, %C3%A9.
    auto e = linkEndpoint(c.url, "AB+/ &=?CD", "AB+/- &=?", "Studio é");
    ASSERT_TRUE(e) << e.error().description();
    EXPECT_EQ(e->tls, c.tls);
    EXPECT_EQ(e->host, c.host);
    EXPECT_EQ(e->port, c.port);
    EXPECT_EQ(e->hostHeader, c.hostHeader);
    EXPECT_EQ(e->target, std::string(c.path) + kQuery);
  }
}

struct RefusedCase {
  const char* name;
  const char* url;
  LinkURLError::Kind kind;
};
const RefusedCase kRefused[] = {
    {"not a URL", "assistant service", LinkURLError::Kind::notWebSocket},
    {"empty", "", LinkURLError::Kind::notWebSocket},
    {"https", "https://svc.example/link", LinkURLError::Kind::notWebSocket},
    {"no host", "wss:///link", LinkURLError::Kind::notWebSocket},
    {"port zero", "wss://svc.example:0/link", LinkURLError::Kind::notWebSocket},
    {"ws to a name", "ws://svc.example/link", LinkURLError::Kind::plainToRemote},
    {"ws to a private address", "ws://10.0.0.1/link", LinkURLError::Kind::plainToRemote},
    {"ws to a name that starts like localhost", "ws://localhost.svc.example/",
     LinkURLError::Kind::plainToRemote},
    {"ws to 128.0.0.1", "ws://128.0.0.1/", LinkURLError::Kind::plainToRemote},
    {"ws to an IPv6 address", "ws://[2001:db8::1]/", LinkURLError::Kind::plainToRemote},
};

TEST(LinkEndpoint, RefusesUnusableOrPlainRemoteSettings) {
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    auto e = linkEndpoint(c.url, "SECRETKEY", "SECR-TKEY", "host");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, c.kind);
    std::string text = e.error().description();
    // The text has to name the setting to correct, and must not repeat the key.
    EXPECT_NE(text.find("cloudURL"), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRETKEY"), std::string::npos) << text;
  }
}

TEST(ComputerName, PrettyNameFirstThenHostName) {
  TempFolder folder;
  folder.write("quoted", "CHASSIS=desktop\nPRETTY_HOSTNAME=\"Studio A\"\n");
  folder.write("plain", "PRETTY_HOSTNAME=Mix-Room\n");
  folder.write("none", "CHASSIS=desktop\n");
  EXPECT_EQ(computerName(folder.path() / "quoted"), "Studio A");
  EXPECT_EQ(computerName(folder.path() / "plain"), "Mix-Room");
  std::string fallback = computerName(folder.path() / "none");
  // The fallback depends on the machine running the test, so it is only required to be non-empty
  // and the same for a file without the entry and for no file at all.
  EXPECT_FALSE(fallback.empty());
  EXPECT_EQ(computerName(folder.path() / "missing"), fallback);
}

}  // namespace
