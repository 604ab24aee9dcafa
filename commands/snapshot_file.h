#pragma once
// The records of a named fader snapshot and their file format. Pure: no disk, no threads.
//
// A snapshot file is one JSON object, UTF-8, pretty-printed:
//   "name"      string  the snapshot's name as given at its first save
//   "versions"  array   every save under that name, oldest first; each an object of
//     "saved"     string  when it was saved: ISO 8601 in UTC to the whole second with a trailing Z,
//                         exactly "2025-01-31T12:34:56Z"; fractions, offsets and other forms are
//                         not accepted
//     "session"   string  the Pro Tools session name then, empty when it was unavailable
//     "items"     array   the named faders, in the desk's strip order; each an object of
//       "slot"      integer  the fader's slot on the desk
//       "name"      string   the track name on that strip then
//       "position"  integer  the fader position, 0-1023
//       "db"        number   the level that position meant then
// Every key is required and must hold the type above, or the whole file is unreadable; other
// keys are ignored, and so are key order and spacing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SnapshotItem {
  int64_t slot = 0;
  std::string name;
  int64_t position = 0;
  double db = 0;

  bool operator==(const SnapshotItem&) const = default;
};

struct SnapshotVersion {
  std::chrono::sys_seconds saved{};
  std::string session;
  std::vector<SnapshotItem> items;

  bool operator==(const SnapshotVersion&) const = default;
};

struct SnapshotFile {
  std::string name;
  std::vector<SnapshotVersion> versions;

  bool operator==(const SnapshotFile&) const = default;
};

namespace Snapshots {

// The file's records, or nothing for anything that breaks the format above.
std::optional<SnapshotFile> decode(std::string_view json);

// The pretty-printed file, keys in the order above. Nothing when the file cannot be written in
// that format: a level that is not a finite number, or a date outside the years 0000-9999.
// Text that is not valid UTF-8 is written with U+FFFD in place of the bad bytes.
std::optional<std::string> encode(const SnapshotFile& file);

// "2025-01-31T12:34:56Z", and back; parseTime gives nothing for any other form or an
// impossible date (2025-02-30, 24:00:00, a leap second).
std::string formatTime(std::chrono::sys_seconds t);
std::optional<std::chrono::sys_seconds> parseTime(std::string_view text);

}  // namespace Snapshots
