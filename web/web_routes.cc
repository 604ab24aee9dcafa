// What each request to the page gets (web_server.h lists the routes), on the "web" thread.
#include "core/json_fields.h"
#include "core/log.h"
#include "core/mutex.h"
#include "web/login_throttle.h"
#include "web/page_assets.h"
#include "web/session_cookie.h"
#include "web/web_server.h"
#include "web/web_sessions.h"
#include "web/web_state.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <openssl/ssl.h>

#include <fstream>
#include <sstream>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using State = WebServer::State;
using json = nlohmann::json;

namespace {

// The page's deepest request is a setting inside a section ({"networkMidi": {"allow": [...]}}).
constexpr int kMaxJsonDepth = 16;
// TLS 1.2 only with forward secrecy and an AEAD cipher; TLS 1.3's suites are all such.
constexpr const char* kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL";

// No page of another site may frame, script or style this one; it fetches nothing from outside.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// textAnswer calls this, and jsonAnswer builds on textAnswer, so pages, JSON and errors made by
// either carry the same headers.
void harden(State::Response& response) {
  response.set("Content-Security-Policy", kPolicy);
  response.set("X-Content-Type-Options", "nosniff");
  response.set("X-Frame-Options", "DENY");
  response.set("Referrer-Policy", "no-referrer");
  response.set(http::field::cache_control, "no-store");
}

}  // namespace

State::State(Options o, Hooks h)
    : options(std::move(o)),
      hooks(std::move(h)),
      access(options.access, options.fixedAccess),
      password(options.folder) {
  code = password.setupCode();
  passwordGeneration = password.generation();
}

std::expected<void, std::string> State::loadCertificate() {
  boost::system::error_code ec;
  tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                  asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  if (::SSL_CTX_set_cipher_list(tls.native_handle(), kTls12Ciphers) != 1)
    return std::unexpected(std::string("the page's TLS ciphers cannot be set"));
  const auto& pem = options.certificate;
  tls.use_certificate_chain(asio::buffer(pem.certificatePem), ec);
  if (!ec) tls.use_private_key(asio::buffer(pem.privateKeyPem), asio::ssl::context::pem, ec);
  if (ec) return std::unexpected("the page's certificate cannot be used (" + ec.message() + ")");
  return {};
}

void State::forgetCode() {
  MutexLock lock(codeLock);
  code.reset();
}

std::optional<std::string> State::setupCode() const {
  MutexLock lock(codeLock);
  return code;
}

State::Response State::textAnswer(const Request& request, http::status status, std::string text) {
  Response response{status, request.version()};
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  harden(response);
  response.keep_alive(request.keep_alive());
  response.body() = std::move(text);
  // prepare_payload derives Content-Length from the body, so it has to follow the assignment
  // above.
  response.prepare_payload();
  return response;
}

State::Response State::jsonAnswer(const Request& request, http::status status, const nlohmann::json& body) {
  // Text that is not valid UTF-8 gets replacement characters; by default dump would throw and end
  // the connection without an answer.
  auto response = textAnswer(request, status, body.dump(-1, ' ', false, json::error_handler_t::replace));
  response.set(http::field::content_type, "application/json");
  return response;
}

std::optional<WebSessions::Session> State::session(const Request& request) {
  const std::string id = SessionCookie::idIn(request[http::field::cookie]);
  if (id.empty()) return std::nullopt;
  return sessions.find(id, now());
}

void State::syncPassword() {
  password.reread();
  const uint64_t now = password.generation();
  if (now == passwordGeneration) return;
  passwordGeneration = now;
  sessions.closeAll();
  forgetCode();
}

asio::awaitable<State::Response> State::signIn(const Request& request, const json& body, const Address& peer) {
  const std::string target(request.target());
  const bool login = target == "/api/login";
  // Counted per host (an IPv6 /64); one check at a time each, so guesses sent side by side
  // wait as guesses sent one after another do.
  const std::string key = hostKey(peer);
  const auto wait = throttle.wait(key, now());
  if (wait || verifying.contains(key)) {
    auto response =
        jsonAnswer(request, http::status::too_many_requests, {{"error", "Too many wrong tries; wait a moment."}});
    response.set(http::field::retry_after, std::to_string(wait ? (wait->count() + 999) / 1000 : 1));
    co_return response;
  }
  if (login && !password.isSet())
    co_return jsonAnswer(request, http::status::conflict, {{"error", "No password is set yet."}});
  using Outcome = std::expected<void, std::string>;
  verifying.insert(key);
  // Built apart from the co_await: GCC 12 mishandles a lambda with captured strings made as a
  // temporary inside the awaited expression (it frees them twice).
  const std::string typed = JsonField::text(body, "password").value_or("");
  const std::string proof = JsonField::text(body, "proof").value_or("");
  auto check = [this, login, typed, proof](Reply<Outcome> reply) {
    asio::post(hashing, [this, login, typed, proof, reply = std::move(reply)] {
      if (!login) return reply(password.change(proof, typed));
      reply(password.verify(typed) ? Outcome{} : Outcome(std::unexpected("Wrong password.")));
    });
  };
  const Outcome outcome = co_await ask<Outcome>(ioHolder, awaited, std::move(check));
  verifying.erase(key);
  const std::string host = peer.to_string();
  if (!outcome) {
    throttle.failed(key, now());
    if (login) Log::warn("Web page: a wrong password from " + host + ".");
    co_return jsonAnswer(request, http::status::forbidden, {{"error", outcome.error()}});
  }
  // A new password ends every session, this browser's old one among them.
  syncPassword();
  if (!login) Log::info("Web page: the password was set from " + host + ".");
  throttle.succeeded(key);
  auto opened = sessions.open(now());
  if (!opened) co_return jsonAnswer(request, http::status::internal_server_error, {{"error", opened.error()}});
  auto response = jsonAnswer(request, http::status::ok, {{"token", opened->token}});
  response.set(http::field::set_cookie, SessionCookie::opening(opened->id));
  co_return response;
}

