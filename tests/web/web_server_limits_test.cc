// The page's server under a stranger's load, in process over real TLS: wrong logins from many
// addresses of one host, connections held open by the thousand, and TLS clients that offer
// only what the page refuses.
#include "tests/support/held_connections.h"
#include "tests/support/descriptor_drought.h"
#include "tests/support/web_page_rig.h"
#include "web/web_password.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using json = nlohmann::json;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

const char* kPassword = "correct horse battery";
const char* kPage6 = "fd00:1:2:5::1";

WebRequest wrongLogin(const WebPageRig& rig, const std::string& from) {
  WebRequest r = webPost("/api/login", R"({"password": "not the password"})", {{"Origin", rig.origin()}});
  r.from = from;
  // The kernel takes ::1 only from ::1: an IPv6 client reaches the page at its own address.
  r.to = boost::asio::ip::make_address(from).is_v6() ? from : "127.0.0.1";
  return r;
}

// This test's own network namespace, where loopback is up and fd00:1:2:3::/64,
// fd00:1:2:4::/64 and the page's fd00:1:2:5::/64 are local, so a client may take any address in them. Empty when it
// could be made; else why not (needs CAP_SYS_ADMIN).
std::string ownNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("no network namespace: ") + std::strerror(errno);
  for (const char* command :
       {"ip link set lo up", "ip -6 route add local fd00:1:2:3::/64 dev lo",
        "ip -6 route add local fd00:1:2:4::/64 dev lo", "ip -6 route add local fd00:1:2:5::/64 dev lo",
        "sysctl -q -w net.ipv6.ip_nonlocal_bind=1"})
    if (std::system(command) != 0) return std::string("could not run: ") + command;
  return {};
}

TEST(WebServerThrottle, CountsAnIPv6HostByItsSlash64AndAnIPv4HostByItsAddress) {
  if (auto why = ownNamespace(); !why.empty()) GTEST_SKIP() << why;
  // The clock stands still: a wait once begun never ends while the test runs, however slow.
  const auto frozen = std::chrono::steady_clock::now();
  WebPageRig rig({*parseAddressRange("fd00::/8")}, {}, [frozen] { return frozen; });
  ASSERT_TRUE(WebPassword(rig.folder.path()).set(kPassword));

  int wrong = 0, slowed = 0;
  for (int i = 1; i <= 100; ++i) {
    char address[64];
    std::snprintf(address, sizeof address, "fd00:1:2:3:%x:%x::%x", (i * 7919) % 0x10000, i, i);
    const auto answer = webRequest(rig, wrongLogin(rig, address));
    if (answer.result() == http::status::forbidden) ++wrong;
    if (answer.result() == http::status::too_many_requests) {
      ++slowed;
      EXPECT_FALSE(answer[http::field::retry_after].empty());
    }
    if (i == 1) {
      EXPECT_EQ(answer.result(), http::status::forbidden) << "the first try is checked";
    }
  }
  EXPECT_EQ(wrong, 1);
  EXPECT_EQ(slowed, 99);
  // Even the right password waits its turn there; the next /64 and other IPv4 addresses do not.
  EXPECT_FALSE(webSignIn(rig, kPassword, "fd00:1:2:3::1", kPage6));
  EXPECT_EQ(webRequest(rig, wrongLogin(rig, "fd00:1:2:4::1")).result(), http::status::forbidden);
  EXPECT_EQ(webRequest(rig, wrongLogin(rig, "127.0.0.2")).result(), http::status::forbidden);
  EXPECT_EQ(webRequest(rig, wrongLogin(rig, "127.0.0.2")).result(), http::status::too_many_requests);
  EXPECT_EQ(webRequest(rig, wrongLogin(rig, "127.0.0.3")).result(), http::status::forbidden);
  EXPECT_TRUE(webSignIn(rig, kPassword, "127.0.0.4"));
}

