#pragma once
// Whole-file reads and writes for the data folder.
//
// writeFileAtomic writes a temporary file in the same folder, syncs it, sets `mode` and renames
// it over `path`, so readers see either the old or the new file, never a part.
// keepUnreadable moves a file that could not be decoded aside as
// "<name>.unreadable-<UTC yyyyMMdd'T'HHmmss'Z'>" and logs a warning naming the new file, so a
// user's hand-made file is never silently replaced.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The file's bytes, or nothing when it does not exist or cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Nothing on success, else a sentence naming the path and the system's reason.
std::expected<void, std::string> writeFileAtomic(const std::filesystem::path& path,
                                                 std::string_view bytes, mode_t mode = 0644);

// The new location, or nothing when the file could not be moved (also logged).
std::optional<std::filesystem::path> keepUnreadable(const std::filesystem::path& path);
