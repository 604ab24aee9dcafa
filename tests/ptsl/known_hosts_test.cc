// Which pinned host key is the Pro Tools computer's: a name is matched whole, on its port, and
// forgetting one computer's key keeps every other line as it was.
#include "ptsl/known_hosts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  const char* name;
  const char* line;
  const char* host;  // as SSHKey::knownHostName writes it
  bool names;
};
const NameCase kNames[] = {
    {"the one name", "mac.local ssh-ed25519 AAAA", "mac.local", true},
    {"one of a list", "10.0.0.5,mac.local ssh-ed25519 AAAA", "mac.local", true},
    {"the first of a list", "mac.local,10.0.0.5 ssh-ed25519 AAAA", "mac.local", true},
    {"a longer name is another computer", "mac.local2 ssh-ed25519 AAAA", "mac.local", false},
    {"a shorter name is another computer", "mac ssh-ed25519 AAAA", "mac.local", false},
    {"another port is another key", "[mac.local]:2222 ssh-ed25519 AAAA", "mac.local", false},
    {"that port's name", "[mac.local]:2222 ssh-ed25519 AAAA", "[mac.local]:2222", true},
    {"port 22 is the bare name", "mac.local ssh-ed25519 AAAA", "[mac.local]:22", false},
    {"the name as the key's comment only", "other ssh-ed25519 AAAA mac.local", "mac.local", false},
    {"a marker line", "@revoked mac.local ssh-ed25519 AAAA", "mac.local", false},
    {"a tab after the hosts", "mac.local\tssh-ed25519 AAAA", "mac.local", true},
    {"an empty line", "", "mac.local", false},
};

TEST(KnownHosts, ALineNamesAHostWholeAndOnItsPort) {
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KnownHosts::names(c.line, c.host), c.names);
  }
}

// ssh-keygen -l -E sha256 -f on a file of three computers' keys.
const std::string kListing =
    "256 SHA256:other0000000000000000000000000000000000000000 mac.local2 (ED25519)\n"
    "3072 SHA256:port2222aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa [mac.local]:2222 (RSA)\n"
    "256 SHA256:macbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb 10.0.0.5,mac.local (ED25519)\n";

TEST(KnownHosts, TheFingerprintListedForTheHostOnItsPort) {
  auto mac = KnownHosts::fingerprintIn(kListing, "mac.local");
  ASSERT_TRUE(mac);
  EXPECT_EQ(mac->sha256, "SHA256:macbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  EXPECT_EQ(mac->kind, "ED25519");
  auto port = KnownHosts::fingerprintIn(kListing, "[mac.local]:2222");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->sha256, "SHA256:port2222aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(port->kind, "RSA");
  EXPECT_FALSE(KnownHosts::fingerprintIn(kListing, "studio.local"));
  EXPECT_FALSE(KnownHosts::fingerprintIn("256 MD5:aa:bb mac.local (ED25519)\n", "mac.local"))
      << "only a SHA-256 fingerprint is shown";
  EXPECT_FALSE(KnownHosts::fingerprintIn("", "mac.local"));
}

TEST(KnownHosts, ForgettingAHostDropsItsLinesAlone) {
  const std::string file =
      "mac.local2 ssh-ed25519 AAAA1\n"
      "mac.local ssh-ed25519 AAAA2\n"
      "[mac.local]:2222 ssh-rsa AAAA3\n"
      "10.0.0.5,mac.local ecdsa-sha2-nistp256 AAAA4\n";
  EXPECT_EQ(KnownHosts::without(file, "mac.local"),
            "mac.local2 ssh-ed25519 AAAA1\n"
            "[mac.local]:2222 ssh-rsa AAAA3\n");
  EXPECT_EQ(KnownHosts::without(file, "[mac.local]:2222"),
            "mac.local2 ssh-ed25519 AAAA1\n"
            "mac.local ssh-ed25519 AAAA2\n"
            "10.0.0.5,mac.local ecdsa-sha2-nistp256 AAAA4\n");
  EXPECT_EQ(KnownHosts::without(file, "studio.local"), std::nullopt) << "nothing to forget: nothing changes";
  EXPECT_EQ(KnownHosts::without("mac.local ssh-ed25519 AAAA2", "mac.local"), "") << "a last line with no line feed";
}

}  // namespace
