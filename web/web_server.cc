// The server's sockets, TLS and connections, on the "web" thread (web_server.h). What each
// request gets is in web_routes.cc; the live pushes in web_live.cc.
#include "web/web_server.h"

#include "core/log.h"
#include "core/config.h"
#include "web/host_check.h"
#include "web/login_throttle.h"
#include "web/web_state.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <exception>
#include <utility>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using State = WebServer::State;

namespace {

constexpr auto kHandshakeTime = std::chrono::seconds(15);
constexpr auto kIdleTime = std::chrono::seconds(60);
constexpr size_t kHeaderLimit = size_t{8} * 1024;
constexpr size_t kBodyLimit = size_t{64} * 1024;

// Ends a coroutine's exception quietly: a peer that goes away mid-request is no fault of ours.
void ignoreEnd(const std::exception_ptr&) {}

bool outOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

asio::awaitable<void> State::serve(tcp::socket socket) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  // Strangers are refused before any work: no TLS, no byte read.
  if (ec || !access(peer.address())) {
    if (!ec) ++refused;
    socket.close(ec);
    co_return;
  }
  // Past the limits a new connection is closed at once: one host, or a few, holding many
  // connections open cannot keep the page from the others or from descriptors.
  const std::string host = hostKey(peer.address());
  if (connections->open >= kMaxConnections || connections->perHost[host] >= kMaxPerHost) {
    if (connections->perHost[host] == 0) connections->perHost.erase(host);
    socket.close(ec);
    co_return;
  }
  ++connections->open;
  ++connections->perHost[host];
  struct Held {
    std::shared_ptr<Connections> counts;
    std::string host;
    ~Held() {
      --counts->open;
      if (--counts->perHost[host] == 0) counts->perHost.erase(host);
    }
  } held{connections, host};
  Stream stream(beast::tcp_stream(std::move(socket)), tls);
  beast::get_lowest_layer(stream).expires_after(kHandshakeTime);
  co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    beast::get_lowest_layer(stream).expires_after(kIdleTime);
    co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
    Request request = parser.release();
    const std::string host(request[http::field::host]);
    if (!hostIsOwn(host, names, ownAddresses())) {
      co_await http::async_write(stream, textAnswer(request, http::status::misdirected_request, "Unknown host.\n"),
                                 asio::use_awaitable);
      break;
    }
    if (beast::websocket::is_upgrade(request) && request.target() == "/live") {
      beast::get_lowest_layer(stream).expires_never();
      co_await live(std::move(stream), std::move(request));
      co_return;
    }
    Response response = co_await answer(request, peer.address());
    const bool keep = response.keep_alive();
    co_await http::async_write(stream, response, asio::use_awaitable);
    if (!keep) break;
  }
  beast::get_lowest_layer(stream).expires_after(kHandshakeTime);
  co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> State::accept(tcp::acceptor& acceptor) {
  asio::steady_timer pause(io);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;
    if (outOfResources(ec)) {
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    if (ec) continue;  // a peer gone before the accept: the next one
    asio::co_spawn(io, serve(std::move(socket)), ignoreEnd);
  }
}

std::expected<void, std::string> State::listen(tcp::acceptor& acceptor, const tcp::endpoint& at) {
  boost::system::error_code ec;
  acceptor.open(at.protocol(), ec);
  if (!ec && at.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor.close();
    return std::unexpected("the page cannot listen on port " + std::to_string(at.port()) + " (" + ec.message() + ")");
  }
  return {};
}

std::expected<std::unique_ptr<WebServer>, std::string> WebServer::start(Options options, Hooks hooks) {
  auto state = std::make_unique<State>(std::move(options), std::move(hooks));
  if (auto loaded = state->loadCertificate(); !loaded) return std::unexpected(loaded.error());
  if (auto v4 = state->listen(state->acceptor4, {asio::ip::address_v4::any(), state->options.port}); !v4)
    return std::unexpected(v4.error());
  // Port 0 (tests): the one the system chose, for IPv6 too.
  state->options.port = state->acceptor4.local_endpoint().port();
  // Without IPv6 the page is on IPv4 alone.
  if (auto v6 = state->listen(state->acceptor6, {asio::ip::address_v6::any(), state->options.port}); !v6)
    Log::info("Web page: no IPv6 (" + v6.error() + ").");
  state->access.start(state->io);
  asio::co_spawn(state->io, state->accept(state->acceptor4), ignoreEnd);
  if (state->acceptor6.is_open()) asio::co_spawn(state->io, state->accept(state->acceptor6), ignoreEnd);
  State* raw = state.get();
  state->hashingThread = std::thread([raw] {
    pthread_setname_np(pthread_self(), "web-password");
    raw->hashing.run();
  });
  state->thread = std::thread([raw] {
    pthread_setname_np(pthread_self(), "web");
    raw->io.run();
  });
  Log::info("Web page: https://" + raw->names.back() + ":" + std::to_string(raw->options.port) +
            "/ (certificate SHA-256 " + raw->options.certificate.fingerprint + ").");
  if (auto code = raw->setupCode()) {
    Log::info(
        "Web page: no password is set yet. Set one with `vantlow --set-web-password` on this computer, or "
        "with the one-time setup code that `vantlow status` shows.");
  }
  return std::unique_ptr<WebServer>(new WebServer(std::move(state)));
}

WebServer::WebServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

WebServer::~WebServer() {
  state_->io.stop();
  if (state_->thread.joinable()) state_->thread.join();
  // A hash under way finishes; what waited is dropped with its reply.
  state_->hashing.stop();
  if (state_->hashingThread.joinable()) state_->hashingThread.join();
}

uint16_t WebServer::port() const { return state_->options.port; }

const std::string& WebServer::fingerprint() const { return state_->options.certificate.fingerprint; }

std::optional<std::string> WebServer::setupCode() const { return state_->setupCode(); }

void WebServer::setAccess(const NetworkMidiSettings& settings) {
  asio::post(state_->io, [state = state_.get(), settings] { state->access.setSettings(settings); });
}
