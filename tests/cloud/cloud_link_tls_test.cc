// The link over TLS: a certificate made for the test and trusted through SSL_CERT_FILE.
#include "tests/support/link_harness.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using nlohmann::json;
using Kind = AssistantEvent::Kind;

namespace {

// gtest builds a new fixture for each test, so each one gets its own folder, its own three
// certificates and its own trust store.
class CloudLinkTLS : public testing::Test {
 protected:
  void SetUp() override {
    trusted = makeCertificate(folder.path(), "trusted", "localhost");
    // The store below includes this certificate, so a connection to it can fail only on the name:
    // it is issued for other.example while the tests dial localhost.
    otherHost = makeCertificate(folder.path(), "other", "other.example");
    untrusted = makeCertificate(folder.path(), "untrusted", "localhost");
    // A fatal failure in SetUp makes gtest skip the test body, so a missing certificate shows up
    // here and not as a puzzling handshake error.
    ASSERT_FALSE(trusted.certFile.empty()) << "openssl could not make a certificate";
    // The trust store holds the first two only.
    std::ofstream store(folder.path() / "store.pem");
    store << folder.read("trusted.crt") << folder.read("other.crt");
    // Closing flushes the buffered text, so the store is complete on disk before its path goes
    // into the environment.
    store.close();
    ::setenv("SSL_CERT_FILE", (folder.path() / "store.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", folder.path().c_str(), 1);  // no system certificates either
  }

  TempFolder folder;
  ServerCertificate trusted, otherHost, untrusted;
};

TEST_F(CloudLinkTLS, ConnectsToATrustedServerAndAnswersCalls) {
  LinkHarness h("wss://localhost:PORT/link", {}, trusted);
  h.link->start();
  auto opened = h.server.nextOf(Kind::opened, kWait);
  ASSERT_TRUE(opened);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(opened->text.rfind("/link?key=", 0), 0u);
  h.sendCall("1", "desk_status");
  EXPECT_EQ(h.nextMessage("result")["id"], "1");
}

TEST_F(CloudLinkTLS, NeverConnectsToAnUntrustedOrMisnamedServer) {
  struct Case {
    const char* name;
    ServerCertificate* cert;
  } cases[] = {{"not trusted", &untrusted}, {"another host name", &otherHost}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkHarness h("wss://localhost:PORT/link", {}, *c.cert);
    h.link->start();
    // The server has to report the failed handshake first; the 300 ms wait after it then shows
    // that no upgrade follows.
    auto failed = h.server.nextOf(Kind::tlsFailed, kWait);
    ASSERT_TRUE(failed);
    EXPECT_EQ(h.server.nextOf(Kind::opened, std::chrono::milliseconds(300)), std::nullopt);
    EXPECT_FALSE(h.link->connected());
    EXPECT_EQ(h.commands.calls(), 0);
  }
}

}  // namespace
