/*
 * Runs a WebSocket server on loopback, plain or over TLS, that records what a client does and can
 * send, close, drop or refuse when told. All network work runs as coroutines on one serial queue,
 * and the public calls that touch a connection post their work there, so connection state needs no
 * lock. Events leave the queue through record(), either to a callback or into a locked list on
 * which next() and nextOf() wait. Sends and closes go to the connection that most recently
 * completed its upgrade.
 */
#include "tools/fake-assistant/assistant_server.h"

#include "core/mutex.h"
#include "core/serial_queue.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <type_traits>
#include <variant>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Kind = AssistantEvent::Kind;

// Having no default lets the compiler warn when an enumerator is missing. The last return covers
// values outside the enumeration.
std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::accepted: return "accepted";
    case Kind::tlsFailed: return "tls-failed";
    case Kind::refused: return "refused";
    case Kind::opened: return "opened";
    case Kind::text: return "text";
    case Kind::binary: return "binary";
    case Kind::closed: return "closed";
  }
  return "?";
}

namespace {

// One connection, held by shared_ptr so that a coroutine still using it keeps it alive after it
// stops being the current one.
struct Peer {
  using Plain = websocket::stream<beast::tcp_stream>;
  using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
  // Starts out as a null plain stream; session() fills it before anything else can reach the peer.
  std::variant<std::unique_ptr<Plain>, std::unique_ptr<Secure>> ws;
  std::deque<std::pair<std::string, bool>> outbox;
  // True while a writeAll() runs for this peer. A WebSocket stream allows one write at a time, so
  // a second writer must not start.
  bool writing = false;

  // Cuts the TCP connection without a WebSocket close frame. Operations still waiting on the
  // socket end with an error.
  void closeSocket() {
    beast::error_code ignored;
    std::visit([&](auto& s) { beast::get_lowest_layer(*s).socket().close(ignored); }, ws);
  }
};

}  // namespace

struct AssistantServer::Impl {
  AssistantServer& server;
  std::optional<asio::ssl::context> tls;
  // Set from the caller's thread and read on the queue, hence atomic.
  std::atomic<bool> refuse{false};
  // The queue goes first, in ~AssistantServer; the objects bound to it are released on it.
  std::unique_ptr<SerialQueue> queue = std::make_unique<SerialQueue>("assistant");
  // Members are initialised in the order they are declared, so the queue must stay above this
  // reference and the acceptor that uses its executor.
  SerialQueue& q = *queue;
  std::unique_ptr<tcp::acceptor> acceptorHolder = std::make_unique<tcp::acceptor>(q.executor());
  tcp::acceptor& acceptor = *acceptorHolder;
  std::shared_ptr<Peer> current;  // on q
  // Mirrors `current` for linked(), which may be called from other threads and must not read the
  // pointer itself.
  std::atomic<bool> linked{false};  // current is set

  explicit Impl(AssistantServer& s) : server(s) {}

  // Every connection gets its own coroutine, so a slow handshake does not hold up the next client.
  // A failed accept throws and ends the loop; asio::detached discards the exception.
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(q.executor(), session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    server.record(Kind::accepted);
    auto peer = std::make_shared<Peer>();
    try {
      if (tls) {
        auto ws = std::make_unique<Peer::Secure>(std::move(socket), *tls);
        // Caught apart from the outer handler so that a failed handshake is recorded as such and
        // not as a closed connection.
        try {
          co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server,
                                                    asio::use_awaitable);
        } catch (const boost::system::system_error& e) {
          server.record(Kind::tlsFailed, e.code().message());
          co_return;
        }
        peer->ws = std::move(ws);
      } else {
        peer->ws = std::make_unique<Peer::Plain>(std::move(socket));
      }
      // The stream belongs to `peer`, which this frame holds, so the reference stays valid for the
      // whole connection.
      co_await std::visit([&](auto& ws) { return accept(*ws, peer); }, peer->ws);
    } catch (const boost::system::system_error& e) {
      // The read loop ends by throwing, so an orderly close by the client is recorded here just
      // like a broken connection.
      server.record(Kind::closed, e.code().message());
    }
    // A newer client may have taken over meanwhile. An older session that ends must then leave
    // `current` and `linked` alone.
    if (current == peer) {
      current.reset();
      linked = false;
    }
  }

  template <class WebSocket>
  asio::awaitable<void> accept(WebSocket& ws, std::shared_ptr<Peer> peer) {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    // The upgrade request is read by hand so that its target is known before deciding, then passed
    // to async_accept, which would otherwise try to read one itself.
    co_await beast::http::async_read(ws.next_layer(), buffer, request, asio::use_awaitable);
    if (refuse) {
      server.record(Kind::refused, std::string(request.target()));
      // Noted before the close: the link may see the drop (and start its back-off) before
      // this thread runs again, and a test measures the back-off from this moment.
      server.record(Kind::closed, "refused");
      beast::get_lowest_layer(ws).socket().close();
      co_return;
    }
    co_await ws.async_accept(request, asio::use_awaitable);
    // Set only after the upgrade is complete, so send() cannot write to a stream that is not open
    // yet.
    current = peer;
    linked = true;
    server.record(Kind::opened, std::string(request.target()));
    for (;;) {
      // async_read appends, so the last message is dropped first or it would be repeated in front
      // of the next.
      buffer.consume(buffer.size());
      co_await ws.async_read(buffer, asio::use_awaitable);
      server.record(ws.got_text() ? Kind::text : Kind::binary,
                    beast::buffers_to_string(buffer.data()));
    }
  }

  // Sends the queued messages in order, then clears `writing`. No suspension lies between finding
  // the outbox empty and clearing the flag, so a send() on the same queue cannot add a message
  // that nobody writes.
  asio::awaitable<void> writeAll(std::shared_ptr<Peer> peer) {
    while (!peer->outbox.empty()) {
      // These refer to the front element. send() may append during the write below, which leaves
      // references into a deque valid.
      auto& [text, binary] = peer->outbox.front();
      try {
        co_await std::visit(
            [&](auto& ws) {
              // The mode stays with the stream, so it is set for each message.
              ws->binary(binary);
              return ws->async_write(asio::buffer(text), asio::use_awaitable);
            },
            peer->ws);
      } catch (const boost::system::system_error&) {
        // After a failed write the rest cannot be delivered either, so it is discarded.
        peer->outbox.clear();
        break;
      }
      // The write used the string in place, so it may only go once the write has finished.
      peer->outbox.pop_front();
    }
    peer->writing = false;
  }

  asio::awaitable<void> closeGracefully(std::shared_ptr<Peer> peer) {
    try {
      co_await std::visit(
          [&](auto& ws) { return ws->async_close(websocket::close_code::normal, asio::use_awaitable); },
          peer->ws);
    } catch (const boost::system::system_error&) {
    }
    // Reached whether the closing handshake succeeded or failed, so the socket ends up closed
    // either way.
    peer->closeSocket();
  }
};

