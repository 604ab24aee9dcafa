// The live pushes to the browsers watching (GET /live, web_server.h), on the "web" thread.
// While one watches, a tick every kDeskEvery asks the desk queue for the desk view and, every
// kStatusEvery, the main thread for the status and, while a signed-in browser watches, the log
// for its last lines (pushed to signed-in browsers only); each kind is
// pushed only when its text changed. Each watcher keeps only the newest unsent message of
// each kind, so a slow browser costs three messages of memory, never a backlog.
#include "web/desk_view.h"
#include "web/web_server.h"
#include "web/web_state.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>

#include <algorithm>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using State = WebServer::State;
using json = nlohmann::json;

State::Watcher::Watcher(Stream stream) : ws(std::move(stream)), wake(ws.get_executor()) {
  wake.expires_at(asio::steady_timer::time_point::max());
}

asio::awaitable<void> State::live(Stream stream, Request request) {
  // A page on another site may open a WebSocket to any address; the browser names that site.
  const std::string own = "https://" + std::string(request[beast::http::field::host]);
  if (request[beast::http::field::origin] != own) co_return;
  auto watcher = std::make_shared<Watcher>(std::move(stream));
  syncPassword();
  if (auto signedIn = session(request)) watcher->sessionId = signedIn->id;
  watcher->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  watcher->ws.read_message_max(4096);
  co_await watcher->ws.async_accept(request, asio::use_awaitable);
  watchers.insert(watcher);
  // What the others already have, this one gets at once.
  for (const auto& [kind, text] : last)
    if (mayGet(*watcher, kind)) watcher->pending[kind] = text;
  asio::co_spawn(io, write(watcher), [](const std::exception_ptr&) {});
  startTicking();
  beast::flat_buffer buffer;
  // The browser sends nothing; reading notices when it goes.
  for (;;) {
    auto [ec, size] = co_await watcher->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    buffer.consume(size);
  }
  watcher->closed = true;
  watcher->wake.cancel();
  watchers.erase(watcher);
}

asio::awaitable<void> State::write(std::shared_ptr<Watcher> watcher) {
  while (!watcher->closed) {
    if (watcher->pending.empty()) {
      co_await watcher->wake.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    auto next = watcher->pending.begin();
    std::string text = std::move(next->second);
    watcher->pending.erase(next);
    auto [ec, n] = co_await watcher->ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
  }
}

void State::push(const std::string& kind, json data) {
  std::string text =
      json{{"kind", kind}, {"data", std::move(data)}}.dump(-1, ' ', false, json::error_handler_t::replace);
  if (last[kind] == text) return;
  last[kind] = text;
  for (const auto& watcher : watchers) {
    if (!mayGet(*watcher, kind)) {
      watcher->pending.erase(kind);
      continue;
    }
    watcher->pending[kind] = text;
    watcher->wake.cancel();
  }
}

bool State::mayGet(const Watcher& watcher, const std::string& kind) const {
  // Log lines name peers, sessions and who tried a wrong password, and the owner's status holds
  // the phone app's link code: for the box's owner only.
  if (kind != "log" && kind != "owner") return true;
  return !watcher.sessionId.empty() && sessions.isLive(watcher.sessionId, now());
}

void State::startTicking() {
  if (ticking) return;
  ticking = true;
  asio::co_spawn(io, tick(), [this](const std::exception_ptr&) { ticking = false; });
}

asio::awaitable<void> State::tick() {
  const auto statusEvery = int(std::chrono::milliseconds(kStatusEvery) / kDeskEvery);
  int count = 0;
  while (!watchers.empty()) {
    if (count++ % statusEvery == 0) {
      push("status", co_await ask<json>(ioHolder, awaited, hooks.status));
      // A password set from the console ends the sessions, and the log pushes with them.
      syncPassword();
      const bool anySignedIn =
          std::any_of(watchers.begin(), watchers.end(), [this](const auto& w) { return mayGet(*w, "log"); });
      if (anySignedIn) {
        json lines = hooks.logLines();
        push("log", std::move(lines));
        if (hooks.owner) push("owner", co_await ask<json>(ioHolder, awaited, hooks.owner));
      }
    }
    // The curve apart: it changes only with the settings, so it goes once, not with every move.
    const DeskView view = co_await ask<DeskView>(ioHolder, awaited, hooks.desk);
    push("taper", taperJson(view));
    push("desk", deskViewJson(view));
    ticker.expires_after(kDeskEvery);
    co_await ticker.async_wait(asio::use_awaitable);
  }
  // Nobody watches: nothing is gathered, and what was last pushed is forgotten, so the next
  // watcher starts from what is there then.
  last.clear();
}
