#include "cloud/cloud_link.h"

#include "cloud/computer_name.h"
#include "cloud/link_message.h"
#include "cloud/link_url.h"
#include "commands/executor.h"
#include "core/config.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/serial_queue.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdio>
#include <deque>
#include <type_traits>
#include <variant>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using nlohmann::json;

// One connection attempt and, once open, the connection. A new one for every attempt.
struct CloudLink::Connection {
  using Plain = websocket::stream<beast::tcp_stream>;
  using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  // Starts as a null Plain pointer, which close() would dereference, so connectOnQueue() fills it
  // before the connection becomes task_.
  std::variant<std::unique_ptr<Plain>, std::unique_ptr<Secure>> ws;
  std::deque<std::string> outbox;
  // `writing` stays true while a writeAll() coroutine owns the outbox; Beast allows only one write
  // at a time on a stream.
  bool open = false, writing = false;

  void close() {
    beast::error_code ignored;
    std::visit([&](auto& s) { beast::get_lowest_layer(*s).socket().close(ignored); }, ws);
  }
};

// How work on the worker pool finds its way back: the link, while it exists.
struct CloudLink::Home {
  Mutex lock;
  CloudLink* link GUARDED_BY(lock) = nullptr;

  void send(json message) {
    // Held across the whole send, so the destructor cannot clear `link` and go on while a worker
    // is still using it.
    MutexLock guard(lock);
    if (link) link->send(std::move(message));
  }
};

namespace {

// Unexpected failures of a task on the worker pool are logged, never thrown on.
void logFailure(std::exception_ptr failure) {
  // co_spawn passes a null pointer when the coroutine ended normally.
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    Log::warn(std::string("Assistant link: a task failed: ") + e.what());
  }
}

}  // namespace

CloudLink::CloudLink(Executor& commands, Config config, asio::any_io_executor workers, RunOnMain runOnMain,
                     LinkTiming timing)
    : commands_(commands),
      config_(std::move(config)),
      workers_(std::move(workers)),
      calls_(asio::make_strand(workers_)),
      runOnMain_(std::move(runOnMain)),
      timing_(timing),
      tls_(asio::ssl::context::tls_client),
      home_(std::make_shared<Home>()),
      backoff_(timing.firstBackoff),
      q_(std::make_unique<SerialQueue>("link")) {
  boost::system::error_code ec;
  tls_.set_default_verify_paths(ec);
  if (ec) Log::warn("Assistant link: the system's trusted certificates cannot be read.");
  // Set even when the trust store could not be read: the constructor carries on, but verification
  // is not relaxed.
  tls_.set_verify_mode(asio::ssl::verify_peer);
  backoffTimer_ = std::make_unique<asio::steady_timer>(q_->executor());
  statusTimer_ = std::make_unique<asio::steady_timer>(q_->executor());
  home_->link = this;
}

CloudLink::~CloudLink() {
  // The lock and the hop to the link's queue throw only when the system is out of resources;
  // nothing may leave a destructor, so that is reported and the thread is stopped all the same.
  try {
    {
      // A worker in Home::send() either finishes posting before this takes the lock or finds null
      // afterwards, so this has to come before anything is torn down.
      MutexLock guard(home_->lock);
      home_->link = nullptr;
    }
    // Done on the queue because the timers and task_ are confined to it. stopping_ is set first,
    // so a read that fails because of the close schedules no reconnection.
    q_->sync([this] {
      stopping_ = true;
      backoffTimer_.reset();
      statusTimer_.reset();
      if (task_) task_->close();
      task_.reset();
    });
  } catch (...) {
    std::fputs("Assistant link: the connection could not be closed before stopping\n", stderr);
  }
  // Stops the thread; coroutines still suspended are destroyed with the io_context.
  q_.reset();
}

void CloudLink::start() {
  auto endpoint = linkEndpoint(config_.cloudURL, config_.deviceKey, config_.linkCode(),
                               computerName());
  if (!endpoint) {
    Log::warn(endpoint.error().description());
    return;
  }
  {
    MutexLock guard(stateLock_);
    if (started_) return;
    started_ = true;
  }
  q_->post([this, e = std::make_shared<LinkEndpoint>(std::move(*endpoint))] {
    endpoint_ = e;
    connectOnQueue();
  });
}

void CloudLink::connect() {
  q_->post([this] { connectOnQueue(); });
}

void CloudLink::pushStatus() {
  q_->post([this] { pushStatusOnQueue(); });
}

void CloudLink::send(json message) {
  q_->post([this, m = std::move(message)] { sendOnQueue(m); });
}