AssistantServer::AssistantServer(std::optional<ServerCertificate> tls, uint16_t port)
    : impl_(std::make_unique<Impl>(*this)) {
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(tls->certFile);
    impl_->tls->use_private_key_file(tls->keyFile, asio::ssl::context::pem);
  }
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(at.protocol());
  // Allows binding to a fixed port again while connections of an earlier server there are still
  // winding down.
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(at);
  acceptor.listen();
  // With port 0 the system chose one, so the real number is read back after binding.
  port_ = acceptor.local_endpoint().port();
  // The accept loop starts only after the set-up above. Clients may connect from listen() on; they
  // wait in the backlog until the loop runs.
  impl_->q.post([this] { asio::co_spawn(impl_->q.executor(), impl_->acceptLoop(), asio::detached); });
}

AssistantServer::~AssistantServer() {
  // sync waits until the queue has run this, so the sockets are closed on the thread that uses
  // them before the queue itself goes.
  impl_->q.sync([this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    if (impl_->current) impl_->current->closeSocket();
    impl_->current.reset();
    impl_->acceptorHolder.reset();
  });
  // Coroutines still suspended are destroyed with the io_context.
  impl_->queue.reset();
}

void AssistantServer::send(std::string text, bool binary) {
  impl_->q.post([this, text = std::move(text), binary] {
    auto peer = impl_->current;
    // Without a connected client the message is dropped silently, not kept for the next one.
    if (!peer) return;
    peer->outbox.emplace_back(text, binary);
    // The running writeAll() checks the outbox again after each message and will find this one.
    if (peer->writing) return;
    peer->writing = true;
    asio::co_spawn(impl_->q.executor(), impl_->writeAll(peer), asio::detached);
  });
}

void AssistantServer::close() {
  impl_->q.post([this] {
    // The coroutine receives its own share of the peer, which may stop being current before the
    // close is done.
    if (auto peer = impl_->current)
      asio::co_spawn(impl_->q.executor(), impl_->closeGracefully(peer), asio::detached);
  });
}

void AssistantServer::drop() {
  impl_->q.post([this] {
    if (impl_->current) impl_->current->closeSocket();
  });
}

// Looked at once per upgrade request, so a connection already open is unaffected.
void AssistantServer::refuseUpgrades(bool refuse) { impl_->refuse = refuse; }

bool AssistantServer::linked() const { return impl_->linked; }

void AssistantServer::record(Kind kind, std::string text) {
  // The time is taken before the lock, so waiting for it does not falsify the moment of the event.
  AssistantEvent event{kind, std::move(text), std::chrono::steady_clock::now()};
  // With a callback set, events go there alone, on the queue's thread, and next() sees none of
  // them.
  if (onEvent) {
    onEvent(event);
    return;
  }
  MutexLock guard(lock_);
  events_.push_back(std::move(event));
  arrived_.notify_all();
}

std::optional<AssistantEvent> AssistantServer::next(std::chrono::milliseconds timeout) {
  MutexLock guard(lock_);
  // The condition is tested before waiting as well, so an event that arrived earlier is returned
  // at once.
  if (!arrived_.wait_for(guard, timeout, [this]() REQUIRES(lock_) { return !events_.empty(); })) return std::nullopt;
  AssistantEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

// Events of other kinds met on the way are discarded. The deadline is fixed at the start: if 200
// of 500 ms pass before an unwanted event, the next wait gets 300.
std::optional<AssistantEvent> AssistantServer::nextOf(Kind kind, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast cuts off fractions, so less than a millisecond left counts as over. A timeout of
    // zero returns nothing even when a matching event is waiting.
    if (left.count() <= 0) return std::nullopt;
    auto event = next(left);
    if (!event || event->kind == kind) return event;
  }
}
