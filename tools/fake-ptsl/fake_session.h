#pragma once
// FakeSession: a pretend Pro Tools session that answers the scripting commands Vantlow uses,
// from a small JSON session description, and applies the changes it is sent.
//
// Session file (every key optional):
//   {
//     "session_name": "Demo",
//     "tracks": [{"name": "Kick", "type": "TT_Audio", "muted": false, "soloed": false,
//                 "armed": false, "selected": false}],
//     "markers": [{"number": 1, "name": "Verse", "start_time": "96000"}],
//     "playhead": "0",                       // samples, as text
//     "sources": ["Out 1-2"],                // output sources a bounce may use
//     "refuse": {"Undo": {"status": 4, "message": "Nothing to undo"}},
//     "hold": ["ExportMix"]                  // commands never answered
//   }
// Track types are Pro Tools' own ("TT_Audio", "TT_Midi", ..., and rulers such as "Markers").
// Entries of "tracks" and "markers" that are not objects are dropped. "CreateNewTracks" names
// one new track after "track_name" and several "track_name 1", "track_name 2", ... (at most
// 100 at a time); "SelectMemoryLocation" moves the playhead to the marker's start.
//
// Refusals ("status" 7, else 4): status 4 carries {"command_error_message": message}; status 7 carries
// {"errors": [{"command_error_message": message}]}. A request whose session id is not the one
// last granted by "RegisterConnection" is refused with status 4 "Invalid session ID"; a
// command this fake does not know is refused with status 7.
//
// Thread-safe: `answer` may be called from several gRPC threads at once.

#include "core/mutex.h"
#include "tools/fake-ptsl/ptsl_server.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

class FakeSession {
 public:
  explicit FakeSession(nlohmann::json session);

  // The reply to one request; nothing for a command that is held (never answered).
  std::optional<PTSLReply> answer(const PTSLRequest& request);

  // The session as it stands now, in the session file's form, plus "bounces": the
  // "ExportMix" bodies received.
  nlohmann::json state() const;

 private:
  PTSLReply apply(const std::string& command, const nlohmann::json& body) REQUIRES(lock_);
  nlohmann::json* track(const std::string& name) REQUIRES(lock_);

  mutable Mutex lock_;
  nlohmann::json session_ GUARDED_BY(lock_);
  std::string grantedID_ GUARDED_BY(lock_);
  int registrations_ GUARDED_BY(lock_) = 0;
};
