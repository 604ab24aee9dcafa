// Dispatch: the tool table and the one place where failures become results.

#include "commands/commands.h"

#include "commands/tool_line.h"
#include "commands/tool_results.h"
#include "core/log.h"
#include "ptsl/ptsl_error.h"

#include <boost/asio/co_spawn.hpp>

#include <optional>

using nlohmann::json;
using ToolResults::failure;

const std::map<std::string, Commands::ToolRow, std::less<>>& Commands::tools() {
  // In turn: changes the desk, the bridge or Pro Tools (selection, tracks, playhead, session),
  // or records them (snapshot_save, save_session, bounce_mix: what the calls before it did must
  // be in the record). At once: only reads; meters' reset of the peaks is its own reading's.
  static const auto& table = *new std::map<std::string, ToolRow, std::less<>>{
      {"desk_status", {&Commands::deskStatus, Order::atOnce}},
      {"list_tracks", {&Commands::listTracks, Order::atOnce}},
      {"set_level", {&Commands::setLevel, Order::inTurn}},
      {"set_mute", {&Commands::setMute, Order::inTurn}},
      {"set_solo", {&Commands::setSolo, Order::inTurn}},
      {"set_record_arm", {&Commands::setRecordArm, Order::inTurn}},
      {"unsolo_all", {&Commands::unsoloAll, Order::inTurn}},
      {"transport", {&Commands::transport, Order::inTurn}},
      {"bank", {&Commands::bank, Order::inTurn}},
      {"show_track", {&Commands::showTrack, Order::inTurn}},
      {"pan", {&Commands::pan, Order::inTurn}},
      {"flip_sends", {&Commands::flipSends, Order::inTurn}},
      {"show_plugins", {&Commands::showPlugins, Order::inTurn}},
      {"meters", {&Commands::meters, Order::atOnce}},
      {"press", {&Commands::pressButton, Order::inTurn}},
      {"last_button", {&Commands::lastButtonTool, Order::atOnce}},
      {"add_marker", {&Commands::addMarker, Order::inTurn}},
      {"go_to_marker", {&Commands::goToMarker, Order::inTurn}},
      {"list_markers", {&Commands::listMarkers, Order::atOnce}},
      {"rename_track", {&Commands::renameTrack, Order::inTurn}},
      {"create_tracks", {&Commands::createTracks, Order::inTurn}},
      {"save_session", {&Commands::saveSession, Order::inTurn}},
      {"undo", {&Commands::undo, Order::inTurn}},
      {"bounce_mix", {&Commands::bounceMix, Order::inTurn}},
      {"snapshot_save", {&Commands::snapshotSave, Order::inTurn}},
      {"snapshot_recall", {&Commands::snapshotRecall, Order::inTurn}},
      {"snapshot_list", {&Commands::snapshotList, Order::atOnce}},
      {"snapshot_compare", {&Commands::snapshotCompare, Order::atOnce}},
  };
  return table;
}

Commands::Task<json> Commands::run(std::string tool, json args) {
  auto it = tools().find(tool);
  if (it == tools().end()) co_return failure("Vantlow does not know " + tool);
  const ToolRow row = it->second;
  // The place in line is taken here, on the caller's executor, before the first suspension:
  // calls a caller starts in order keep that order whichever pool thread runs them.
  std::optional<ToolLine::Turn> turn;
  if (row.order == Order::inTurn) turn.emplace(co_await line_.join());
  // The work runs on the worker pool whichever executor the caller is on (the link's strand).
  co_return co_await boost::asio::co_spawn(pool_, dispatch(std::move(tool), row.handler, std::move(args)),
                                           boost::asio::use_awaitable);
}

Commands::Task<json> Commands::dispatch(std::string tool, Tool handler, json args) {
  std::expected<json, PTSLError> outcome;
  try {
    outcome = co_await (this->*handler)(args);
  } catch (const std::exception& e) {
    // Never expected; the caller must still get an answer.
    Log::warn("Tool " + tool + " stopped: " + e.what());
    co_return failure(tool + " stopped: " + e.what());
  }
  if (!outcome) co_return failure(outcome.error().description());
  co_return std::move(*outcome);
}
