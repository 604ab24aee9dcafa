// The named operations: thin wrappers over `call` that build Pro Tools' request bodies and
// pick the few keys they need out of the results. Missing or mistyped keys take defaults.
#include "ptsl/ptsl.h"

#include "core/ascii.h"
#include "core/json_fields.h"
#include "ptsl/ptsl_error.h"

#include <algorithm>
#include <array>
#include <string_view>

using nlohmann::json;

namespace {

// The limit passed with each request here except the export itself, which gets the longer one
// below.
constexpr double kDeadline = 30;
constexpr double kBounceDeadline = 900;

// Timeline rulers that "GetTrackList" reports as tracks.
constexpr std::array<std::string_view, 8> kRulerTypes = {
    "Markers", "TT_Markers", "Tempo", "TT_Tempo", "Meter", "TT_Meter", "KeySignature",
    "ChordSymbols"};

// The fallback is used when JsonField::text finds no usable text, so callers cannot tell a missing
// key from one that holds the fallback.
std::string stringAt(const json& object, const char* key, std::string fallback = "") {
  return JsonField::text(object, key).value_or(std::move(fallback));
}

// The list under `key` when it is an array of objects, else empty.
std::vector<json> objectsAt(const json& object, const char* key) {
  // The elements are copied out, so the returned list does not depend on `object` staying alive.
  const json* list = JsonField::objects(object, key);
  return list ? list->get<std::vector<json>>() : std::vector<json>{};
}

// Without a "track_attributes" object the four flags keep the defaults of Track; with one, each
// missing flag reads as false. A missing name or type becomes an empty string and a missing index
// becomes 0.
PTSL::Track trackFrom(const json& element) {
  PTSL::Track t;
  t.name = stringAt(element, "name");
  t.index = JsonField::integer(element, "index").value_or(0);
  t.type = stringAt(element, "type");
  if (const json* attributes = JsonField::object(element, "track_attributes")) {
    t.muted = JsonField::boolean(*attributes, "is_muted").value_or(false);
    t.soloed = JsonField::boolean(*attributes, "is_soloed").value_or(false);
    t.armed = JsonField::boolean(*attributes, "is_record_enabled").value_or(false);
    // Unlike the flags above, selection arrives as text: any value containing "Set", in that case,
    // counts as selected. A missing key gives an empty string and so false.
    t.selected = stringAt(*attributes, "is_selected").find("Set") != std::string::npos;
  }
  return t;
}

// The match is exact, and any kind other than "solo" or "arm" selects the mute command, so a
// misspelled kind changes mute states instead of failing.
const char* stateCommand(const std::string& kind) {
  if (kind == "solo") return "SetTrackSoloState";
  if (kind == "arm") return "SetTrackRecordEnableState";
  return "SetTrackMuteState";
}

// Case is ignored, so "MIDI" and "midi" both give "TT_Midi". An unrecognized or empty name gives
// an audio track.
const char* trackType(std::string_view name) {
  const std::string type = asciiLower(name);
  if (type == "aux") return "TT_Aux";
  if (type == "midi") return "TT_Midi";
  if (type == "instrument") return "TT_Instrument";
  return "TT_Audio";
}

// Request bodies, built outside the coroutines: GCC 12 cannot keep braced lists of string
// literals in a coroutine frame.
namespace Body {

json trackList() {
  return {{"page_limit", 1000},
          {"track_filter_list", json::array({{{"filter", "All"}, {"is_inverted", false}}})}};
}

json select(const std::vector<std::string>& names) {
  return {{"track_names", names}, {"selection_mode", "SM_Replace"}};
}

json setState(const std::vector<std::string>& tracks, bool on) {
  return {{"track_names", tracks}, {"enabled", on}};
}

json markers() { return {{"pagination_request", {{"limit", 1000}, {"offset", 0}}}}; }

// Start and end carry the same position, so the location is a point, not a range. The position
// goes through as text, in the form playheadSamples() returned it.
json addMarker(int64_t number, const std::string& name, const std::string& position) {
  return {{"number", number},
          {"name", name},
          {"start_time", position},
          {"end_time", position},
          {"time_properties", "TP_Marker"},
          {"reference", "MLR_Absolute"},
          {"general_properties", json::object()},
          {"location", "MLC_MainRuler"}};
}

json goToMarker(int64_t number) { return {{"number", number}}; }

json rename(const std::string& from, const std::string& to) {
  return {{"current_name", from}, {"new_name", to}};
}

json createTracks(int64_t count, const std::string& name, bool stereo, const std::string& type) {
  return {{"number_of_tracks", count},
          {"track_name", name},
          {"track_format", stereo ? "TF_Stereo" : "TF_Mono"},
          {"track_type", trackType(type)},
          {"track_timebase", "TTB_Samples"},
          {"insertion_point_position", "TIPoint_Last"}};
}

json undo() { return {{"levels", 1}}; }

json exportSources() { return {{"type", "EMSType_Output"}}; }

// The mp3 flag changes only "file_type"; the other settings are the same for both kinds. `source`
// must be a name taken from the export source list, as bounce() does.
json exportMix(const std::string& name, bool mp3, const std::string& source) {
  return {{"file_name", name},
          {"file_type", mp3 ? "EM_MP3" : "EM_WAV"},
          {"files_list", json::array({{{"source_type", "EMSType_Output"}, {"name", source}}})},
          {"audio_info",
           {{"export_format", "EF_Interleaved"},
            {"bit_depth", "Bit24"},
            {"sample_rate", "SR_48000"},
            {"delivery_format", "EM_DF_SingleFile"},
            {"compression_type", "CT_PCM"}}},
          {"location_info",
           {{"file_destination", "EM_FD_SessionFolder"}, {"import_after_bounce", "TB_False"}}},
          {"offline_bounce", "TB_True"}};
}

// Asking for samples makes "in_time" come back on the scale that addMarker() passes on as a start
// time.
json playhead() { return {{"time_scale", "Samples"}}; }

}  // namespace Body

}  // namespace