void CloudLink::handle(LinkIncoming message) {
  q_->post([this, m = std::move(message)] {
    if (stopping_) return;
    if (auto* call = std::get_if<LinkCall>(&m)) {
      Log::info("Voice asked: " + call->tool + " " + call->args.dump());
      // The coroutine gets copies of home_ and the call and no `this`, as it may outlive the link.
      // Spawning on the strand makes calls start in arrival order, though they may finish in
      // another.
      asio::co_spawn(calls_, runCall(home_, &commands_, *call), logFailure);
    } else if (auto* linked = std::get_if<LinkLinked>(&m)) {
      {
        MutexLock guard(stateLock_);
        linkedTo_ = linked->account;
      }
      notifyChange();
    } else if (std::holds_alternative<LinkPing>(m)) {
      sendOnQueue({{"type", "pong"}});
    }
  });
}

bool CloudLink::started() const {
  MutexLock guard(stateLock_);
  return started_;
}

bool CloudLink::connected() const {
  MutexLock guard(stateLock_);
  return connected_;
}

std::optional<std::string> CloudLink::linkedTo() const {
  MutexLock guard(stateLock_);
  return linkedTo_;
}

void CloudLink::connectOnQueue() {
  if (stopping_ || !endpoint_) return;
  auto c = std::make_shared<Connection>();
  if (endpoint_->tls)
    c->ws = std::make_unique<Connection::Secure>(q_->executor(), tls_);
  else
    c->ws = std::make_unique<Connection::Plain>(q_->executor());
  // Set before the coroutine starts: opened() and dropped() ignore a connection that is not task_,
  // so a replaced one cannot change the link's state.
  task_ = c;
  asio::co_spawn(q_->executor(), run(c), logFailure);
}

// The timer runs only while a connection is open (armed by opened(), cancelled by dropped()): a
// link that cannot reach the service wakes for nothing but its reconnections.
void CloudLink::tick() {
  statusTimer_->async_wait([this](beast::error_code ec) {
    // A tick that fired just before a drop finds the link closed: the chain ends there.
    if (ec || stopping_ || !connected()) return;
    pushStatusOnQueue();
    statusTimer_->expires_at(statusTimer_->expiry() + timing_.statusPeriod);
    tick();
  });
}

void CloudLink::pushStatusOnQueue() {
  if (stopping_ || !connected()) return;
  asio::co_spawn(workers_, buildStatus(home_, &commands_), logFailure);
}

void CloudLink::sendOnQueue(const json& message) {
  if (stopping_ || !task_) return;
  auto text = encodeOutgoing(message);
  if (!text) return;
  // Messages sent while the connection is still opening wait here, and opened() starts writing
  // them.
  task_->outbox.push_back(std::move(*text));
  startWriting(task_);
}

void CloudLink::startWriting(const std::shared_ptr<Connection>& c) {
  if (!c->open || c->writing || c->outbox.empty()) return;
  // Set before the spawn, not inside the coroutine, so a second call before writeAll() begins
  // cannot start another writer.
  c->writing = true;
  asio::co_spawn(q_->executor(), writeAll(c), logFailure);
}

asio::awaitable<void> CloudLink::writeAll(std::shared_ptr<Connection> c) {
  while (!c->outbox.empty()) {
    try {
      // The buffer only refers to the front string, which must stay in place until the write ends.
      // Adding to the back of a deque leaves references to its elements valid, so sendOnQueue()
      // may append meanwhile.
      co_await std::visit(
          [&](auto& ws) { return ws->async_write(asio::buffer(c->outbox.front()), asio::use_awaitable); },
          c->ws);
    } catch (const boost::system::system_error&) {
      // A failed send is not retried; the read side notices a lost connection.
      c->outbox.clear();
      break;
    }
    c->outbox.pop_front();
  }
  c->writing = false;
}

