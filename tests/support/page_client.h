#pragma once
// A browser's requests to the page, from the test's own process: one HTTPS request on a
// connection of its own, or the first pushes of /live, over real TLS to 127.0.0.1. The page's
// certificate is not checked (the tests that check it use the page driver). Each request names
// the page's host and comes from its origin, as the page's own script sends it. Throws what
// Boost.Beast throws when the page closes the connection or does not answer within 10 s.
// Links OpenSSL::SSL.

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
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

struct PageAnswer {
  int status = 0;
  std::string body;
  std::string cookie;  // the Set-Cookie header's name=value, when there is one
};

class PageClient {
 public:
  explicit PageClient(int port) : port_(port) {}

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // `body` goes as JSON unless it is null; `cookie` and `token` as a signed-in page sends them.
  PageAnswer request(boost::beast::http::verb verb, const std::string& target, const nlohmann::json& body = nullptr,
                     const std::string& cookie = {}, const std::string& token = {}) const {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
    boost::beast::ssl_stream<boost::beast::tcp_stream> stream(io, tls);
    connect(boost::beast::get_lowest_layer(stream));
    stream.handshake(boost::asio::ssl::stream_base::client);
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, host());
    req.set(http::field::origin, "https://" + host());
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    if (!token.empty()) req.set("X-Vantlow-Token", token);
    if (!body.is_null()) {
      req.set(http::field::content_type, "application/json");
      req.body() = body.dump();
      req.prepare_payload();
    }
    http::write(stream, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    const std::string setCookie(response[http::field::set_cookie]);
    return {int(response.result_int()), response.body(), setCookie.substr(0, setCookie.find(';'))};
  }

  // What /live pushes to a browser that has not signed in, up to and with the first status
  // message: each message's text, one a line.
  std::string livePushes() const {
    namespace http = boost::beast::http;
    boost::asio::io_context io;
    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_client);
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> ws(io, tls);
    connect(boost::beast::get_lowest_layer(ws));
    ws.next_layer().handshake(boost::asio::ssl::stream_base::client);
    ws.set_option(boost::beast::websocket::stream_base::decorator(
        [origin = "https://" + host()](boost::beast::websocket::request_type& r) {
          r.set(http::field::origin, origin);
        }));
    ws.handshake(host(), "/live");
    std::string all;
    for (bool status = false; !status;) {
      boost::beast::flat_buffer buffer;
      ws.read(buffer);
      const std::string text = boost::beast::buffers_to_string(buffer.data());
      all += text + "\n";
      status = nlohmann::json::parse(text, nullptr, false).value("kind", "") == "status";
    }
    return all;
  }

 private:
  void connect(boost::beast::tcp_stream& stream) const {
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), uint16_t(port_)));
    stream.expires_after(std::chrono::seconds(10));
  }

  int port_;
};
