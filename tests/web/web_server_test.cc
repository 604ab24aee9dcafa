// The page's server in process, over real TLS on loopback: hooks that answer from other
// threads (as the desk queue and the main thread do), the Host and Origin checks, the live
// pushes, what a stranger on the network gets, the sessions a new password ends, and a server
// that goes while a hook's answer is still on its way.
#include "tests/support/eventually.h"
#include "tests/support/web_page_rig.h"
#include "web/web_password.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using json = nlohmann::json;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using Server = WebPageRig;
using Live = beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
const char* kPassword = "correct horse battery";

// A browser watching /live with the page's Origin and, when given, a session cookie.
std::unique_ptr<Live> watch(asio::io_context& io, asio::ssl::context& tls, const Server& server,
                            const std::string& cookie = {}) {
  auto ws = std::make_unique<Live>(io, tls);
  beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.web->port()));
  beast::get_lowest_layer(*ws).expires_after(10s);
  ws->next_layer().handshake(asio::ssl::stream_base::client);
  ws->set_option(beast::websocket::stream_base::decorator([&server, cookie](beast::websocket::request_type& r) {
    r.set(http::field::origin, server.origin());
    if (!cookie.empty()) r.set(http::field::cookie, cookie);
  }));
  ws->handshake(server.host(), "/live");
  return ws;
}

// The kinds of the messages a watcher gets until it has seen `until` `count` times.
std::map<std::string, int> kindsUntil(Live& ws, const std::string& until, int count) {
  std::map<std::string, int> kinds;
  beast::flat_buffer buffer;
  while (kinds[until] < count) {
    buffer.clear();
    ws.read(buffer);
    ++kinds[json::parse(beast::buffers_to_string(buffer.data()))["kind"].get<std::string>()];
  }
  return kinds;
}

http::response<http::string_body> get(const Server& server, const std::string& target, const std::string& host) {
  WebRequest r = webGet(target);
  r.host = host;
  return webRequest(server, r);
}

TEST(WebServer, AnswersItsOwnHostWithWhatTheHooksGiveAndNoOtherHost) {
  Server server;
  auto status = get(server, "/api/status", server.host());
  EXPECT_EQ(status.result(), http::status::ok);
  const json body = json::parse(status.body());
  // The hook's JSON appears under "status", while the server adds its own part under "web".
  EXPECT_EQ(body["status"]["summary"], "all well");
  EXPECT_FALSE(body["web"]["signedIn"].get<bool>());
  // Without a signed-in session there is no token to hand out, so the member must be absent, not
  // empty.
  EXPECT_FALSE(body["web"].contains("token"));
  EXPECT_NE(status[http::field::content_type].find("application/json"), std::string::npos);
  EXPECT_NE(status["Content-Security-Policy"].find("default-src 'none'"), std::string::npos);

  // The same path that just answered gives 421 under another host name, so the name alone decides.
  // The log below differs again: its host is right, but it needs a session and gives 401.
  EXPECT_EQ(get(server, "/api/status", "rebound.example").result(), http::status::misdirected_request);
  EXPECT_EQ(get(server, "/", server.host()).result(), http::status::ok);
  EXPECT_EQ(get(server, "/api/log", server.host()).result(), http::status::unauthorized);
  EXPECT_EQ(get(server, "/nothing-here", server.host()).result(), http::status::not_found);
}

