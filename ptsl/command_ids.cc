/*
 * Translates between command names and numeric ids through one hash map, built from the ordered
 * name list on the first lookup and kept until the program ends. Looking up a name is a hash
 * probe, while looking up an id scans the same map, so both directions agree by construction.
 * Neither lookup changes the map after it is built.
 */
#include "ptsl/command_ids.h"

#include <unordered_map>

namespace {

// In id order. Ids count from 0; Pro Tools left id 60 unused, so every name from
// "ClearMemoryLocation" on has its position plus one.
constexpr const char* kNames[] = {
    "CreateSession", "OpenSession", "Import", "GetTrackList", "SelectAllClipsOnTrack",
    "ExtendSelectionToTargetTracks", "TrimToSelection", "CreateFadesBasedOnPreset",
    "RenameTargetTrack", "ConsolidateClip", "ExportClipsAsFiles", "ExportSelectedTracksAsAAFOMF",
    "GetTaskStatus", "HostReadyCheck", "RefreshTargetAudioFiles", "RefreshAllModifiedAudioFiles",
    "GetFileLocation", "CloseSession", "SaveSession", "SaveSessionAs", "Cut", "Copy", "Paste",
    "Clear", "CutSpecial", "CopySpecial", "ClearSpecial", "PasteSpecial", "ExportMix", "Spot",
    "ExportSessionInfoAsText", "GetDynamicProperties", "SetPlaybackMode", "SetRecordMode",
    "GetSessionAudioFormat", "GetSessionSampleRate", "GetSessionBitDepth",
    "GetSessionInterleavedState", "GetSessionTimeCodeRate", "GetSessionFeetFramesRate",
    "GetSessionAudioRatePullSettings", "GetSessionVideoRatePullSettings", "GetSessionName",
    "GetSessionPath", "GetSessionStartTime", "GetSessionLength", "SetSessionAudioFormat",
    "SetSessionBitDepth", "SetSessionInterleavedState", "SetSessionTimeCodeRate",
    "SetSessionFeetFramesRate", "SetSessionAudioRatePullSettings",
    "SetSessionVideoRatePullSettings", "SetSessionStartTime", "SetSessionLength", "GetPTSLVersion",
    "GetPlaybackMode", "GetRecordMode", "GetTransportArmed", "GetTransportState",
    "ClearMemoryLocation", "RenameSelectedClip", "RenameTargetClip", "TogglePlayState",
    "ToggleRecordEnable", "PlayHalfSpeed", "RecordHalfSpeed", "EditMemoryLocation",
    "GetMemoryLocations", "RegisterConnection", "CreateMemoryLocation", "CreateNewTracks",
    "SelectTracksByName", "GetEditMode", "SetEditMode", "GetEditTool", "SetEditTool",
    "RecallZoomPreset", "GetEditModeOptions", "SetEditModeOptions", "SetTimelineSelection",
    "GetTimelineSelection", "ImportVideo", "SelectMemoryLocation", "SetTrackMuteState",
    "SetTrackSoloState", "SetTrackSoloSafeState", "SetTrackRecordEnableState",
    "SetTrackRecordSafeEnableState", "SetTrackInputMonitorState", "SetTrackSmartDspState",
    "SetTrackHiddenState", "SetTrackInactiveState", "SetTrackFrozenState", "SetTrackOnlineState",
    "SetTrackOpenState", "GetSessionIDs", "GetMemoryLocationsManageMode",
    "SetMemoryLocationsManageMode", "SetMainCounterFormat", "SetSubCounterFormat",
    "GetMainCounterFormat", "GetSubCounterFormat", "Undo", "Redo", "UndoAll", "RedoAll",
    "ClearUndoQueue", "SetTrackDSPModeSafeState", "GetSessionSystemDelayInfo", "GroupClips",
    "UngroupClips", "UngroupAllClips", "RegroupClips", "RepeatSelection", "DuplicateSelection",
    "ClearAllMemoryLocations", "GetTimeAsType", "SubtractLocations", "AddLengthToLocation",
    "SubtractPositions", "AddLengthToPosition", "ImportAudioToClipList", "SpotClipsByID",
    "GetClipList", "GetMediaFileInfo", "CreateAudioClips", "GetExportMixSourceList",
    "CreateBatchJob", "GetMonitorOutputPath", "GetEditSelection", "SubscribeToEvents",
    "GetBatchJobStatus", "BounceTrack", "PollEvents", "UnsubscribeFromEvents", "CompleteBatchJob",
    "CancelBatchJob", "BeginScrub", "EndScrub", "ContinueScrub", "EnableCueProVideoPlugIn",
    "UpdateVideo", "EnableAPI", "ExchangePublicKeys", "CreateSignalPath",
    "SetTrackMainOutputAssignments", "GetTrackControlInfo", "GetTrackControlBreakpoints",
    "SetTrackControlBreakpoints", "InstallMenuHandler", "UninstallMenuHandler", "SetTrackColor",
    "GetTrackPlaylists", "SetTrackTimebase", "GetColorPalette", "DeleteTracks",
    "GetPlaylistElements", "WriteSelectedTranscriptionToJSONFile", "SetTrackHeight",
};
// The list holds no placeholder for the unused id, so this is both that id and the position where
// the shift begins. "GetTransportState" at position 59 keeps id 59, while "ClearMemoryLocation" at
// position 60 becomes 61. Inserting or removing a name anywhere but the end shifts the ids of all
// names after it.
constexpr int64_t kGap = 60;

// The keys are views of the string literals in kNames, which last as long as the program, so no
// text is copied. A function-local static is initialized once even when several threads make the
// first call together. Names must stay unique: a repeated one would overwrite its earlier id.
const std::unordered_map<std::string_view, int64_t>& table() {
  static const auto ids = [] {
    std::unordered_map<std::string_view, int64_t> m;
    int64_t position = 0;
    for (const char* name : kNames) {
      m[name] = position < kGap ? position : position + 1;
      ++position;
    }
    return m;
  }();
  return ids;
}

}  // namespace

// Uses find() rather than operator[], so an unknown name yields nothing and is not inserted with
// id 0, which belongs to "CreateSession".
std::optional<int64_t> ptslCommandID(std::string_view name) {
  auto it = table().find(name);
  if (it == table().end()) return std::nullopt;
  return it->second;
}

// A linear search by value: the map's order is unspecified, but ids are distinct, so at most one
// entry can match. Id 60, negative ids and ids past the last name run through the whole map and
// give nothing. The result is a string of its own.
std::optional<std::string> ptslCommandName(int64_t id) {
  for (const auto& [name, value] : table())
    if (value == id) return std::string(name);
  return std::nullopt;
}
