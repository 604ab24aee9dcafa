#pragma once
// Whole-file reads and writes for the data folder.
//
// writeFileAtomic writes a temporary file "<name>.tmp-XXXXXX" (six letters or digits) in the
// same folder, syncs it, sets `mode` (and `owner`, when given) and renames it over `path`, so
// readers see either the old or the new file, never a part. It works through descriptors of
// the folder and of a temporary it made itself, never by a path inside the folder: a link put
// in the folder by whoever else may write there is neither followed nor given away. A process
// killed during the write leaves the temporary file behind; removeLeftoverTemporaries clears
// those at the next start.
// keepUnreadable moves a file that could not be decoded aside as
// "<name>.unreadable-<UTC yyyyMMdd'T'HHmmss'Z'>" and logs a warning naming the new file, so a
// user's hand-made file is never silently replaced.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The file's bytes, or nothing when it does not exist or cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// The file's bytes; nothing when no file exists at `path`; a sentence naming the path and the
// system's reason when something is there that cannot be read (no permission, an I/O error, a
// folder in its place). For files that are made afresh when missing but must never be
// replaced because they could not be read.
std::expected<std::optional<std::string>, std::string> readIfPresent(const std::filesystem::path& path);

struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Nothing on success, else a sentence naming the path and the system's reason.
std::expected<void, std::string> writeFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                                                 mode_t mode = 0644, std::optional<FileOwner> owner = {});

// The new location, or nothing when the file could not be moved (also logged).
std::optional<std::filesystem::path> keepUnreadable(const std::filesystem::path& path);

// Removes from `folder` (not its sub-folders) every "<name>.tmp-XXXXXX" left by writeFileAtomic
// for which ours(name) holds, and nothing else; each removal is logged. Returns how many went.
int removeLeftoverTemporaries(const std::filesystem::path& folder,
                              const std::function<bool(std::string_view name)>& ours);

// Clears leftovers of the program's own files in the data folder `support`: the settings,
// the button map and the fader taper there, and snapshot files ("*.json") in its "snapshots"
// folder. Run once at start (by Config::load), before anything is written.
void removeLeftoverTemporaries(const std::filesystem::path& support);