template <class WebSocket>
asio::awaitable<void> CloudLink::open(WebSocket& ws, const LinkEndpoint& e) {
  tcp::resolver resolver(q_->executor());
  auto addresses = co_await resolver.async_resolve(e.host, e.port, asio::use_awaitable);
  auto& socket = beast::get_lowest_layer(ws);
  // Covers the TCP connection only; the TLS step sets the limit afresh, and the upgrade has its
  // own handshake_timeout.
  socket.expires_after(timing_.openTimeout);
  co_await socket.async_connect(addresses, asio::use_awaitable);
  if constexpr (std::is_same_v<WebSocket, Connection::Secure>) {
    auto& tls = ws.next_layer();
    boost::system::error_code notAddress;
    // Used only as a test: the error code is set when the host is a name and stays clear for an
    // address literal.
    asio::ip::make_address(e.host, notAddress);
    // SNI carries host names only, never address literals.
    if (notAddress && !SSL_set_tlsext_host_name(tls.native_handle(), e.host.c_str()))
      throw boost::system::system_error(beast::error_code(static_cast<int>(::ERR_get_error()),
                                                          asio::error::get_ssl_category()));
    tls.set_verify_mode(asio::ssl::verify_peer);
    tls.set_verify_callback(asio::ssl::host_name_verification(e.host));
    socket.expires_after(timing_.openTimeout);
    co_await tls.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  }
  // The WebSocket stream has its own timeouts, set next; the TCP stream's timer would otherwise
  // still be running and could end a healthy connection.
  socket.expires_never();
  websocket::stream_base::timeout timeouts;
  timeouts.handshake_timeout = timing_.openTimeout;
  timeouts.idle_timeout = timing_.idleTimeout;
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  // A message past the limit fails the read before it is buffered: the link drops and
  // reconnects instead of growing without bound.
  ws.read_message_max(CloudLink::kMaxMessageBytes);
  // Has to be set before the handshake, whose request it changes.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::user_agent, "Vantlow"); }));
  co_await ws.async_handshake(e.hostHeader, e.target, asio::use_awaitable);
  ws.text(true);
}

// A refused or failed attempt and a lost connection end the same way: one drop. Errors are
// not logged (they may carry the address, whose query holds the key).
asio::awaitable<void> CloudLink::run(std::shared_ptr<Connection> c) {
  // Holds a share of the endpoint for the coroutine's life, since open() uses it by reference
  // across its waits.
  auto endpoint = endpoint_;
  try {
    co_await std::visit([&](auto& ws) { return open(*ws, *endpoint); }, c->ws);
    opened(c);
    beast::flat_buffer buffer;
    for (;;) {
      bool text = co_await std::visit(
          [&](auto& ws) -> asio::awaitable<bool> {
            co_await ws->async_read(buffer, asio::use_awaitable);
            co_return ws->got_text();
          },
          c->ws);
      // The link may have begun stopping while the read was suspended.
      if (stopping_) co_return;
      // Binary frames are read and discarded without ending the connection.
      if (text) handle(decodeIncomingText(beast::buffers_to_string(buffer.data())));
      // async_read appends to the buffer, so without this the next message would be decoded with
      // the previous one in front of it.
      buffer.consume(buffer.size());
    }
  } catch (const boost::system::system_error&) {
    dropped(c);
  }
}

void CloudLink::opened(const std::shared_ptr<Connection>& c) {
  if (stopping_ || c != task_) return;
  c->open = true;
  {
    MutexLock guard(stateLock_);
    connected_ = true;
  }
  backoff_ = timing_.firstBackoff;
  Log::info("Linked to the Vantlow brain");
  notifyChange();
  pushStatusOnQueue();
  statusTimer_->expires_after(timing_.statusPeriod);
  tick();
  startWriting(c);
}

// A second report of the same drop finds task_ already cleared: one reconnection per drop.
void CloudLink::dropped(const std::shared_ptr<Connection>& c) {
  if (stopping_ || !task_ || c != task_) return;
  task_.reset();
  {
    MutexLock guard(stateLock_);
    connected_ = false;
  }
  notifyChange();
  statusTimer_->cancel();
  auto delay = backoff_;
  backoff_ = std::min(2 * backoff_, timing_.maxBackoff);
  if (onBackoff) onBackoff(delay);
  backoffTimer_->expires_after(delay);
  backoffTimer_->async_wait([this](beast::error_code ec) {
    if (!ec) connectOnQueue();
  });
}

void CloudLink::notifyChange() {
  // Either function may be left empty; the change then goes unannounced, but the getters still
  // show it.
  if (onChange && runOnMain_) runOnMain_(onChange);
}

// Static, so that nothing here depends on the link after the wait: `commands` has to outlive the
// coroutine, and home->send() drops the result once the link is gone.
asio::awaitable<void> CloudLink::runCall(std::shared_ptr<Home> home, Executor* commands,
                                         LinkCall call) {
  json result = co_await commands->run(call.tool, call.args);
  home->send(resultMessage(call.id, std::move(result)));
}

asio::awaitable<void> CloudLink::buildStatus(std::shared_ptr<Home> home, Executor* commands) {
  // May suspend, so the connection can drop before the report is ready; sendOnQueue() then
  // discards it if there is no connection by that time.
  json report = co_await commands->status();
  home->send(statusMessage(std::move(report), commands->lastButton(),
                           std::chrono::steady_clock::now(), commands->snapshotNames()));
}
