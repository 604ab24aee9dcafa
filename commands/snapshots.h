#pragma once
// The snapshot store: named fader snapshots, one JSON file per name in the snapshots folder
// (format in commands/snapshot_file.h). Each save under a name appends one version to that
// name's file; nothing is ever removed. The store keeps nothing in memory: every call reads the
// disk afresh.
//
// File names: the name lower-cased, then every character (grapheme) that does not begin with a
// Unicode letter or number replaced by one "-", then ".json": "Verse 1" -> "verse-1.json",
// "Mix A/B" -> "mix-a-b.json", "Café ½" -> "café-½.json". Hyphens are neither merged nor
// trimmed. Names that map to the same file share it; the name stored inside stays the first.
//
// Threads: callable from any thread. save() holds a lock per file name across its read, append
// and write, so concurrent saves under names that share a file each append exactly one version.
// The lock is only held for the file operations, which are synchronous.
//
// Every function that touches the disk takes the folder last: the user's snapshots folder
// (Paths::snapshots()) when left out.

#include "commands/snapshot_file.h"
#include "core/paths.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Why a save did not reach the disk.
struct SnapshotError {
  std::string reason;  // a sentence naming the file and the system's reason
  const std::string& description() const { return reason; }
};

namespace Snapshots {

// "verse-1.json" for "Verse 1" (rules above). Pure.
std::string fileName(std::string_view name);

std::filesystem::path file(std::string_view name, const std::filesystem::path& folder = Paths::snapshots());

// The file stored for `name`; nothing when it is missing, unreadable or does not decode.
std::optional<SnapshotFile> load(std::string_view name, const std::filesystem::path& folder = Paths::snapshots());

// Appends `version` to the file of `name`, creating the file when there is none. An existing
// file that cannot be read or decoded is moved aside (keepUnreadable, which logs it) and a
// fresh file holding only `version` takes its place. The file is replaced atomically, so a
// failed save leaves the old file as it was.
std::expected<void, SnapshotError> save(std::string_view name, const SnapshotVersion& version,
                                        const std::filesystem::path& folder = Paths::snapshots());

// Every readable snapshot file directly in the folder whose name ends in ".json" (exactly that
// case), latest last save first; files without versions last. Files that do not decode are
// left out, silently; a folder that cannot be listed gives nothing.
std::vector<SnapshotFile> all(const std::filesystem::path& folder = Paths::snapshots());

// The version a save of the live desk stores: the strips that carry a track name, in the order
// given; strips with an empty name are left out.
SnapshotVersion versionOf(std::span<const SnapshotItem> strips, std::string session,
                          std::chrono::sys_seconds saved);

}  // namespace Snapshots