PTSL::Result<std::string> PTSL::sessionName() {
  auto r = co_await call("GetSessionName", std::nullopt, kDeadline);
  if (!r) co_return std::unexpected(r.error());
  co_return stringAt(*r, "session_name");
}

// Rulers are filtered out by exact type name after the reply arrives, keeping the order of the
// remaining tracks. Each track's index stays as reported, so it need not match its place in the
// returned list.
PTSL::Result<std::vector<PTSL::Track>> PTSL::tracks() {
  auto r = co_await call("GetTrackList", Body::trackList(), kDeadline);
  if (!r) co_return std::unexpected(r.error());
  std::vector<Track> out;
  for (const auto& element : objectsAt(*r, "track_list")) {
    auto t = trackFrom(element);
    if (std::find(kRulerTypes.begin(), kRulerTypes.end(), t.type) == kRulerTypes.end())
      out.push_back(std::move(t));
  }
  co_return out;
}

// Parameters are taken by value because a coroutine can outlive its caller's arguments: the copies
// live in its frame across the co_await. On success the reply's content is ignored.
PTSL::Result<void> PTSL::select(std::vector<std::string> names) {
  auto r = co_await call("SelectTracksByName", Body::select(names), kDeadline);
  if (!r) co_return std::unexpected(r.error());
  co_return std::expected<void, PTSLError>{};
}

PTSL::Result<void> PTSL::setState(std::string kind, std::vector<std::string> tracks, bool on) {
  auto r = co_await call(stateCommand(kind), Body::setState(tracks, on), kDeadline);
  if (!r) co_return std::unexpected(r.error());
  co_return std::expected<void, PTSLError>{};
}

PTSL::Result<std::vector<PTSL::Marker>> PTSL::markers() {
  auto r = co_await call("GetMemoryLocations", Body::markers(), kDeadline);
  if (!r) co_return std::unexpected(r.error());
  std::vector<Marker> out;
  for (const auto& element : objectsAt(*r, "memory_locations"))
    out.push_back({JsonField::integer(element, "number").value_or(0), stringAt(element, "name"),
                   stringAt(element, "start_time")});
  co_return out;
}

// Three requests in order: list the markers, read the playhead, create the marker. A failure in
// either of the first two returns before anything is created.
PTSL::Result<int64_t> PTSL::addMarker(std::string name) {
  auto existing = co_await markers();
  if (!existing) co_return std::unexpected(existing.error());
  int64_t number = 1;
  // One past the highest number in use, and at least 1: markers 1, 2 and 7 give 8, and an empty
  // list gives 1. Gaps are not filled.
  for (const auto& m : *existing) number = std::max(number, m.number + 1);
  auto position = co_await playheadSamples();
  if (!position) co_return std::unexpected(position.error());
  auto r = co_await call("CreateMemoryLocation", Body::addMarker(number, name, *position),
                         kDeadline);
  if (!r) co_return std::unexpected(r.error());
  co_return number;
}

PTSL::Result<void> PTSL::goToMarker(int64_t number) {
  auto r = co_await call("SelectMemoryLocation", Body::goToMarker(number), kDeadline);
  if (!r) co_return std::unexpected(r.error());
  co_return std::expected<void, PTSLError>{};
}

PTSL::Result<void> PTSL::rename(std::string from, std::string to) {
  auto r = co_await call("RenameTargetTrack", Body::rename(from, to), kDeadline);
  if (!r) co_return std::unexpected(r.error());
  co_return std::expected<void, PTSLError>{};
}

// A reply without usable "created_track_names" still counts as success and gives an empty list, so
// an empty result does not prove that no track was made.
PTSL::Result<std::vector<std::string>> PTSL::createTracks(int64_t count, std::string name,
                                                          bool stereo, std::string type) {
  auto r = co_await call("CreateNewTracks", Body::createTracks(count, name, stereo, type),
                         kDeadline);
  if (!r) co_return std::unexpected(r.error());
  co_return JsonField::texts(*r, "created_track_names").value_or(std::vector<std::string>{});
}

PTSL::Result<void> PTSL::undo() {
  auto r = co_await call("Undo", Body::undo(), kDeadline);
  if (!r) co_return std::unexpected(r.error());
  co_return std::expected<void, PTSLError>{};
}

// The export needs a source name, so the source list is fetched first and its first entry is used.
// An empty or unreadable list becomes an error here, before "ExportMix" is sent.
PTSL::Result<void> PTSL::bounce(std::string name, bool mp3) {
  auto sources = co_await call("GetExportMixSourceList", Body::exportSources(), kDeadline);
  if (!sources) co_return std::unexpected(sources.error());
  auto list = JsonField::texts(*sources, "source_list").value_or(std::vector<std::string>{});
  if (list.empty()) co_return std::unexpected(PTSLError{"No outputs to bounce from"});
  auto r = co_await call("ExportMix", Body::exportMix(name, mp3, list[0]), kBounceDeadline);
  if (!r) co_return std::unexpected(r.error());
  co_return std::expected<void, PTSLError>{};
}

// The value stays text and is never parsed. When "in_time" is missing the result is "0", which
// addMarker() would use as the position.
PTSL::Result<std::string> PTSL::playheadSamples() {
  auto r = co_await call("GetTimelineSelection", Body::playhead(), kDeadline);
  if (!r) co_return std::unexpected(r.error());
  co_return stringAt(*r, "in_time", "0");
}
