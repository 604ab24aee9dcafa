#pragma once
// The inside of WebServer (web_server.h), shared by its sources: web_server.cc (sockets, TLS,
// connections), web_routes.cc (what each request gets) and web_live.cc (the live pushes).
// Everything here lives on the "web" thread but for the fields said otherwise.

#include "core/mutex.h"
#include "netmidi/access_list.h"
#include "web/host_check.h"
#include "web/login_throttle.h"
#include "web/web_password.h"
#include "web/web_server.h"
#include "web/web_sessions.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The hooks' answers still awaited, each the handler of the coroutine that waits for it. Held
// here, not by the reply a hook keeps: when the server goes, they go with it while its
// io_context is still there, and a reply that comes later finds nothing to wake.
using AwaitedAnswers = std::set<std::shared_ptr<void>>;

struct WebServer::State {
  using tcp = boost::asio::ip::tcp;
  using Stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  using Address = boost::asio::ip::address;
  using Clock = std::chrono::steady_clock;

  State(Options o, Hooks h);

  static constexpr size_t kMaxConnections = 64, kMaxPerHost = 16;
  // How long the accept loop rests when the process is out of descriptors or memory: a
  // listening socket stays readable while the accept fails, so retrying at once would spin.
  static constexpr auto kAcceptPause = std::chrono::milliseconds(100);

  // The connections open now, in all and per hostKey (login_throttle.h). Shared with each
  // connection's coroutine, whose frame may be destroyed with the io_context, after the rest.
  struct Connections {
    size_t open = 0;
    std::map<std::string, size_t> perHost;
  };

  Clock::time_point now() const { return options.nowFn ? options.nowFn() : Clock::now(); }

  // web_server.cc
  std::expected<void, std::string> loadCertificate();
  std::expected<void, std::string> listen(tcp::acceptor& acceptor, const tcp::endpoint& at);
  boost::asio::awaitable<void> accept(tcp::acceptor& acceptor);
  boost::asio::awaitable<void> serve(tcp::socket socket);

  // web_routes.cc
  boost::asio::awaitable<Response> answer(const Request& request, const Address& peer);
  boost::asio::awaitable<Response> post(const Request& request, const Address& peer);
  Response textAnswer(const Request& request, boost::beast::http::status status, std::string text);
  Response jsonAnswer(const Request& request, boost::beast::http::status status, const nlohmann::json& body);
  // The signed-in session of the request's cookie, if any.
  std::optional<WebSessions::Session> session(const Request& request);
  // Notices a change of the password from anywhere (this page, `vantlow --set-web-password`):
  // every session ends and the setup code is gone.
  void syncPassword();
  // Login and password change: the Argon2id work on the "web-password" thread.
  boost::asio::awaitable<Response> signIn(const Request& request, const nlohmann::json& body, const Address& peer);
  std::optional<std::string> setupCode() const;
  void forgetCode();  // a password is set

  // web_live.cc: one browser watching.
  struct Watcher {
    explicit Watcher(Stream stream);
    boost::beast::websocket::stream<Stream> ws;
    boost::asio::steady_timer wake;
    std::map<std::string, std::string> pending;  // kind -> the newest message of that kind
    std::string sessionId;  // the cookie's session as the WebSocket opened, if it was live
    bool closed = false;
  };
  boost::asio::awaitable<void> live(Stream stream, Request request);
  boost::asio::awaitable<void> write(std::shared_ptr<Watcher> watcher);
  void push(const std::string& kind, nlohmann::json data);
  // Whether `kind` may go to this watcher: the log only to a browser still signed in.
  bool mayGet(const Watcher& watcher, const std::string& kind) const;
  void startTicking();
  boost::asio::awaitable<void> tick();

  Options options;
  Hooks hooks;
  // Shared with the hooks' replies, which may come after the server is gone (web_server.h).
  std::shared_ptr<boost::asio::io_context> ioHolder = std::make_shared<boost::asio::io_context>(1);
  boost::asio::io_context& io = *ioHolder;
  boost::asio::ssl::context tls{boost::asio::ssl::context::tls_server};
  tcp::acceptor acceptor4{io}, acceptor6{io};
  AccessList access;  // after io: its watch is closed before the context goes
  AwaitedAnswers awaited;  // after io: see AwaitedAnswers
  std::vector<std::string> names = ownHostNames();
  WebPassword password;  // any thread
  uint64_t passwordGeneration = 0;  // the password's generation the sessions were opened under
  LoginThrottle throttle;
  std::set<std::string> verifying;  // hostKeys with a login or change being checked now
  WebSessions sessions;
  uint64_t refused = 0;
  std::shared_ptr<Connections> connections = std::make_shared<Connections>();

  std::set<std::shared_ptr<Watcher>> watchers;
  boost::asio::steady_timer ticker{io};
  bool ticking = false;
  std::map<std::string, std::string> last;  // kind -> the last text pushed

  // The setup code as made at start, for status readers on other threads; cleared when a
  // password is set.
  mutable Mutex codeLock;
  std::optional<std::string> code GUARDED_BY(codeLock);

  std::thread thread;
  // The password's hashing, one at a time, apart from "web" so a guess never holds up the page.
  boost::asio::io_context hashing{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> hashingWork =
      boost::asio::make_work_guard(hashing);
  std::thread hashingThread;
};

// Waits, on the "web" thread, for a hook's reply (which may come from any thread): `call` is
// given the reply to hand the hook.
template <class T, class Call>
boost::asio::awaitable<T> ask(const std::shared_ptr<boost::asio::io_context>& io, AwaitedAnswers& awaited, Call call) {
  // Not a coroutine itself: the awaitable the initiation gives is awaited by the caller.
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(T)>(
      [weakIo = std::weak_ptr(io), &awaited, call = std::move(call)](auto handler) mutable {
        using Handler = decltype(handler);
        auto held = std::make_shared<Handler>(std::move(handler));
        awaited.insert(held);
        call([weakIo, weak = std::weak_ptr(held), &awaited](T value) {
          auto io = weakIo.lock();
          if (!io) return;
          auto handler = weak.lock();
          if (!handler) return;
          boost::asio::post(*io, [handler, &awaited, value = std::move(value)]() mutable {
            awaited.erase(handler);
            (*handler)(std::move(value));
          });
        });
      },
      boost::asio::use_awaitable);
}