TEST(WebServer, PushesTheDeskToAWatcherOfThisOriginOnlyAndOnlyWhatChanged) {
  Server server;
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  auto open = [&](const std::string& origin) {
    auto ws = std::make_unique<beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(io, tls);
    beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.web->port()));
    beast::get_lowest_layer(*ws).expires_after(10s);
    ws->next_layer().handshake(asio::ssl::stream_base::client);
    ws->set_option(beast::websocket::stream_base::decorator(
        [origin](beast::websocket::request_type& r) { r.set(http::field::origin, origin); }));
    ws->handshake(server.host(), "/live");
    return ws;
  };
  EXPECT_THROW(open("https://elsewhere.example"), boost::system::system_error);

  auto ws = open("https://" + server.host());
  std::map<std::string, int> kinds;
  beast::flat_buffer buffer;
  auto next = [&] {
    buffer.clear();
    ws->read(buffer);
    const json message = json::parse(beast::buffers_to_string(buffer.data()));
    ++kinds[message["kind"]];
    return message;
  };
  json desk;
  while (!desk.is_object()) {
    json m = next();
    if (m["kind"] == "desk") desk = m["data"];
  }
  EXPECT_EQ(desk["strips"][2]["fader"], 100);
  // The desk changes: the next desk message says so; until then the view was asked again and
  // again, and nothing was pushed for it.
  const int askedBefore = server.answerers.deskAsked;
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(server.answerers.deskAsked - askedBefore, 2);
  server.answerers.fader = 700;
  const int desksBefore = kinds["desk"];
  json moved;
  while (!moved.is_object()) {
    json m = next();
    if (m["kind"] == "desk") moved = m["data"];
  }
  EXPECT_EQ(moved["strips"][2]["fader"], 700);
  EXPECT_EQ(kinds["desk"], desksBefore + 1);
  EXPECT_EQ(kinds["log"], 0) << "the log is for a signed-in browser";
}

// What a stranger on the network gets from the page, without the password.
struct StrangerCase {
  const char* name;
  WebRequest request;
  http::status want;
};

TEST(WebServer, AStrangerOnTheNetworkGetsNothingThatChangesOrReadsTheBox) {
  Server server;
  ASSERT_TRUE(WebPassword(server.folder.path()).set(kPassword));
  const std::string own = server.origin();
  const auto& post = webPost;
  const std::string deep(64 * 1024, '[');
  const StrangerCase kCases[] = {
      {"a POST without Origin", post("/api/login", R"({"password": "correct horse battery"})", {}),
       http::status::forbidden},
      {"a POST from another site",
       post("/api/login", R"({"password": "correct horse battery"})", {{"Origin", "https://elsewhere.example"}}),
       http::status::forbidden},
      {"a POST from the same host on another port",
       post("/api/login", R"({"password": "correct horse battery"})", {{"Origin", "https://127.0.0.1:1"}}),
       http::status::forbidden},
      {"64 KiB of [", post("/api/settings", deep, {{"Origin", own}}), http::status::bad_request},
      {"64 KiB of [ to the login", post("/api/login", deep, {{"Origin", own}}), http::status::bad_request},
      {"settings without a session", post("/api/settings", R"({"interface": "eth0"})", {{"Origin", own}}),
       http::status::unauthorized},
      {"the log file without a session", webGet("/api/log"), http::status::unauthorized},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(webRequest(server, c.request).result(), c.want);
  }
  // Still there, and the right password from this page still works.
  EXPECT_EQ(get(server, "/api/status", server.host()).result(), http::status::ok);
  EXPECT_TRUE(webSignIn(server, kPassword));
}

// The log and the owner's status (the phone app's link code) go only to a signed-in browser.
TEST(WebServer, PushesTheLogAndTheOwnersStatusOnlyToASignedInBrowser) {
  Server server;
  ASSERT_TRUE(WebPassword(server.folder.path()).set(kPassword));
  const auto signedIn = webSignIn(server, kPassword);
  ASSERT_TRUE(signedIn);
  for (const char* kind : {"log", "owner"}) {
    SCOPED_TRACE(kind);
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    auto stranger = watch(io, tls, server);
    auto owner = watch(io, tls, server, signedIn->cookie);
    auto forged = watch(io, tls, server, "vantlow_session=" + std::string(64, '0'));
    EXPECT_GE(kindsUntil(*owner, kind, 1)[kind], 1);
    // Two status rounds each: the log went out with the first of them, if it went at all.
    EXPECT_EQ(kindsUntil(*stranger, "status", 2)[kind], 0);
    EXPECT_EQ(kindsUntil(*forged, "status", 2)[kind], 0);
  }
}

TEST(WebServer, TheStatusHoldsTheOwnersPartOnlyForASignedInBrowser) {
  Server server;
  ASSERT_TRUE(WebPassword(server.folder.path()).set(kPassword));
  const auto signedIn = webSignIn(server, kPassword);
  ASSERT_TRUE(signedIn);
  const auto stranger = webRequest(server, webGet("/api/status"));
  EXPECT_EQ(stranger.body().find(WebAnswerers::kOwnersLinkCode), std::string::npos) << stranger.body();
  const auto owner = webRequest(server, webGet("/api/status", {{"Cookie", signedIn->cookie}}));
  const json body = json::parse(owner.body(), nullptr, false);
  EXPECT_EQ(body["owner"]["link_code"], WebAnswerers::kOwnersLinkCode) << owner.body();
}