asio::awaitable<State::Response> State::answer(const Request& request, const Address& peer) {
  const std::string target(request.target());
  syncPassword();
  if (request.method() == http::verb::post) co_return co_await post(request, peer);
  if (request.method() != http::verb::get && request.method() != http::verb::head)
    co_return textAnswer(request, http::status::method_not_allowed, "Not allowed.\n");

  if (target == "/api/status") {
    json body;
    body["status"] = co_await ask<json>(ioHolder, awaited, hooks.status);
    auto signedIn = session(request);
    body["web"] = {{"passwordSet", password.isSet()},
                   {"signedIn", bool(signedIn)},
                   {"fingerprint", options.certificate.fingerprint}};
    // The token rides only on a same-site answer: a page elsewhere cannot read it (no CORS).
    if (signedIn) {
      body["web"]["token"] = signedIn->token;
      if (hooks.owner) body["owner"] = co_await ask<json>(ioHolder, awaited, hooks.owner);
    }
    co_return jsonAnswer(request, http::status::ok, body);
  }
  if (target == "/api/log") {
    if (!session(request)) co_return textAnswer(request, http::status::unauthorized, "Sign in first.\n");
    std::ifstream in(hooks.logFile(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto response = textAnswer(request, http::status::ok, text.str());
    response.set(http::field::content_disposition, "attachment; filename=\"vantlow.log\"");
    co_return response;
  }
  if (auto asset = pageAsset(target)) {
    auto response = textAnswer(request, http::status::ok, std::string(asset->body));
    response.set(http::field::content_type, asset->type);
    co_return response;
  }
  co_return textAnswer(request, http::status::not_found, "Not found.\n");
}

asio::awaitable<State::Response> State::post(const Request& request, const Address& peer) {
  const std::string target(request.target());
  const auto at = now();
  // A form or a script on another site may send a POST here; a browser names where it comes
  // from on every POST, so one that names no origin did not come from this page either.
  if (request[http::field::origin] != "https://" + std::string(request[http::field::host]))
    co_return textAnswer(request, http::status::forbidden, "This page did not send that.\n");
  const auto parsed = parseJsonLimited(request.body(), kMaxJsonDepth);
  if (!parsed || !parsed->is_object())
    co_return jsonAnswer(request, http::status::bad_request, {{"error", "The request is not JSON."}});
  const json& body = *parsed;

  if (target == "/api/login" || target == "/api/password") co_return co_await signIn(request, body, peer);

  // Everything else changes something: a signed-in browser, and this page's token.
  auto signedIn = session(request);
  if (!signedIn) co_return jsonAnswer(request, http::status::unauthorized, {{"error", "Sign in first."}});
  if (!sessions.tokenMatches(signedIn->id, request["X-Vantlow-Token"], at))
    co_return jsonAnswer(request, http::status::forbidden,
                         {{"error", "This page's token is missing or stale; reload."}});
  if (target == "/api/logout") {
    sessions.close(signedIn->id);
    auto response = jsonAnswer(request, http::status::ok, json::object());
    response.set(http::field::set_cookie, SessionCookie::ending());
    co_return response;
  }
  WebAnswer done;
  if (target == "/api/settings") {
    done = co_await ask<WebAnswer>(ioHolder, awaited,
                                   [this, &body](Reply<WebAnswer> reply) { hooks.settings(body, std::move(reply)); });
  } else if (target == "/api/action") {
    done = co_await ask<WebAnswer>(ioHolder, awaited,
                                   [this, &body](Reply<WebAnswer> reply) { hooks.action(body, std::move(reply)); });
  } else {
    co_return textAnswer(request, http::status::not_found, "Not found.\n");
  }
  co_return jsonAnswer(request, http::status(done.status), done.body);
}
