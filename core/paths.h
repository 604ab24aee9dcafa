#pragma once
// The per-user data folder and its sub-folders.
//   support():   $XDG_DATA_HOME/Vantlow, or ~/.local/share/Vantlow when XDG_DATA_HOME is unset
//                or empty. Computed once per process; created then, with intermediate folders.
//   logs():      support()/logs, created at every call.
//   snapshots(): support()/snapshots, created at every call.
// A folder that cannot be created is not an error: the location is returned all the same, and
// later reads and writes there fail on their own terms.

#include <filesystem>

namespace Paths {

std::filesystem::path support();
std::filesystem::path logs();
std::filesystem::path snapshots();

}  // namespace Paths
