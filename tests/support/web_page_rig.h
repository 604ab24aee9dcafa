#pragma once
// The page's server in process (WebServer on port 0 with a fresh certificate and data folder),
// its hooks answering from threads of their own after a while as the program's do, and a
// client that sends one HTTPS request per connection from a source address of its choice.
// For the web tests and the page's bench; no GoogleTest inside (a failure throws).

#include "tests/support/temp_folder.h"
#include "web/web_certificate.h"
#include "web/web_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Hooks that answer on threads of their own, after `delay`, as the program's do.
struct WebAnswerers {
  std::atomic<int> deskAsked{0};
  std::atomic<int> fader{100};
  std::atomic<int> statusAsked{0}, logAsked{0};
  std::chrono::milliseconds delay{5};
  std::vector<std::thread> threads;
  std::mutex lock;
  ~WebAnswerers() {
    std::lock_guard hold(lock);
    for (auto& t : threads) t.join();
  }
  void later(std::function<void()> job) {
    std::lock_guard hold(lock);
    threads.emplace_back([job = std::move(job), after = delay] {
      std::this_thread::sleep_for(after);
      job();
    });
  }
  // What the owner hook answers: the phone app's link code, for the owner's eyes only.
  static constexpr const char* kOwnersLinkCode = "QWER-TYUP";
  WebServer::Hooks hooks() {
    WebServer::Hooks h;
    // The status and the log change at every ask, so each round is pushed.
    h.status = [this](WebServer::Reply<nlohmann::json> reply) {
      later([reply, n = ++statusAsked] { reply({{"summary", "all well"}, {"round", n}}); });
    };
    h.desk = [this](WebServer::Reply<DeskView> reply) {
      ++deskAsked;
      later([this, reply] {
        DeskView view;
        view.strips[2].fader = fader;
        reply(view);
      });
    };
    h.logLines = [this] {
      return std::vector<std::string>{"a wrong password from 192.0.2." + std::to_string(++logAsked) + "\n"};
    };
    h.logFile = [] { return std::filesystem::path(); };
    h.owner = [this](WebServer::Reply<nlohmann::json> reply) {
      later([reply] { reply({{"link_code", kOwnersLinkCode}}); });
    };
    h.settings = [](nlohmann::json, WebServer::Reply<WebAnswer> reply) { reply({}); };
    h.action = [](nlohmann::json, WebServer::Reply<WebAnswer> reply) { reply({}); };
    return h;
  }
};

struct WebPageRig {
  TempFolder folder;
  WebAnswerers answerers;
  std::unique_ptr<WebServer> web;
  // `access`: who may connect beside loopback; `nowFn`: the server's clock (the steady clock
  // when empty).
  explicit WebPageRig(std::vector<AddressRange> access = {}, const std::function<void(WebServer::Hooks&)>& adjust = {},
                      std::function<std::chrono::steady_clock::time_point()> nowFn = {}) {
    auto hooks = answerers.hooks();
    if (adjust) adjust(hooks);
    auto certificate = WebCertificate::loadOrMake(folder.path(), {"localhost"}, {"127.0.0.1"});
    if (!certificate) throw std::runtime_error(certificate.error());
    WebServer::Options options;
    options.port = 0;
    options.fixedAccess = AllowedAddresses(std::move(access));
    options.certificate = *certificate;
    options.folder = folder.path();
    options.nowFn = std::move(nowFn);
    auto started = WebServer::start(std::move(options), std::move(hooks));
    if (!started) throw std::runtime_error(started.error());
    web = std::move(*started);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(web->port()); }
  std::string origin() const { return "https://" + host(); }
};

// One HTTPS request on a connection of its own.
struct WebRequest {
  boost::beast::http::verb method = boost::beast::http::verb::get;
  std::string target = "/api/status";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beside Host (and the body's)
  std::string host;  // empty: the rig's
  std::string from = "127.0.0.1";  // the source address
  std::string to = "127.0.0.1";
};

using WebHeaders = std::vector<std::pair<std::string, std::string>>;

inline WebRequest webGet(std::string target, WebHeaders headers = {}) {
  WebRequest r;
  r.target = std::move(target);
  r.headers = std::move(headers);
  return r;
}

inline WebRequest webPost(std::string target, std::string body, WebHeaders headers = {}) {
  WebRequest r = webGet(std::move(target), std::move(headers));
  r.method = boost::beast::http::verb::post;
  r.body = std::move(body);
  return r;
}

inline boost::beast::http::response<boost::beast::http::string_body> webRequest(const WebPageRig& rig,
                                                                                const WebRequest& r) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  using tcp = asio::ip::tcp;
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  beast::ssl_stream<beast::tcp_stream> stream(io, tls);
  auto& socket = beast::get_lowest_layer(stream).socket();
  const auto to = asio::ip::make_address(r.to);
  socket.open(to.is_v4() ? tcp::v4() : tcp::v6());
  socket.bind(tcp::endpoint(asio::ip::make_address(r.from), 0));
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  beast::get_lowest_layer(stream).connect(tcp::endpoint(to, rig.web->port()));
  stream.handshake(asio::ssl::stream_base::client);
  http::request<http::string_body> request{r.method, r.target, 11};
  request.set(http::field::host, r.host.empty() ? rig.host() : r.host);
  for (const auto& [name, value] : r.headers) request.set(name, value);
  if (r.method == http::verb::post) {
    request.set(http::field::content_type, "application/json");
    request.body() = r.body;
    request.prepare_payload();
  }
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return response;
}

// A signed-in browser: the cookie's pair ("vantlow_session=…") and the page's token.
struct WebSignedIn {
  std::string cookie;
  std::string token;
};

// Signs in from `from` with the page's Origin; nothing when the server says no.
// `to6`: the page's address for an IPv6 `from`.
inline std::optional<WebSignedIn> webSignIn(const WebPageRig& rig, const std::string& password,
                                            const std::string& from = "127.0.0.1", const char* to6 = "::1") {
  WebRequest login = webPost("/api/login", nlohmann::json{{"password", password}}.dump(), {{"Origin", rig.origin()}});
  login.from = from;
  login.to = boost::asio::ip::make_address(from).is_v6() ? std::string(to6) : "127.0.0.1";
  auto response = webRequest(rig, login);
  if (response.result() != boost::beast::http::status::ok) return std::nullopt;
  std::string cookie(response[boost::beast::http::field::set_cookie]);
  cookie = cookie.substr(0, cookie.find(';'));
  return WebSignedIn{cookie, nlohmann::json::parse(response.body())["token"].get<std::string>()};
}
