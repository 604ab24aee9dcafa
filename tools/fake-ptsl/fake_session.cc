/*
 * Plays a scripting session from one JSON document: requests read it or change it in place, and
 * later requests see the result. The constructor first brings the document into a known shape,
 * which the rest relies on when it indexes without checking. A request then passes through answer,
 * which settles held and refused commands, registration and the session id, and hands what is left
 * to apply. The document and the granted id are shared by all callers, so one lock is held from
 * the first check to the finished reply.
 */
#include "tools/fake-ptsl/fake_session.h"

#include "core/mutex.h"

#include <algorithm>

using nlohmann::json;

namespace {

// Lives as long as the program because list returns a reference to it when there is no array to
// refer to.
const json kEmptyArray = json::array();

// A value of another type counts as missing: {"name": 5} gives the fallback, not "5".
std::string text(const json& object, const char* key, const std::string& fallback = "") {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Zero stands for a missing key as well as for a real 0. A number written with a fraction, such as
// 7.0, is not an integer to the JSON library and also gives 0.
int64_t integer(const json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Needs no object check, since find on any other JSON type returns end(). Only a real true counts;
// 1 or "true" reads as false.
bool flag(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The result refers into the object passed in, so that object must outlive it.
const json& list(const json& object, const char* key) {
  if (!object.is_object()) return kEmptyArray;
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : kEmptyArray;
}

PTSLReply refuse(uint64_t status, const std::string& message) {
  json error = {{"command_error_message", message}};
  if (status == 7) error = {{"errors", json::array({error})}};
  return PTSLReply::refusal(status, error);
}

// Which track flag each state command sets.
const char* stateFlag(const std::string& command) {
  if (command == "SetTrackMuteState") return "muted";
  if (command == "SetTrackSoloState") return "soloed";
  if (command == "SetTrackRecordEnableState") return "armed";
  return nullptr;
}

}  // namespace

// Replaces each part that is missing or has the wrong type with an empty one, so a file holding
// just {} gives a working session without tracks. A "bounces" array already in the file is kept,
// and new exports are added to it.
FakeSession::FakeSession(json session) : session_(std::move(session)) {
  if (!session_.is_object()) session_ = json::object();
  for (const char* key : {"tracks", "markers", "sources", "hold", "bounces"})
    if (!session_.contains(key) || !session_[key].is_array()) session_[key] = json::array();
  for (const char* key : {"tracks", "markers"}) {
    // Other code writes keys into these entries, which throws on a number or a string, so only
    // objects are kept. Their order does not change.
    json kept = json::array();
    for (auto& entry : session_[key])
      if (entry.is_object()) kept.push_back(std::move(entry));
    session_[key] = std::move(kept);
  }
  if (!session_.contains("refuse") || !session_["refuse"].is_object())
    session_["refuse"] = json::object();
  if (!session_.contains("playhead") || !session_["playhead"].is_string())
    session_["playhead"] = "0";
  if (!session_.contains("session_name") || !session_["session_name"].is_string())
    session_["session_name"] = "";
}

json FakeSession::state() const {
  MutexLock guard(lock_);
  return session_;
}

std::optional<PTSLReply> FakeSession::answer(const PTSLRequest& request) {
  MutexLock guard(lock_);
  const auto& command = request.command;
  // The order of the checks matters: "hold" wins over "refuse", and both come before registration
  // and the session id, so even "RegisterConnection" can be held or refused.
  for (const auto& held : session_["hold"])
    if (held == command) return std::nullopt;
  if (auto it = session_["refuse"].find(command); it != session_["refuse"].end()) {
    // Any configured status other than 7 becomes 4: a status of 3, or none, is sent as 4.
    return refuse(integer(*it, "status") == 7 ? 7 : 4, text(*it, "message", "refused"));
  }
  if (command == "RegisterConnection") {
    // Each registration replaces the granted id. After a second one, "fake-session-2" is accepted
    // and "fake-session-1" is refused.
    grantedID_ = "fake-session-" + std::to_string(++registrations_);
    return PTSLReply::result({{"session_id", grantedID_}});
  }
  // Before the first registration the granted id is empty, so without the first test a request
  // with no id would match it.
  if (request.sessionID.empty() || request.sessionID != grantedID_)
    return refuse(4, "Invalid session ID");
  try {
    return apply(command, request.body.value_or(json::object()));
  } catch (const json::exception& e) {
    // A body of an unexpected shape: Pro Tools would refuse it too.
    return refuse(7, e.what());
  }
}

// Gives the first track of that name, or null. The pointer goes into the "tracks" array and may
// dangle once a track is added, so use it at once.
json* FakeSession::track(const std::string& name) {
  for (auto& t : session_["tracks"])
    if (text(t, "name") == name) return &t;
  return nullptr;
}

PTSLReply FakeSession::apply(const std::string& command, const json& body) {
  if (command == "GetSessionName") return PTSLReply::result({{"session_name", session_["session_name"]}});
  if (command == "GetTrackList") {
    json tracks = json::array();
    int64_t index = 0;
    for (const auto& t : session_["tracks"]) {
      tracks.push_back({{"name", text(t, "name")},
                        {"type", text(t, "type", "TT_Audio")},
                        {"index", ++index},
                        {"track_attributes",
                         {{"is_muted", flag(t, "muted")},
                          {"is_soloed", flag(t, "soloed")},
                          {"is_record_enabled", flag(t, "armed")},
                          {"is_selected", flag(t, "selected") ? "SetExplicitly" : "None"}}}});
    }
    return PTSLReply::result({{"track_list", tracks}});
  }
  if (command == "SelectTracksByName" || stateFlag(command)) {
    const auto& names = list(body, "track_names");
    // Every name is checked before anything is written, so one unknown name leaves all tracks as
    // they were. The loops below can then use track's result without a null test.
    for (const auto& n : names)
      if (!n.is_string() || !track(n.get<std::string>()))
        return refuse(4, "No track named " + (n.is_string() ? n.get<std::string>() : n.dump()));
    if (command == "SelectTracksByName") {
      // The named tracks replace the old selection, so an empty list deselects everything.
      for (auto& t : session_["tracks"]) t["selected"] = false;
      for (const auto& n : names) (*track(n.get<std::string>()))["selected"] = true;
    } else {
      // A missing "enabled" counts as false and switches the flag off.
      bool on = flag(body, "enabled");
      for (const auto& n : names) (*track(n.get<std::string>()))[stateFlag(command)] = on;
    }
    return PTSLReply::result(json::object());
  }
  if (command == "GetMemoryLocations") {
    json locations = json::array();
    // A marker is a point in time, so its start is also given as its end.
    for (const auto& m : session_["markers"])
      locations.push_back({{"number", integer(m, "number")},
                           {"name", text(m, "name")},
                           {"start_time", text(m, "start_time", "0")},
                           {"end_time", text(m, "start_time", "0")},
                           {"time_properties", "TP_Marker"}});
    return PTSLReply::result({{"memory_locations", locations}});
  }
  if (command == "CreateMemoryLocation") {
    // A request without a number asks for 0, so a second such request is refused because the first
    // took that place.
    auto number = integer(body, "number");
    for (const auto& m : session_["markers"])
      if (integer(m, "number") == number)
        return refuse(4, "Memory location " + std::to_string(number) + " already exists");
    session_["markers"].push_back({{"number", number},
                                   {"name", text(body, "name")},
                                   {"start_time", text(body, "start_time", "0")}});
    return PTSLReply::result(json::object());
  }
  if (command == "SelectMemoryLocation") {
    auto number = integer(body, "number");
    for (const auto& m : session_["markers"])
      if (integer(m, "number") == number) {
        session_["playhead"] = text(m, "start_time", "0");
        return PTSLReply::result(json::object());
      }
    return refuse(4, "No memory location " + std::to_string(number));
  }
  if (command == "GetTimelineSelection")
    return PTSLReply::result({{"in_time", session_["playhead"]}, {"out_time", session_["playhead"]}});
  if (command == "RenameTargetTrack") {
    auto* t = track(text(body, "current_name"));
    if (!t) return refuse(4, "No track named " + text(body, "current_name"));
    (*t)["name"] = text(body, "new_name");
    return PTSLReply::result(json::object());
  }
  if (command == "CreateNewTracks") {
    // A missing or zero count makes one track, and 250 makes 100.
    auto count = std::clamp<int64_t>(integer(body, "number_of_tracks"), 1, 100);
    auto base = text(body, "track_name", "Audio");
    json created = json::array();
    for (int64_t i = 1; i <= count; ++i) {
      // Three tracks from "Gtr" become "Gtr 1", "Gtr 2" and "Gtr 3"; a single one stays "Gtr".
      auto name = count == 1 ? base : base + " " + std::to_string(i);
      // The state flags are left out, since flag reads a missing one as false.
      session_["tracks"].push_back({{"name", name}, {"type", text(body, "track_type", "TT_Audio")}});
      created.push_back(name);
    }
    return PTSLReply::result({{"created_track_names", created}});
  }
  if (command == "GetExportMixSourceList") return PTSLReply::result({{"source_list", session_["sources"]}});
  if (command == "ExportMix") {
    // The body is kept whole, whatever its shape, so that state() can show what was asked for.
    session_["bounces"].push_back(body);
    return PTSLReply::result(json::object());
  }
  if (command == "Undo" || command == "SaveSession") return PTSLReply::result(json::object());
  return refuse(7, (command.empty() ? std::string("This command") : command) +
                       " is not supported by fake-ptsl");
}
