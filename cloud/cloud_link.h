#pragma once
// The assistant link: one long-lived WebSocket connection to the assistant service (the
// `cloudURL` setting), over which tool calls arrive and are answered, pings are answered,
// "linked" tells the account, and a status report goes out right after each open and then
// every status period while connected. See cloud/link_message.h for the messages and
// cloud/link_url.h for the address and its query.
//
// Connections: wss is TLS verified against the system's trust store (OpenSSL's default paths,
// so SSL_CERT_FILE and SSL_CERT_DIR apply) and the host name, with SNI; nothing turns that off.
// Plain ws only for loopback hosts. A setting that is not usable leaves the link not started
// and offline, with one warning. A connection idle past `idleTimeout` (keep-alive pings go out
// at half of it) counts as a drop. Every drop (refused, failed, closed, lost) schedules one
// reconnection after the back-off delay: firstBackoff, doubling up to maxBackoff, reset by an
// open. Nothing is logged for drops; the device key and the full URL are never logged.
//
// Threads: the connection, its reads and writes, the back-off and status timers and all link
// state live on the link's own serial queue "link". Tool calls and status pushes run as
// coroutines on `workers` (tool calls start on one strand of it, in the order they came);
// their messages go back through the link queue, one write in flight at a time, replies in
// the order the calls finish. `onChange` is handed to `runOnMain` (supplied by the
// application: it runs a job on the main thread) whenever `connected` or `linkedTo` may have
// changed. Public functions may be called from any thread.
//
// Lifetime: `commands` and `workers` outlive the link. Destroying the link closes the
// connection; tool calls still running finish and their results are dropped.

#include "cloud/link_message.h"
#include "commands/executor.h"
#include "core/config.h"
#include "core/mutex.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class SerialQueue;
struct LinkEndpoint;

struct LinkTiming {
  std::chrono::milliseconds firstBackoff{1000};
  std::chrono::milliseconds maxBackoff{60000};
  std::chrono::milliseconds statusPeriod{5000};
  std::chrono::milliseconds idleTimeout{30000};
  std::chrono::milliseconds openTimeout{30000};  // TCP, TLS and upgrade, each
};

class CloudLink {
 public:
  using RunOnMain = std::function<void(std::function<void()>)>;

  // The largest message the link takes from the service; a larger one counts as a drop.
  static constexpr size_t kMaxMessageBytes = 1 << 20;

  CloudLink(Executor& commands, Config config, boost::asio::any_io_executor workers,
            RunOnMain runOnMain, LinkTiming timing = {});
  ~CloudLink();
  CloudLink(const CloudLink&) = delete;
  CloudLink& operator=(const CloudLink&) = delete;

  // Set once, before start().
  std::function<void()> onChange;
  // Set once, before start(), or left empty: told each back-off delay as the reconnection is
  // scheduled, on the link queue (tests follow the schedule through it, not the clock).
  std::function<void(std::chrono::milliseconds delay)> onBackoff;

  // Checks the setting (warning and staying offline when unusable) and connects; each open
  // starts the repeating status timer, each drop stops it. Call once.
  void start();
  // Opens a new connection (start() and the back-off timer do this).
  void connect();
  // When connected, builds and sends one "status" message.
  void pushStatus();
  // Sends one JSON object, sanitised, when a connection exists; otherwise drops it.
  void send(nlohmann::json message);
  // Acts on one decoded message (a received text frame goes through decodeIncoming first).
  void handle(LinkIncoming message);

  bool started() const;
  bool connected() const;
  std::optional<std::string> linkedTo() const;

 private:
  struct Connection;
  struct Home;

  void connectOnQueue();
  void tick();
  void pushStatusOnQueue();
  void sendOnQueue(const nlohmann::json& message);
  void startWriting(const std::shared_ptr<Connection>& c);
  void opened(const std::shared_ptr<Connection>& c);
  void dropped(const std::shared_ptr<Connection>& c);
  void notifyChange();
  boost::asio::awaitable<void> run(std::shared_ptr<Connection> c);
  boost::asio::awaitable<void> writeAll(std::shared_ptr<Connection> c);
  template <class WebSocket>
  boost::asio::awaitable<void> open(WebSocket& ws, const LinkEndpoint& e);
  static boost::asio::awaitable<void> runCall(std::shared_ptr<Home> home, Executor* commands,
                                              LinkCall call);
  static boost::asio::awaitable<void> buildStatus(std::shared_ptr<Home> home, Executor* commands);

  Executor& commands_;
  Config config_;
  boost::asio::any_io_executor workers_;
  // Where tool calls start, in the order they came: the executor takes their places in its
  // line there (executor.h). A strand of `workers`, so it lives as long as they do.
  boost::asio::any_io_executor calls_;
  RunOnMain runOnMain_;
  LinkTiming timing_;
  boost::asio::ssl::context tls_;
  std::shared_ptr<LinkEndpoint> endpoint_;  // absent until start() accepts the setting
  std::shared_ptr<Home> home_;

  mutable Mutex stateLock_;
  bool connected_ GUARDED_BY(stateLock_) = false;
  std::optional<std::string> linkedTo_ GUARDED_BY(stateLock_);
  bool started_ GUARDED_BY(stateLock_) = false;

  // Confined to the link queue.
  std::shared_ptr<Connection> task_;
  std::chrono::milliseconds backoff_;
  bool stopping_ = false;
  std::unique_ptr<boost::asio::steady_timer> backoffTimer_, statusTimer_;
  std::unique_ptr<SerialQueue> q_;  // destroyed first, in ~CloudLink, before the rest
};
