// The tools of markers and session editing: add_marker, go_to_marker, list_markers,
// rename_track, create_tracks, save_session, undo, bounce_mix. Each is one or two scripting
// calls; a refusal or a silent Pro Tools ends the tool with its text (the dispatcher's error).

#include "commands/commands.h"
#include "commands/tool_results.h"
#include "core/text.h"
#include "ptsl/ptsl.h"

#include <algorithm>
#include <charconv>

using nlohmann::json;
using namespace ToolResults;

namespace {

constexpr double kSaveDeadline = 30;
constexpr int kMostTracks = 64;

// The number a marker reference spells: digits with an optional leading "+" or "-" and
// nothing else; nothing for any other text or a number too large.
std::optional<int64_t> markerNumber(std::string_view q) {
  std::string_view digits = q;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (q.starts_with('+')) q.remove_prefix(1);  // from_chars takes a "-" but no "+"
  int64_t n = 0;
  auto [end, error] = std::from_chars(q.data(), q.data() + q.size(), n);
  if (error != std::errc() || end != q.data() + q.size()) return std::nullopt;
  return n;
}

// The marker a spoken reference means: an exact name (any case) first, then the first name
// that contains it, then the marker with that number.
const PTSL::Marker* chooseMarker(const std::vector<PTSL::Marker>& markers, const std::string& q) {
  for (const auto& m : markers)
    if (toLower(m.name) == q) return &m;
  for (const auto& m : markers)
    if (toLower(m.name).find(q) != std::string::npos) return &m;
  if (auto n = markerNumber(q))
    for (const auto& m : markers)
      if (m.number == *n) return &m;
  return nullptr;
}

}  // namespace

Commands::Outcome Commands::addMarker(const json& args) {
  std::string name = str(args, "name");
  if (name.empty()) name = "Marker";
  auto number = co_await ptsl_.addMarker(name);
  if (!number) co_return std::unexpected(number.error());
  json r = ok();
  r["marker"] = name;
  r["number"] = *number;
  co_return r;
}

Commands::Outcome Commands::goToMarker(const json& args) {
  const std::string name = str(args, "name");
  auto markers = co_await ptsl_.markers();
  if (!markers) co_return std::unexpected(markers.error());
  const PTSL::Marker* chosen = chooseMarker(*markers, toLower(name));
  if (!chosen) {
    json r = failure("No marker called " + name);
    r["markers"] = json::array();
    for (const auto& m : *markers) r["markers"].push_back(m.name);
    co_return r;
  }
  const PTSL::Marker marker = *chosen;
  auto moved = co_await ptsl_.goToMarker(marker.number);
  if (!moved) co_return std::unexpected(moved.error());
  json r = ok();
  r["marker"] = marker.name;
  co_return r;
}

Commands::Outcome Commands::listMarkers(const json&) {
  auto markers = co_await ptsl_.markers();
  if (!markers) co_return std::unexpected(markers.error());
  json list = json::array();
  for (const auto& m : *markers) {
    json e = json::object();
    e["number"] = m.number;
    e["name"] = m.name;
    list.push_back(std::move(e));
  }
  json r = ok();
  r["markers"] = std::move(list);
  co_return r;
}

Commands::Outcome Commands::renameTrack(const json& args) {
  const std::string from = str(args, "from"), to = str(args, "to");
  auto names = co_await resolve(from);
  if (!names) co_return std::unexpected(names.error());
  if (names->empty()) co_return failure("No track matches " + from);
  // A reference that means several tracks renames only the first: one name fits one track.
  const std::string old = names->front();
  auto renamed = co_await ptsl_.rename(old, to);
  if (!renamed) co_return std::unexpected(renamed.error());
  json r = ok();
  r["renamed"] = old;
  r["to"] = to;
  co_return r;
}

Commands::Outcome Commands::createTracks(const json& args) {
  // A count that is no number (absent, "inf", "nan", text) makes one track.
  const int count = whole(num(args, "count"), 1, 1, kMostTracks);
  std::string name = str(args, "name");
  if (name.empty()) name = "Audio";
  auto created = co_await ptsl_.createTracks(count, name, boolean(args, "stereo"), str(args, "type"));
  if (!created) co_return std::unexpected(created.error());
  json r = ok();
  r["created"] = *created;
  co_return r;
}

Commands::Outcome Commands::saveSession(const json&) {
  auto saved = co_await ptsl_.call("SaveSession", std::nullopt, kSaveDeadline);
  if (!saved) co_return std::unexpected(saved.error());
  co_return ok();
}

Commands::Outcome Commands::undo(const json&) {
  auto undone = co_await ptsl_.undo();
  if (!undone) co_return std::unexpected(undone.error());
  co_return ok();
}

Commands::Outcome Commands::bounceMix(const json& args) {
  std::string name = str(args, "name");
  if (name.empty()) name = "Vantlow Bounce";
  // Only "wav" asks for a WAV file; any other format, or none, gives an MP3 file.
  const bool mp3 = toLower(str(args, "format")) != "wav";
  auto bounced = co_await ptsl_.bounce(name, mp3);
  if (!bounced) co_return std::unexpected(bounced.error());
  json r = ok();
  r["file"] = name;
  r["where"] = "the session's Bounced Files folder";
  co_return r;
}
