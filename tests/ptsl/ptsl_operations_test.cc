// The named operations against a real gRPC server that answers each command with a canned
// result: the commands and bodies sent, and how results are read.
#include "tests/ptsl/ptsl_harness.h"

#include <functional>
#include <map>

namespace ptsltest {
namespace {

// Braced lists of string literals stay out of the coroutine bodies below (GCC 12 cannot
// keep them in a coroutine frame); the lambdas capture such lists instead.
//
// An operation's outcome as JSON, so that every row compares the same way; a failure is
// {"error": description}.
using Operation = std::function<boost::asio::awaitable<json>(PTSL&)>;

template <typename T>
json outcome(const std::expected<T, PTSLError>& r, std::function<json(const T&)> show) {
  if (!r) return {{"error", r.error().description()}};
  return show(*r);
}
json outcome(const std::expected<void, PTSLError>& r) {
  if (!r) return {{"error", r.error().description()}};
  return "done";
}

json trackJSON(const PTSL::Track& t) {
  return {{"name", t.name}, {"index", t.index},   {"type", t.type},        {"muted", t.muted},
          {"soloed", t.soloed}, {"armed", t.armed}, {"selected", t.selected}};
}

json tracksJSON(const std::vector<PTSL::Track>& ts) {
  json out = json::array();
  for (const auto& t : ts) out.push_back(trackJSON(t));
  return out;
}

json markersJSON(const std::vector<PTSL::Marker>& ms) {
  json out = json::array();
  for (const auto& m : ms) out.push_back({m.number, m.name, m.start});
  return out;
}

struct Sent {
  std::string command;
  json body;             // null: no body
  bool atLeast = false;  // the body sent holds these fields (and may hold more)
};

// Every field of `want` is in `sent` with the same value; in nested objects too.
bool holds(const json& sent, const json& want) {
  if (!want.is_object() || !sent.is_object()) return sent == want;
  for (const auto& [key, value] : want.items())
    if (!sent.contains(key) || !holds(sent[key], value)) return false;
  return true;
}

struct Case {
  const char* name;
  Operation op;
  std::map<std::string, json> results;  // per command; others answer {}
  std::vector<Sent> want;
  json result;
};

// The ruler filter, flag defaults and the "Set" rule for selection.
const json kTrackList = {
    {"track_list",
     json::array({
         {{"name", "Markers"}, {"type", "Markers"}, {"index", 1}},
         {{"name", "Kick"},
          {"type", "TT_Audio"},
          {"index", 2},
          {"track_attributes",
           {{"is_muted", true},
            {"is_soloed", false},
            {"is_record_enabled", true},
            {"is_selected", "SetExplicitly"}}}},
         {{"name", "Tempo"}, {"type", "TT_Tempo"}},
         {{"name", "Bass"}, {"type", "TT_Midi"}, {"index", 3}},
         {{"name", "Pad"},
          {"type", "TT_Instrument"},
          {"index", "4"},
          {"track_attributes", {{"is_soloed", true}, {"is_selected", "SetImplicitly"}}}},
         {{"name", "Vox"}, {"type", "tt_markers"}, {"track_attributes", {{"is_selected", "None"}}}},
         {{"name", "Gtr"}, {"track_attributes", {{"is_selected", true}, {"is_muted", "yes"}}}},
         {{"type", "TT_Aux"}, {"track_attributes", "none"}},
         {{"name", "KS"}, {"type", "KeySignature"}},
         {{"name", "CS"}, {"type", "ChordSymbols"}},
         {{"name", "M"}, {"type", "TT_Meter"}},
     })}};

const json kTrackListBody = {{"page_limit", 1000},
                             {"track_filter_list", {{{"filter", "All"}, {"is_inverted", false}}}}};
const json kMarkersBody = {{"pagination_request", {{"limit", 1000}, {"offset", 0}}}};

json markerBody(int64_t number, const std::string& name, const std::string& at) {
  return {{"number", number},        {"name", name},
          {"start_time", at},        {"end_time", at},
          {"time_properties", "TP_Marker"}, {"reference", "MLR_Absolute"},
          {"general_properties", json::object()}, {"location", "MLC_MainRuler"}};
}

// What a bounce must ask for: the file's name and type, from the one output named, offline, a
// single file in the session's folder, not put back into the session. The audio format's
// details are Pro Tools' to take or refuse, and not checked here.
Sent exportMix(const std::string& name, const char* type, const std::string& source) {
  return {"ExportMix",
          {{"file_name", name},
           {"file_type", type},
           {"files_list", {{{"source_type", "EMSType_Output"}, {"name", source}}}},
           {"audio_info", {{"delivery_format", "EM_DF_SingleFile"}}},
           {"location_info", {{"file_destination", "EM_FD_SessionFolder"}, {"import_after_bounce", "TB_False"}}},
           {"offline_bounce", "TB_True"}},
          true};
}

json newTracksBody(int64_t n, const std::string& name, const char* format, const char* type) {
  return {{"number_of_tracks", n},          {"track_name", name},
          {"track_format", format},         {"track_type", type},
          {"track_timebase", "TTB_Samples"}, {"insertion_point_position", "TIPoint_Last"}};
}

std::vector<Case> cases() {
  using A = boost::asio::awaitable<json>;
  return {
      {"sessionName",
       [](PTSL& p) -> A {
         auto r = co_await p.sessionName();
         co_return outcome<std::string>(r, [](const std::string& s) { return json(s); });
       },
       {{"GetSessionName", {{"session_name", "Mix 3"}}}},
       {{"GetSessionName", nullptr}},
       "Mix 3"},
      {"sessionName without the key",
       [](PTSL& p) -> A {
         auto r = co_await p.sessionName();
         co_return outcome<std::string>(r, [](const std::string& s) { return json(s); });
       },
       {{"GetSessionName", {{"session_name", 7}}}},
       {{"GetSessionName", nullptr}},
       ""},
      {"tracks",
       [](PTSL& p) -> A { co_return outcome<std::vector<PTSL::Track>>(co_await p.tracks(), tracksJSON); },
       {{"GetTrackList", kTrackList}},
       {{"GetTrackList", kTrackListBody}},
       json::array({
           {{"name", "Kick"},
            {"index", 2},
            {"type", "TT_Audio"},
            {"muted", true},
            {"soloed", false},
            {"armed", true},
            {"selected", true}},
           {{"name", "Bass"},
            {"index", 3},
            {"type", "TT_Midi"},
            {"muted", false},
            {"soloed", false},
            {"armed", false},
            {"selected", false}},
           {{"name", "Pad"},
            {"index", 0},
            {"type", "TT_Instrument"},
            {"muted", false},
            {"soloed", true},
            {"armed", false},
            {"selected", true}},
           {{"name", "Vox"},
            {"index", 0},
            {"type", "tt_markers"},
            {"muted", false},
            {"soloed", false},
            {"armed", false},
            {"selected", false}},
           {{"name", "Gtr"},
            {"index", 0},
            {"type", ""},
            {"muted", false},
            {"soloed", false},
            {"armed", false},
            {"selected", false}},
           {{"name", ""},
            {"index", 0},
            {"type", "TT_Aux"},
            {"muted", false},
            {"soloed", false},
            {"armed", false},
            {"selected", false}},
       })},
      {"tracks when the list is not a list of objects",
       [](PTSL& p) -> A { co_return outcome<std::vector<PTSL::Track>>(co_await p.tracks(), tracksJSON); },
       {{"GetTrackList", {{"track_list", json::array({{{"name", "A"}}, 3})}}}},
       {{"GetTrackList", kTrackListBody}},
       json::array()},
      {"select",
       [names = std::vector<std::string>{"Kick", " snare"}](PTSL& p) -> A {
         co_return outcome(co_await p.select(names));
       },
       {},
       {{"SelectTracksByName", {{"track_names", {"Kick", " snare"}}, {"selection_mode", "SM_Replace"}}}},
       "done"},
      {"setState solo",
       [names = std::vector<std::string>{"Kick"}](PTSL& p) -> A {
         co_return outcome(co_await p.setState("solo", names, true));
       },
       {},
       {{"SetTrackSoloState", {{"track_names", {"Kick"}}, {"enabled", true}}}},
       "done"},
      {"setState arm",
       [names = std::vector<std::string>{"A", "B"}](PTSL& p) -> A {
         co_return outcome(co_await p.setState("arm", names, false));
       },
       {},
       {{"SetTrackRecordEnableState", {{"track_names", {"A", "B"}}, {"enabled", false}}}},
       "done"},
      {"setState with another kind mutes",
       [names = std::vector<std::string>{"Kick"}](PTSL& p) -> A {
         co_return outcome(co_await p.setState("Mute", names, true));
       },
       {},
       {{"SetTrackMuteState", {{"track_names", {"Kick"}}, {"enabled", true}}}},
       "done"},
      {"markers",
       [](PTSL& p) -> A { co_return outcome<std::vector<PTSL::Marker>>(co_await p.markers(), markersJSON); },
       {{"GetMemoryLocations",
         {{"memory_locations", json::array({{{"number", 1}, {"name", "Verse"}, {"start_time", "96000"}},
                                            {{"number", 2.5}, {"name", 4}},
                                            {{"name", "Chorus"}, {"start_time", "00:01:00:00"}}})}}}},
       {{"GetMemoryLocations", kMarkersBody}},
       json::array({{1, "Verse", "96000"}, {0, "", ""}, {0, "Chorus", "00:01:00:00"}})},
      {"addMarker numbers above the highest",
       [](PTSL& p) -> A {
         auto r = co_await p.addMarker("Bridge");
         co_return outcome<int64_t>(r, [](const int64_t& n) { return json(n); });
       },
       {{"GetMemoryLocations",
         {{"memory_locations", json::array({{{"number", 1}}, {{"number", 7}}, {{"number", 2}}})}}},
        {"GetTimelineSelection", {{"in_time", "48000"}, {"out_time", "96000"}}}},
       {{"GetMemoryLocations", kMarkersBody},
        {"GetTimelineSelection", {{"time_scale", "Samples"}}},
        {"CreateMemoryLocation", markerBody(8, "Bridge", "48000")}},
       8},
      {"addMarker on a session without markers",
       [](PTSL& p) -> A {
         auto r = co_await p.addMarker("Intro");
         co_return outcome<int64_t>(r, [](const int64_t& n) { return json(n); });
       },
       {},
       {{"GetMemoryLocations", kMarkersBody},
        {"GetTimelineSelection", {{"time_scale", "Samples"}}},
        {"CreateMemoryLocation", markerBody(1, "Intro", "0")}},
       1},
      {"goToMarker",
       [](PTSL& p) -> A { co_return outcome(co_await p.goToMarker(3)); },
       {},
       {{"SelectMemoryLocation", {{"number", 3}}}},
       "done"},
      {"rename",
       [](PTSL& p) -> A { co_return outcome(co_await p.rename("Kick ", "Kick In")); },
       {},
       {{"RenameTargetTrack", {{"current_name", "Kick "}, {"new_name", "Kick In"}}}},
       "done"},
      {"createTracks",
       [](PTSL& p) -> A {
         auto r = co_await p.createTracks(2, "Vox", true, "MIDI");
         co_return outcome<std::vector<std::string>>(r, [](const auto& v) { return json(v); });
       },
       {{"CreateNewTracks", {{"created_track_names", {"Vox 1", "Vox 2"}}}}},
       {{"CreateNewTracks", newTracksBody(2, "Vox", "TF_Stereo", "TT_Midi")}},
       {"Vox 1", "Vox 2"}},
      {"createTracks with an unknown type and no names back",
       [](PTSL& p) -> A {
         auto r = co_await p.createTracks(1, "Bus", false, "");
         co_return outcome<std::vector<std::string>>(r, [](const auto& v) { return json(v); });
       },
       {},
       {{"CreateNewTracks", newTracksBody(1, "Bus", "TF_Mono", "TT_Audio")}},
       json::array()},
      {"createTracks aux and instrument",
       [](PTSL& p) -> A {
         auto a = co_await p.createTracks(1, "A", false, "Aux");
         auto b = co_await p.createTracks(1, "I", true, "instrument");
         co_return json{a.has_value(), b.has_value()};
       },
       {},
       {{"CreateNewTracks", newTracksBody(1, "A", "TF_Mono", "TT_Aux")},
        {"CreateNewTracks", newTracksBody(1, "I", "TF_Stereo", "TT_Instrument")}},
       {true, true}},
      {"undo", [](PTSL& p) -> A { co_return outcome(co_await p.undo()); }, {}, {{"Undo", {{"levels", 1}}}}, "done"},
      {"bounce takes the first source",
       [](PTSL& p) -> A { co_return outcome(co_await p.bounce("Mix", true)); },
       {{"GetExportMixSourceList", {{"source_list", {"Out 1-2", "Out 3-4"}}}}},
       {{"GetExportMixSourceList", {{"type", "EMSType_Output"}}}, exportMix("Mix", "EM_MP3", "Out 1-2")},
       "done"},
      {"bounce as WAV",
       [](PTSL& p) -> A { co_return outcome(co_await p.bounce("Mix", false)); },
       {{"GetExportMixSourceList", {{"source_list", {"Main"}}}}},
       {{"GetExportMixSourceList", {{"type", "EMSType_Output"}}}, exportMix("Mix", "EM_WAV", "Main")},
       "done"},
      {"bounce with no sources",
       [](PTSL& p) -> A { co_return outcome(co_await p.bounce("Mix", false)); },
       {{"GetExportMixSourceList", {{"source_list", json::array()}}}},
       {{"GetExportMixSourceList", {{"type", "EMSType_Output"}}}},
       {{"error", "No outputs to bounce from"}}},
      {"playheadSamples",
       [](PTSL& p) -> A {
         auto r = co_await p.playheadSamples();
         co_return outcome<std::string>(r, [](const std::string& s) { return json(s); });
       },
       {{"GetTimelineSelection", {{"in_time", "1234567"}}}},
       {{"GetTimelineSelection", {{"time_scale", "Samples"}}}},
       "1234567"},
      {"playheadSamples without in_time",
       [](PTSL& p) -> A {
         auto r = co_await p.playheadSamples();
         co_return outcome<std::string>(r, [](const std::string& s) { return json(s); });
       },
       {},
       {{"GetTimelineSelection", {{"time_scale", "Samples"}}}},
       "0"},
  };
}

TEST(PTSLOperations, BodiesAndResults) {
  boost::asio::thread_pool pool(2);
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto results = c.results;
    auto server = PTSLServer::start(
        "127.0.0.1:0", registering([results](const PTSLRequest& r, PTSLServer::Answer answer) {
          auto it = results.find(r.command);
          answer(PTSLReply::result(it == results.end() ? json::object() : it->second));
        }));
    ASSERT_TRUE(server);
    PTSL client(endpoint(*server));
    EXPECT_EQ(run(pool.get_executor(), c.op(client)), c.result);

    std::vector<Sent> sent;
    for (const auto& r : server->requests())
      if (r.command != "RegisterConnection") sent.push_back({r.command, r.body.value_or(nullptr)});
    ASSERT_EQ(sent.size(), c.want.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].command, c.want[i].command) << i;
      if (c.want[i].atLeast)
        EXPECT_TRUE(holds(sent[i].body, c.want[i].body))
            << sent[i].command << " sent " << sent[i].body.dump() << "\nwithout all of " << c.want[i].body.dump();
      else
        EXPECT_EQ(sent[i].body, c.want[i].body) << sent[i].command;
    }
  }
}