// The same function `vantlow --set-web-password` calls sets a new password beside the running
// server: every session ends, its cookie and its token with it.
TEST(WebServer, APasswordSetFromTheConsoleEndsEverySession) {
  Server server;
  ASSERT_TRUE(WebPassword(server.folder.path()).set(kPassword));
  const auto before = webSignIn(server, kPassword);
  ASSERT_TRUE(before);
  auto change = [&](const WebSignedIn& browser) {
    return webRequest(
        server, webPost("/api/settings", R"({"interface": null})",
                        {{"Origin", server.origin()}, {"Cookie", browser.cookie}, {"X-Vantlow-Token", browser.token}}));
  };
  auto readLog = [&](const WebSignedIn& browser) {
    return webRequest(server, webGet("/api/log", {{"Cookie", browser.cookie}}));
  };
  ASSERT_EQ(change(*before).result(), http::status::ok);
  ASSERT_EQ(readLog(*before).result(), http::status::ok);
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  auto watching = watch(io, tls, server, before->cookie);
  (void)kindsUntil(*watching, "log", 1);

  // The same password again is a new hash (a new salt): a reset all the same.
  ASSERT_TRUE(WebPassword(server.folder.path()).set(kPassword));

  EXPECT_EQ(change(*before).result(), http::status::unauthorized);
  EXPECT_EQ(readLog(*before).result(), http::status::unauthorized);
  const auto status = json::parse(webRequest(server, webGet("/api/status", {{"Cookie", before->cookie}})).body());
  EXPECT_FALSE(status["web"]["signedIn"].get<bool>());
  EXPECT_EQ(kindsUntil(*watching, "status", 3)["log"], 0) << "the log stops with the session";
  const auto after = webSignIn(server, kPassword);
  ASSERT_TRUE(after);
  EXPECT_EQ(change(*after).result(), http::status::ok);
}

// A wait that must end: past its deadline the test fails at once, with what it waited for,
// rather than hang (the process cannot go on with a thread still inside the server).
void mustEnd(std::future<void>& done, std::chrono::seconds deadline, const char* what) {
  if (done.wait_for(deadline) == std::future_status::ready) return;
  ADD_FAILURE() << what << " did not end within " << deadline.count() << " s";
  std::fflush(stdout);
  std::abort();
}

// The status hook keeps its reply and answers only after the server is gone: the server does
// not wait for it, the browser's request ends without an answer (well before the client's own
// 10 s limit), and the late answer goes nowhere.
TEST(WebServer, GoesWhileAHooksAnswerIsOnItsWay) {
  std::mutex lock;
  std::optional<WebServer::Reply<json>> kept;
  Server server({}, [&](WebServer::Hooks& hooks) {
    hooks.status = [&](WebServer::Reply<json> reply) {
      std::lock_guard hold(lock);
      kept = std::move(reply);
    };
  });
  std::optional<http::status> answered;
  std::future<void> asked = std::async(std::launch::async, [&] {
    try {
      answered = get(server, "/api/status", server.host()).result();
    } catch (const std::exception&) {
      // the server went mid-request: the connection ends
    }
  });
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard hold(lock);
        return kept.has_value();
      },
      10s, "the status hook to be asked"));

  const auto goneAt = std::chrono::steady_clock::now();
  std::future<void> gone = std::async(std::launch::async, [&] { server.web.reset(); });
  mustEnd(gone, 10s, "the server's going, with a hook's answer outstanding,");
  mustEnd(asked, 10s, "the browser's request");
  EXPECT_LT(std::chrono::steady_clock::now() - goneAt, 5s) << "the request ended only at the client's own limit";
  EXPECT_FALSE(answered) << "an answer came from a server that had gone: " << int(*answered);

  std::lock_guard hold(lock);
  (*kept)({{"summary", "too late"}});  // goes nowhere, and harms nothing (the sanitizers' run)
}

}  // namespace
