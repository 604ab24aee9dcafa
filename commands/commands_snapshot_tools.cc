// Fader snapshots: taking one of the live desk (saveSnapshot, for the assistant, the menu and the
// desk button) and the tools snapshot_save, snapshot_recall, snapshot_list, snapshot_compare.
// The files themselves are the store's (commands/snapshots.h).

#include "commands/commands.h"
#include "commands/snapshot_file.h"
#include "commands/snapshots.h"
#include "commands/tool_results.h"
#include "core/local_time.h"
#include "core/log.h"

#include <cmath>
#include <cstdlib>

using nlohmann::json;
using namespace ToolResults;

namespace {

// A fader this close to its saved position (in fader units) is left where it is.
constexpr int kRecallTolerance = 2;
// The pause after each recalled fader, so Pro Tools takes the moves one by one.
constexpr double kRecallWait = 0.1;
// Levels closer than this to the saved ones are not worth mentioning.
constexpr double kCompareThreshold = 0.5;

std::chrono::sys_seconds nowSeconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

json noSnapshot(const std::string& name) { return failure("No snapshot called " + name); }

// The first strip, in slot order, that shows `name`; nothing when none does.
const Commands::View* showing(const std::vector<Commands::View>& views, const std::string& name) {
  for (const auto& v : views)
    if (v.name == name) return &v;
  return nullptr;
}

}  // namespace

Commands::Task<json> Commands::saveSnapshot(std::string name) {
  const std::vector<View> views = co_await view();
  std::vector<SnapshotItem> strips;
  for (const View& v : views) strips.push_back(SnapshotItem{v.slot, v.name, v.pos, v.db});
  // The snapshot is worth having without the session's name.
  auto session = co_await ptsl_.sessionName();
  const auto saved = nowSeconds();
  // With no name, the moment it was saved, as the user reads dates and times: the same moment
  // as the snapshot's own.
  if (name.empty()) name = "Snapshot " + localDateTime(saved);
  const SnapshotVersion version = Snapshots::versionOf(strips, session ? std::move(*session) : std::string(), saved);
  const size_t n = version.items.size();

  if (auto saved = Snapshots::save(name, version, snapshotFolder()); !saved) {
    // Saying "saved" when it was not would leave the user trusting a snapshot that is not there.
    const std::string text = "Could not save the snapshot " + name + ": " + saved.error().description();
    Log::warn(text);
    co_return failure(text);
  }
  Log::info("Snapshot saved: " + name + " (" + std::to_string(n) + " faders)");
  json r = json::object();
  r["ok"] = true;
  r["snapshot"] = name;
  r["faders"] = n;
  co_return r;
}

Commands::Outcome Commands::snapshotSave(const json& args) { co_return co_await saveSnapshot(str(args, "name")); }

Commands::Outcome Commands::snapshotRecall(const json& args) {
  const std::string name = str(args, "name");
  const std::filesystem::path folder = snapshotFolder();
  std::optional<SnapshotFile> file = Snapshots::load(name, folder);
  if (!file || file->versions.empty()) {
    json r = noSnapshot(name);
    r["snapshots"] = json::array();
    for (const SnapshotFile& f : Snapshots::all(folder)) r["snapshots"].push_back(f.name);
    co_return r;
  }
  const SnapshotVersion version = std::move(file->versions.back());
  const std::vector<View> views = co_await view();

  json moved = json::array(), notOnDesk = json::array();
  for (const SnapshotItem& item : version.items) {
    // The strip it was saved on, if that still shows the track; else wherever the track is now.
    const View* strip = nullptr;
    for (const View& v : views)
      if (v.slot == item.slot && v.name == item.name) {
        strip = &v;
        break;
      }
    if (!strip) strip = showing(views, item.name);
    if (!strip) {
      notOnDesk.push_back(item.name);
      continue;
    }
    if (std::llabs(int64_t(strip->pos) - item.position) <= kRecallTolerance) continue;
    const int slot = strip->slot;
    const int position = int(item.position);
    co_await onDesk([this, slot, position] { bridge_.setSlotFader(slot, position); });
    moved.push_back(item.name);
    co_await sleep(kRecallWait);
  }
  json r = json::object();
  r["ok"] = true;
  r["snapshot"] = file->name;
  r["moved"] = std::move(moved);
  r["not_on_desk"] = std::move(notOnDesk);
  r["saved"] = Snapshots::formatTime(version.saved);
  co_return r;
}

Commands::Outcome Commands::snapshotList(const json&) {
  json list = json::array();
  for (const SnapshotFile& f : Snapshots::all(snapshotFolder())) {
    json e = json::object();
    e["name"] = f.name;
    e["versions"] = f.versions.size();
    e["faders"] = f.versions.empty() ? 0 : f.versions.back().items.size();
    e["last_saved"] = Snapshots::formatTime(f.versions.empty() ? nowSeconds() : f.versions.back().saved);
    list.push_back(std::move(e));
  }
  json r = json::object();
  r["ok"] = true;
  r["snapshots"] = std::move(list);
  co_return r;
}

Commands::Outcome Commands::snapshotCompare(const json& args) {
  const std::string name = str(args, "name");
  std::optional<SnapshotFile> file = Snapshots::load(name, snapshotFolder());
  if (!file || file->versions.empty()) co_return noSnapshot(name);
  const SnapshotVersion version = std::move(file->versions.back());
  const std::vector<View> views = co_await view();

  json changed = json::array();
  for (const SnapshotItem& item : version.items) {
    const View* strip = showing(views, item.name);
    if (!strip || std::fabs(strip->db - item.db) < kCompareThreshold) continue;
    json e = json::object();
    e["track"] = item.name;
    e["was_db"] = tenth(item.db);
    e["now_db"] = tenth(strip->db);
    changed.push_back(std::move(e));
  }
  json r = json::object();
  r["ok"] = true;
  r["snapshot"] = file->name;
  r["changed"] = std::move(changed);
  co_return r;
}
