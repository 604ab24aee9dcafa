// The tools of levels and track states: listing, set_level, mute, solo, record-arm, unsolo.

#include "bridge/taper.h"
#include "commands/commands.h"
#include "commands/tool_results.h"
#include "ptsl/ptsl.h"

using nlohmann::json;
using namespace ToolResults;

namespace {

constexpr double kFaderWait = 0.15;
// A fader at or below this level is at the bottom: a relative change starts from -20 dB.
constexpr double kBottom = -150, kBottomBase = -20, kTop = 12;

json noTrackMatches(const std::string& tracks) { return failure("No track matches \"" + tracks + "\""); }

bool has(const json& args, const char* key) { return args.is_object() && args.contains(key); }

json deskEntry(const Commands::View& v) {
  json e = json::object();
  e["fader"] = v.slot + 1;
  e["name"] = v.name;
  e["level_db"] = tenth(v.db);
  e["mute"] = v.muted;
  e["solo"] = v.soloed;
  e["rec"] = v.armed;
  return e;
}

json sessionEntry(const PTSL::Track& t) {
  json e = json::object();
  e["name"] = t.name;
  e["mute"] = t.muted;
  e["solo"] = t.soloed;
  e["rec"] = t.armed;
  return e;
}

json movedEntry(const std::string& name, int slot, double from, double to) {
  json e = json::object();
  e["track"] = name;
  e["fader"] = slot + 1;
  e["from_db"] = tenth(from);
  e["to_db"] = tenth(to);
  return e;
}

}  // namespace

Commands::Outcome Commands::deskStatus(const json&) { co_return co_await status(); }

Commands::Outcome Commands::listTracks(const json&) {
  json result = json::object();
  result["on_desk"] = json::array();
  const std::vector<View> views = co_await view();
  for (const View& v : views)
    if (!v.name.empty()) result["on_desk"].push_back(deskEntry(v));
  // The desk part stands on its own when Pro Tools does not answer.
  if (auto tracks = co_await ptsl_.tracks()) {
    json session = json::array();
    for (const auto& t : *tracks) session.push_back(sessionEntry(t));
    result["session_tracks"] = std::move(session);
  }
  co_return result;
}

Commands::Outcome Commands::setLevel(const json& args) {
  const std::string tracks = str(args, "tracks");
  auto names = co_await resolve(tracks);
  if (!names) co_return std::unexpected(names.error());
  if (names->empty()) co_return noTrackMatches(tracks);
  const std::optional<double> db = num(args, "db");
  const double change = num(args, "change_db").value_or(0);
  // The curve in force now: a change of the settings replaces it on the desk queue.
  const Taper taper = co_await onDesk([this] { return bridge_.taper(); });

  json moved = json::array(), notFound = json::array();
  for (const std::string& name : *names) {
    auto slot = co_await locate(name);
    if (!slot) co_return std::unexpected(slot.error());
    const std::optional<int>& found = *slot;
    if (!found) {
      notFound.push_back(name);
      continue;
    }
    const int s = *found;
    const int p = co_await onDesk([this, s] { return bridge_.strip(s).hostFader; });
    const double from = taper.db(p);
    const double target = std::min(db ? *db : (from <= kBottom ? kBottomBase : from) + change, kTop);
    const int position = taper.position(target);
    co_await onDesk([this, s, position] { bridge_.setSlotFader(s, position); });
    co_await sleep(kFaderWait);
    moved.push_back(movedEntry(name, s, from, taper.db(position)));
  }
  json result = json::object();
  result["ok"] = !moved.empty();
  result["moved"] = std::move(moved);
  result["not_found_on_desk"] = std::move(notFound);
  co_return result;
}

Commands::Outcome Commands::setMute(const json& args) { co_return co_await setState("mute", args); }
Commands::Outcome Commands::setSolo(const json& args) { co_return co_await setState("solo", args); }
Commands::Outcome Commands::setRecordArm(const json& args) { co_return co_await setState("arm", args); }

Commands::Outcome Commands::setState(std::string kind, const json& args) {
  if (kind == "arm" && !boolean(args, "confirmed"))
    co_return needsConfirmation(std::string("Ask the user to confirm record-arming first."));
  const std::string tracks = str(args, "tracks");
  auto names = co_await resolve(tracks);
  if (!names) co_return std::unexpected(names.error());
  if (names->empty()) co_return noTrackMatches(tracks);
  // The key present with any value, null included, decides; only its absence means "on".
  const bool on = has(args, "on") ? boolean(args, "on") : true;
  auto done = co_await ptsl_.setState(kind, *names, on);
  if (!done) co_return std::unexpected(done.error());
  json result = json::object();
  result["ok"] = true;
  result["tracks"] = *names;
  result[kind] = on;
  co_return result;
}

Commands::Outcome Commands::unsoloAll(const json&) {
  auto tracks = co_await ptsl_.tracks();
  if (!tracks) co_return std::unexpected(tracks.error());
  std::vector<std::string> soloed;
  for (const auto& t : *tracks)
    if (t.soloed) soloed.push_back(t.name);
  if (!soloed.empty()) {
    auto done = co_await ptsl_.setState("solo", soloed, false);
    if (!done) co_return std::unexpected(done.error());
  }
  json result = json::object();
  result["ok"] = true;
  result["unsoloed"] = soloed;
  co_return result;
}
