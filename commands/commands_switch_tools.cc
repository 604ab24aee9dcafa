// The tools that press switches and turn V-pots as a hand on a HUI would: transport, bank,
// show_track, pan, send assignment, plug-in windows, button presses; and the meter and
// last-button readings.

#include "bridge/button_map.h"
#include "bridge/hui_switch.h"
#include "bridge/channel_key.h"
#include "commands/commands.h"
#include "commands/resolution.h"
#include "commands/tool_results.h"
#include "core/ascii.h"
#include "core/text.h"
#include "hui/hui_shape.h"

#include <array>
#include <cmath>
#include <string_view>

using nlohmann::json;
using namespace ToolResults;

namespace {

struct TransportKey {
  std::string_view action;
  HUISwitch sw;
};
constexpr std::array<TransportKey, 12> kTransport = {{
    {"play", HUISwitches::play},
    {"stop", HUISwitches::stop},
    {"record", HUISwitches::record},
    {"rewind", HUISwitches::rewind},
    {"fast_forward", HUISwitches::fastForward},
    {"return_to_zero", HUISwitches::returnToZero},
    {"go_to_start", HUISwitches::returnToZero},
    {"go_to_end", HUISwitches::goToEnd},
    {"online", HUISwitches::online},
    {"loop", HUISwitches::loop},
    {"quick_punch", HUISwitches::quickPunch},
    {"audition", HUISwitches::audition},
}};

// The V-pot assignments besides pan: sends A-E.
constexpr std::array<std::pair<char, HUISwitch>, 5> kSends = {{{'A', HUISwitches::sendA},
                                                               {'B', HUISwitches::sendB},
                                                               {'C', HUISwitches::sendC},
                                                               {'D', HUISwitches::sendD},
                                                               {'E', HUISwitches::sendE}}};

constexpr int kBankTimesMax = 32;
// Plug-in editing is the first HUI port's alone.
constexpr int kPluginFaders = HUIShape::channelsPerPort;
constexpr int kPanTurns = 80, kPanStep = 2;
constexpr double kBankWait = 0.25, kPanAssignWait = 0.2, kTurnWait = 0.04;
constexpr double kDefaultMeterSeconds = 30;
constexpr int kQuietBelow = 3;

// The send switch for the first character of `send`, with its letter upper-cased. Only an
// ASCII letter can be one of A-E once upper-cased.
std::optional<std::pair<char, HUISwitch>> sendSwitch(const std::string& send) {
  if (send.empty() || static_cast<unsigned char>(send[0]) >= 0x80) return std::nullopt;
  const char letter = asciiUpper(send[0]);
  for (auto [l, sw] : kSends)
    if (l == letter) return std::pair(letter, sw);
  return std::nullopt;
}

const TransportKey* transportKey(std::string_view action) {
  for (const auto& k : kTransport)
    if (k.action == action) return &k;
  return nullptr;
}

json trackOnFader(const std::string& track, int slot) {
  json r = ok();
  r["track"] = track;
  r["fader"] = slot + 1;
  return r;
}

}  // namespace

Commands::Task<std::expected<std::pair<std::string, int>, json>> Commands::findOnDesk(std::string track,
                                                                                     std::string notFound) {
  auto names = co_await resolve(track);
  if (!names) co_return std::unexpected(failure(names.error().description()));
  if (names->empty()) co_return std::unexpected(failure(notFound));
  const std::string first = names->front();
  auto slot = co_await locate(first);
  if (!slot) co_return std::unexpected(failure(slot.error().description()));
  const std::optional<int>& found = *slot;
  if (!found) co_return std::unexpected(failure(notFound));
  co_return std::pair<std::string, int>(first, *found);
}

Commands::Outcome Commands::transport(const json& args) {
  std::string action = toLower(str(args, "action"));
  for (char& c : action)
    if (c == ' ' || c == '\t') c = '_';
  const TransportKey* key = transportKey(action);
  if (!key) co_return failure("Unknown transport action " + action);
  if (action == "record" && !boolean(args, "confirmed"))
    co_return needsConfirmation(std::string("Ask the user to confirm recording first."));
  co_await press(key->sw);
  json r = ok();
  r["action"] = action;
  co_return r;
}

Commands::Outcome Commands::bank(const json& args) {
  const bool left = toLower(str(args, "direction")) == "left";
  const bool channel = toLower(str(args, "step")) == "channel";
  const int times = whole(num(args, "times"), 1, 1, kBankTimesMax);
  const HUISwitch way = left ? (channel ? HUISwitches::channelLeft : HUISwitches::bankLeft)
                             : (channel ? HUISwitches::channelRight : HUISwitches::bankRight);
  for (int n = 0; n < times; ++n) {
    co_await press(way);
    co_await sleep(kBankWait);
  }
  json r = ok();
  r["banked"] = left ? "left" : "right";
  r["times"] = times;
  co_return r;
}