// The export is the one command with a long deadline.
TEST(PTSLOperations, BounceExportHasTheLongDeadline) {
  boost::asio::thread_pool pool(1);
  auto server = PTSLServer::start("127.0.0.1:0", answering({{"source_list", {"Out 1-2"}}}));
  ASSERT_TRUE(server);
  PTSL client(endpoint(*server));
  auto started = std::chrono::system_clock::now();
  ASSERT_TRUE(run(pool.get_executor(), client.bounce("Mix", false)));
  for (const auto& r : server->requests()) {
    SCOPED_TRACE(r.command);
    auto left = r.deadline - started;
    if (r.command == "ExportMix") {
      EXPECT_GT(left, 890s);
      EXPECT_LE(left, 902s);  // gRPC rounds the deadline it sends up
    } else {
      EXPECT_GT(left, 20s);
      EXPECT_LE(left, 32s);
    }
  }
}

// A failing step ends a multi-command operation with that failure; nothing after it is sent.
TEST(PTSLOperations, AddMarkerStopsAtTheFirstFailure) {
  boost::asio::thread_pool pool(1);
  auto server = PTSLServer::start(
      "127.0.0.1:0", registering([](const PTSLRequest& r, PTSLServer::Answer answer) {
        if (r.command == "GetTimelineSelection")
          answer(PTSLReply::refusal(4, {{"command_error_message", "No selection"}}));
        else
          answer(PTSLReply::result(json::object()));
      }));
  ASSERT_TRUE(server);
  PTSL client(endpoint(*server));
  auto r = run(pool.get_executor(), client.addMarker("X"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description(), "Pro Tools refused GetTimelineSelection: No selection");
  EXPECT_EQ(commands(*server), (std::vector<std::string>{"RegisterConnection", "GetMemoryLocations",
                                                        "GetTimelineSelection"}));
}

}  // namespace
}  // namespace ptsltest
