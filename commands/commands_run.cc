// Dispatch: the tool table and the one place where failures become results.

#include "commands/commands.h"

#include "commands/tool_results.h"
#include "core/log.h"
#include "ptsl/ptsl_error.h"

#include <boost/asio/co_spawn.hpp>

using nlohmann::json;
using ToolResults::failure;

const std::map<std::string, Commands::Tool, std::less<>>& Commands::tools() {
  static const auto& table = *new std::map<std::string, Tool, std::less<>>{
      {"desk_status", &Commands::deskStatus},
      {"list_tracks", &Commands::listTracks},
      {"set_level", &Commands::setLevel},
      {"set_mute", &Commands::setMute},
      {"set_solo", &Commands::setSolo},
      {"set_record_arm", &Commands::setRecordArm},
      {"unsolo_all", &Commands::unsoloAll},
      {"transport", &Commands::transport},
      {"bank", &Commands::bank},
      {"show_track", &Commands::showTrack},
      {"pan", &Commands::pan},
      {"flip_sends", &Commands::flipSends},
      {"show_plugins", &Commands::showPlugins},
      {"meters", &Commands::meters},
      {"press", &Commands::pressButton},
      {"last_button", &Commands::lastButtonTool},
      {"add_marker", &Commands::addMarker},
      {"go_to_marker", &Commands::goToMarker},
      {"list_markers", &Commands::listMarkers},
      {"rename_track", &Commands::renameTrack},
      {"create_tracks", &Commands::createTracks},
      {"save_session", &Commands::saveSession},
      {"undo", &Commands::undo},
      {"bounce_mix", &Commands::bounceMix},
      {"snapshot_save", &Commands::snapshotSave},
      {"snapshot_recall", &Commands::snapshotRecall},
      {"snapshot_list", &Commands::snapshotList},
      {"snapshot_compare", &Commands::snapshotCompare},
  };
  return table;
}

Commands::Task<json> Commands::run(std::string tool, json args) {
  // The work runs on the worker pool whichever executor the caller is on (the link's queue).
  co_return co_await boost::asio::co_spawn(pool_, dispatch(std::move(tool), std::move(args)),
                                           boost::asio::use_awaitable);
}

Commands::Task<json> Commands::dispatch(std::string tool, json args) {
  auto it = tools().find(tool);
  if (it == tools().end()) co_return failure("Vantlow does not know " + tool);
  std::expected<json, PTSLError> outcome;
  try {
    outcome = co_await (this->*(it->second))(args);
  } catch (const std::exception& e) {
    // Never expected; the caller must still get an answer.
    Log::warn("Tool " + tool + " stopped: " + e.what());
    co_return failure(tool + " stopped: " + e.what());
  }
  if (!outcome) co_return failure(outcome.error().description());
  co_return std::move(*outcome);
}