Commands::Outcome Commands::showTrack(const json& args) {
  const std::string track = str(args, "track");
  auto found = co_await findOnDesk(track, "Could not find " + track + " on the desk");
  if (!found) co_return found.error();
  co_return trackOnFader(found->first, found->second);
}

Commands::Outcome Commands::pan(const json& args) {
  const std::string track = str(args, "track");
  auto found = co_await findOnDesk(track, "Could not find " + track);
  if (!found) co_return found.error();
  const std::string name = found->first;
  const int slot = found->second;
  const double position = std::clamp(num(args, "position").value_or(0), -100.0, 100.0);

  co_await press(HUISwitches::pan);
  co_await sleep(kPanAssignWait);
  // Ring positions 1 (hard left) to 11 (hard right); std::round takes halves away from zero.
  const int target = static_cast<int>(std::round((position + 100) / 200 * 10)) + 1;
  for (int n = 0; n < kPanTurns; ++n) {
    const bool there = co_await onDesk([this, slot, target] {
      const int ring = bridge_.strip(slot).ring % 16;
      if (ring == target) return true;
      bridge_.turnVpot(slot, ring < target ? kPanStep : -kPanStep);
      return false;
    });
    if (there) break;
    co_await sleep(kTurnWait);
  }
  json r = ok();
  r["track"] = name;
  r["pan"] = number(position);
  co_return r;
}

Commands::Outcome Commands::flipSends(const json& args) {
  const auto found = sendSwitch(str(args, "send"));
  co_await press(found ? found->second : HUISwitches::pan);
  json r = ok();
  r["knobs_now_control"] = found ? "send " + std::string(1, found->first) : std::string("pan");
  co_return r;
}

Commands::Outcome Commands::showPlugins(const json& args) {
  const std::string track = str(args, "track");
  auto found = co_await findOnDesk(track, "Could not find " + track);
  if (!found) co_return found.error();
  const std::string name = found->first;
  const int slot = found->second;
  if (slot >= kPluginFaders)
    co_return failure("Pro Tools only allows plug-in editing on the first 8 faders. Say \"put " + name +
                      " on the first pack\" first.");
  co_await press({slot, ChannelKey::insert});
  co_return trackOnFader(name, slot);
}

Commands::Outcome Commands::meters(const json& args) {
  const double seconds = num(args, "seconds").value_or(kDefaultMeterSeconds);
  const auto at = now();
  json r = co_await onDesk([this, seconds, at] {
    json clipped = json::array(), quiet = json::array(), levels = json::array();
    for (int k = 0; k < Bridge::kSlots; ++k) {
      const StripView s = bridge_.strip(k);
      const std::string name = Resolution::trimmed(s.name);
      if (std::chrono::duration<double>(at - s.lastClip).count() < seconds) clipped.push_back(name);
      if (!name.empty()) {
        if (s.peak < kQuietBelow) quiet.push_back(name);
        json level = json::object();
        level["name"] = name;
        level["level"] = std::max(s.meter[0], s.meter[1]);
        level["peak"] = s.peak;
        levels.push_back(std::move(level));
      }
    }
    // In the same step as the reading, so no level that arrives in between is lost.
    bridge_.resetPeaks();
    json out = json::object();
    out["clipped_recently"] = std::move(clipped);
    out["quiet_since_last_check"] = std::move(quiet);
    out["meters_0_to_12"] = std::move(levels);
    return out;
  });
  r["ok"] = true;
  r["note"] = "Pro Tools only sends meters for the 32 faders on the desk.";
  co_return r;
}

Commands::Outcome Commands::pressButton(const json& args) {
  const std::string button = str(args, "button");
  // An empty name would be "contained" in the first row's label and press it. The rows are the
  // bridge's, which the page may replace: read on the desk queue, copied out.
  std::optional<ButtonLink> row;
  if (!Resolution::trimmed(button).empty()) {
    // Not awaited inside a conditional expression: GCC 12 fails to compile that.
    row = co_await onDesk([this, &button]() -> std::optional<ButtonLink> {
      const ButtonLink* found = ButtonMap::byName(bridge_.buttonMap(), button);
      return found ? std::optional(*found) : std::nullopt;
    });
  }
  const std::optional<HUISwitch> sw = row ? row->huiSwitch() : std::nullopt;
  if (!sw) co_return failure("No button called " + button);
  const std::string label = row->label;
  if ((label == "Record" || label == "Rec Ready All") && !boolean(args, "confirmed"))
    co_return needsConfirmation(std::nullopt);
  co_await press(*sw);
  json r = ok();
  r["pressed"] = label;
  co_return r;
}

Commands::Outcome Commands::lastButtonTool(const json&) {
  json r = ok();
  auto last = lastButton();
  if (!last) {
    r["last_button"] = nullptr;
    co_return r;
  }
  r["last_button"] = last->label;
  r["seconds_ago"] = std::chrono::duration_cast<std::chrono::seconds>(now() - last->when).count();
  co_return r;
}
