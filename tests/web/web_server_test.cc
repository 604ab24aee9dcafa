// The page's server in process, over real TLS on loopback: hooks that answer from other
// threads (as the desk queue and the main thread do), the Host and Origin checks, the live
// pushes, and a server that goes while a hook's answer is still on its way.
#include "tests/support/temp_folder.h"
#include "web/web_certificate.h"
#include "web/web_server.h"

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
#include <future>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using json = nlohmann::json;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Hooks that answer on threads of their own, after a while, as the program's do.
struct Answerers {
  // Counts how often the desk hook was called. Like `fader` it is atomic, because the test, the
  // server and the answering threads touch it at the same time.
  std::atomic<int> deskAsked{0};
  std::atomic<int> fader{100};
  std::vector<std::thread> threads;
  // Guards `threads`, since hooks may add to it from the server's side.
  std::mutex lock;
  // The jobs may use this object, so every thread must finish before its members go; destroying a
  // joinable std::thread would also end the program. Holding the lock while joining cannot
  // deadlock, because the jobs queued here do not take it.
  ~Answerers() {
    std::lock_guard hold(lock);
    for (auto& t : threads) t.join();
  }
  // Returns at once and runs the job on a new thread after the delay, so a hook's reply arrives
  // from a foreign thread once the hook has long returned.
  void later(std::function<void()> job, std::chrono::milliseconds after = 5ms) {
    std::lock_guard hold(lock);
    threads.emplace_back([job = std::move(job), after] {
      std::this_thread::sleep_for(after);
      job();
    });
  }
  WebServer::Hooks hooks() {
    WebServer::Hooks h;
    h.status = [this](WebServer::Reply<json> reply) { later([reply] { reply({{"summary", "all well"}}); }); };
    h.desk = [this](WebServer::Reply<DeskView> reply) {
      ++deskAsked;
      later([this, reply] {
        DeskView view;
        // The fader is read when the answer is made, not when the question came, so a change in
        // between already shows.
        view.strips[2].fader = fader;
        reply(view);
      });
    };
    h.logLines = [] { return std::vector<std::string>{"a line\n"}; };
    h.logFile = [] { return std::filesystem::path(); };
    // These two reply before they return, so the server meets immediate answers as well as late
    // ones.
    h.settings = [](json, WebServer::Reply<WebAnswer> reply) { reply({}); };
    h.action = [](json, WebServer::Reply<WebAnswer> reply) { reply({}); };
    return h;
  }
};

// Member order matters: `web` is declared last and so destroyed first. After that no hook is
// called on `answerers`, whose destructor then waits for the answers still under way; these may
// reach a server that is already gone.
struct Server {
  TempFolder folder;
  Answerers answerers;
  std::unique_ptr<WebServer> web;
  explicit Server(const std::function<void(WebServer::Hooks&)>& adjust = {}) {
    auto hooks = answerers.hooks();
    // A test can swap single hooks here, before the server takes them over.
    if (adjust) adjust(hooks);
    auto certificate = WebCertificate::loadOrMake(folder.path(), {"localhost"}, {"127.0.0.1"});
    EXPECT_TRUE(certificate);
    WebServer::Options options;
    // Port 0 lets the system pick a free port. The real one comes from web->port(), so parallel
    // runs do not collide.
    options.port = 0;
    options.fixedAccess = AllowedAddresses({});  // loopback only
    options.certificate = *certificate;
    options.folder = folder.path();
    auto started = WebServer::start(std::move(options), std::move(hooks));
    EXPECT_TRUE(started) << started.error();
    web = std::move(*started);
  }
  // Includes the port, as a browser's Host header does for a port other than the default.
  std::string host() const { return "127.0.0.1:" + std::to_string(web->port()); }
};

// One HTTPS request on a connection of its own.
http::response<http::string_body> get(const Server& server, const std::string& target, const std::string& host) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  // No verification is asked for, and OpenSSL's default for a client then accepts the self-made
  // certificate.
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  // The connection always goes to loopback; `host` only fills the header. That lets a test send a
  // foreign name to the real server.
  beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.web->port()));
  beast::get_lowest_layer(stream).expires_after(10s);
  stream.handshake(asio::ssl::stream_base::client);
  // The 11 stands for HTTP/1.1.
  http::request<http::string_body> request{http::verb::get, target, 11};
  request.set(http::field::host, host);
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response;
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
  // Opens a live connection that claims the given origin. The handshake throws when the server
  // answers with anything but an upgrade, which is how a refusal reaches the test.
  auto open = [&](const std::string& origin) {
    auto ws = std::make_unique<beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(io, tls);
    beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.web->port()));
    beast::get_lowest_layer(*ws).expires_after(10s);
    // TLS has to stand before the WebSocket upgrade can travel through it.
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
    // read() appends to the buffer, so the previous message must be cleared or the two would be
    // parsed as one.
    buffer.clear();
    ws->read(buffer);
    const json message = json::parse(beast::buffers_to_string(buffer.data()));
    ++kinds[message["kind"]];
    return message;
  };
  json desk;
  // Other kinds of message may come first and are only counted. `desk` starts as a null value,
  // which is no object, so the loop runs at least once.
  while (!desk.is_object()) {
    json m = next();
    if (m["kind"] == "desk") desk = m["data"];
  }
  EXPECT_EQ(desk["strips"][2]["fader"], 100);
  // The desk changes: the next desk message says so; until then the view was asked again and
  // again, and nothing was pushed for it.
  const int askedBefore = server.answerers.deskAsked;
  // Long enough for more than two further questions to the desk hook, all answered with the
  // unchanged fader.
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(server.answerers.deskAsked - askedBefore, 2);
  server.answerers.fader = 700;
  const int desksBefore = kinds["desk"];
  json moved;
  while (!moved.is_object()) {
    json m = next();
    if (m["kind"] == "desk") moved = m["data"];
  }
  // Had an unchanged view been pushed during the wait, it would be the first desk message read
  // here and would still show 100.
  EXPECT_EQ(moved["strips"][2]["fader"], 700);
  EXPECT_EQ(kinds["desk"], desksBefore + 1);
  // The log hook returns the same line each time, so one push has to do for the whole connection.
  EXPECT_EQ(kinds["log"], 1);
}

TEST(WebServer, GoesWhileAHooksAnswerIsOnItsWay) {
  // The status hook keeps its reply; it is called only after the server is gone.
  std::mutex lock;
  // Declared before the server, like the lock, because the hook refers to both and must not
  // outlive them.
  std::optional<WebServer::Reply<json>> kept;
  Server server([&](WebServer::Hooks& hooks) {
    // Returning without an answer keeps the request open for as long as the test wants.
    hooks.status = [&](WebServer::Reply<json> reply) {
      std::lock_guard hold(lock);
      kept = std::move(reply);
    };
  });
  // get() blocks until a response or an error comes, so it needs a thread of its own while this
  // one takes the server down.
  std::thread asker([&] {
    try {
      (void)get(server, "/api/status", server.host());
    } catch (const std::exception&) {
      // the server went mid-request: the connection ends
    }
  });
  // Once the hook has run, the request has surely arrived and get() no longer reads server.web, so
  // resetting it below does not race. The lock is released in each round to let the hook store its
  // reply.
  while (true) {
    std::this_thread::sleep_for(10ms);
    std::lock_guard hold(lock);
    if (kept) break;
  }
  // Destroying the server must also end the open connection; otherwise the join below would wait
  // forever.
  server.web.reset();
  asker.join();
  std::lock_guard hold(lock);
  (*kept)({{"summary", "too late"}});  // goes nowhere
}

}  // namespace
