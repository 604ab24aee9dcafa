// The executor's services: the desk view, resolution, locating a track on the desk, the
// argument readers, the pause and the last desk button.

#include "commands/commands.h"

#include "bridge/bridge.h"
#include "bridge/hui_switch.h"
#include "commands/executor.h"
#include "commands/resolution.h"
#include "commands/snapshots.h"
#include "core/json_fields.h"
#include "core/mutex.h"
#include "desk/desk.h"
#include "ptsl/ptsl.h"
#include "ptsl/ptsl_error.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <charconv>
#include <cmath>

using nlohmann::json;

namespace {

// The search banks right first, then left, by eight strips a press.
constexpr HUISwitch kBankWays[] = {HUISwitches::bankRight, HUISwitches::bankLeft};
constexpr int kBankPresses = 16;
constexpr double kSelectWait = 0.25, kBankWait = 0.3;

}  // namespace

Commands::Commands(Desk& desk, Bridge& bridge, PTSL& ptsl, boost::asio::any_io_executor pool, Options options)
    : desk_(desk),
      bridge_(bridge),
      ptsl_(ptsl),
      pool_(std::move(pool)),
      nowFn_(options.nowFn ? std::move(options.nowFn) : NowFn([] { return std::chrono::steady_clock::now(); })),
      timeScale_(options.timeScale),
      snapshots_(options.snapshots),
      line_(pool_) {}

std::optional<ButtonPress> Commands::lastButton() const {
  MutexLock hold(lock_);
  return lastButton_;
}

void Commands::noteButton(std::string label) {
  ButtonPress press{std::move(label), now()};
  MutexLock hold(lock_);
  lastButton_ = std::move(press);
}

std::vector<std::string> Commands::snapshotNames() const {
  std::vector<std::string> names;
  for (auto& f : Snapshots::all(snapshotFolder())) names.push_back(f.name);
  return names;
}

Commands::Task<std::vector<Commands::View>> Commands::view() {
  co_return co_await onDesk([this] {
    std::vector<View> views;
    for (int i = 0; i < Bridge::kSlots; ++i) {
      const StripView s = bridge_.strip(i);
      views.push_back({i, Resolution::trimmed(s.name), s.hostFader, s.db, s.muted, s.soloed, s.selected, s.recArmed});
    }
    return views;
  });
}

Commands::Task<std::expected<std::vector<std::string>, PTSLError>> Commands::resolve(std::string query) {
  auto tracks = co_await ptsl_.tracks();
  if (!tracks) co_return std::unexpected(tracks.error());
  std::vector<std::string> names;
  for (const auto& t : *tracks) names.push_back(t.name);
  co_return Resolution::resolve(query, names);
}

Commands::Task<void> Commands::press(HUISwitch sw) {
  co_await onDesk([this, sw] {
    bridge_.pressSwitch(sw, true);
    bridge_.pressSwitch(sw, false);
  });
}

Commands::Task<std::expected<std::optional<int>, PTSLError>> Commands::locate(std::string name) {
  std::optional<std::vector<std::string>> previous;
  if (auto tracks = co_await ptsl_.tracks()) {
    previous.emplace();
    for (const auto& t : *tracks)
      if (t.selected) previous->push_back(t.name);
  }
  // Not a braced list: GCC 12 cannot keep its array in a coroutine frame.
  const std::vector<std::string> only(1, name);
  auto selected = co_await ptsl_.select(only);
  if (!selected) co_return std::unexpected(selected.error());
  co_await sleep(kSelectWait);

  auto look = [this] {
    return onDesk([this]() -> std::optional<int> {
      for (int i = 0; i < Bridge::kSlots; ++i)
        if (bridge_.strip(i).selected) return i;
      return std::nullopt;
    });
  };
  std::optional<int> slot = co_await look();
  for (const HUISwitch way : kBankWays) {
    for (int n = 0; n < kBankPresses && !slot; ++n) {
      co_await press(way);
      co_await sleep(kBankWait);
      slot = co_await look();
    }
  }

  if (previous && !previous->empty() && *previous != only) {
    // Losing the old selection is not worth failing a found track for.
    co_await ptsl_.select(*previous);
  }
  co_return slot;
}

Commands::Task<void> Commands::sleep(double seconds) {
  const double scaled = std::max(0.0, seconds * timeScale_);
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(scaled)));
  boost::system::error_code cancelled;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
}

std::string Commands::str(const json& args, std::string_view key) {
  return JsonField::text(args, key).value_or(std::string());
}

std::optional<double> Commands::num(const json& args, std::string_view key) {
  if (auto n = JsonField::number(args, key)) return n;
  auto given = JsonField::text(args, key);
  if (!given) return std::nullopt;
  std::string_view text = *given;
  // from_chars, unlike strtod, ignores the user's locale; it takes no "+" of its own.
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  double d = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // "inf", "nan" and numbers too large for a double say no amount: the tools take their
  // defaults.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

bool Commands::boolean(const json& args, std::string_view key) {
  if (auto b = JsonField::boolean(args, key)) return *b;
  return JsonField::text(args, key) == "true";
}