// Plain TCP connections from one source address, held open; none sends a byte.
struct HeldConnections {
  std::vector<int> fds;
  HeldConnections(const char* from, uint16_t port, int count) {
    std::string why;
    fds = holdConnections(from, port, count, &why);
    if (!why.empty()) throw std::runtime_error(why);
  }
  ~HeldConnections() {
    for (int fd : fds) ::close(fd);
  }
  // How many the server has closed (end of stream) within `within`.
  int closedByTheServer(std::chrono::milliseconds within) const {
    const auto until = std::chrono::steady_clock::now() + within;
    std::vector<bool> closed(fds.size());
    int count = 0;
    while (std::chrono::steady_clock::now() < until) {
      std::vector<pollfd> polls;
      for (size_t i = 0; i < fds.size(); ++i)
        if (!closed[i]) polls.push_back({fds[i], POLLIN | POLLRDHUP, 0});
      if (polls.empty() || ::poll(polls.data(), polls.size(), 50) < 0) break;
      for (const auto& p : polls)
        if (p.revents != 0) {
          const auto at = std::find(fds.begin(), fds.end(), p.fd) - fds.begin();
          closed[size_t(at)] = true;
          ++count;
        }
    }
    return count;
  }
};

void allowManyDescriptors() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(WebServerConnections, AreBoundedPerHostAndInAllAndTheRestAreClosedAtOnce) {
  allowManyDescriptors();
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, int>> hosts;  // source address, connections
    int wantClosed;
  };
  const Case kCases[] = {
      {"one host within its 16", {{"127.0.0.2", 16}}, 0},
      {"one host past its 16", {{"127.0.0.2", 40}}, 24},
      {"five hosts past 64 in all",
       {{"127.0.0.2", 16}, {"127.0.0.3", 16}, {"127.0.0.4", 16}, {"127.0.0.5", 16}, {"127.0.0.6", 16}},
       16},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WebPageRig rig;
    std::vector<std::unique_ptr<HeldConnections>> held;
    for (const auto& [from, count] : c.hosts)
      held.push_back(std::make_unique<HeldConnections>(from, rig.web->port(), count));
    int closed = 0;
    for (const auto& h : held) closed += h->closedByTheServer(500ms);
    EXPECT_EQ(closed, c.wantClosed);
  }
}

TEST(WebServerConnections, ThousandsHeldByOneHostLeaveThePageToTheOthers) {
  allowManyDescriptors();
  WebPageRig rig;
  HeldConnections held("127.0.0.2", rig.web->port(), 1100);
  const auto asked = std::chrono::steady_clock::now();
  const auto answer = webRequest(rig, webGet("/api/status"));
  EXPECT_EQ(answer.result(), http::status::ok);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_EQ(held.closedByTheServer(1s), 1100 - 16);
}

TEST(WebServerConnections, OneThatCameWhileDescriptorsRanOutIsServedWhenTheyAreBack) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 1024);  // a drought of a thousand opens at most
  ::setrlimit(RLIMIT_NOFILE, &limit);
  WebPageRig rig;
  asio::io_context io;
  tcp::socket socket(io);
  {
    DescriptorDrought drought(1);
    HeldConnections client("127.0.0.1", rig.web->port(), 1);
    // Accepted by the kernel; the server cannot take it yet, and closes nothing.
    EXPECT_EQ(client.closedByTheServer(300ms), 0);
    socket.assign(tcp::v4(), client.fds.back());
    client.fds.clear();
  }
  asio::ssl::context tls(asio::ssl::context::tls_client);
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
  beast::get_lowest_layer(stream).expires_after(10s);
  stream.handshake(asio::ssl::stream_base::client);
  http::request<http::string_body> request{http::verb::get, "/api/status", 11};
  request.set(http::field::host, rig.host());
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  EXPECT_EQ(response.result(), http::status::ok);
}

// A TLS 1.2 client that offers only `ciphers`: whether the handshake completes.
bool handshakes(const WebPageRig& rig, const char* ciphers) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  ::SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  ::SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_2_VERSION);
  if (::SSL_CTX_set_cipher_list(tls.native_handle(), ciphers) != 1) throw std::runtime_error(ciphers);
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), rig.web->port()));
  beast::get_lowest_layer(stream).expires_after(10s);
  boost::system::error_code ec;
  stream.handshake(asio::ssl::stream_base::client, ec);
  return !ec;
}

TEST(WebServerTls, TakesTls12OnlyWithAnAeadCipher) {
  WebPageRig rig;
  const struct {
    const char* ciphers;
    bool want;
  } kCases[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true}, {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true}, {"ECDHE-ECDSA-AES128-SHA256", false},
      {"ECDHE-ECDSA-AES256-SHA384", false},    {"ECDHE-ECDSA-AES128-SHA", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.ciphers);
    EXPECT_EQ(handshakes(rig, c.ciphers), c.want);
  }
  // TLS 1.3 as a browser speaks it.
  EXPECT_EQ(webRequest(rig, webGet("/api/status")).result(), http::status::ok);
}

}  // namespace
