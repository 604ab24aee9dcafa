#pragma once
// The per-user data folder and its sub-folders.
//   support():   the folder setSupport() named, else $XDG_DATA_HOME/Vantlow, or
//                ~/.local/share/Vantlow when XDG_DATA_HOME is unset or empty. Computed once per process; created then,
//                with intermediate folders.
//   logs():      support()/logs, created at every call.
//   snapshots(): support()/snapshots, created at every call.
// Every folder Vantlow creates on the way (a missing ~/.local/share included) is private to the
// user, mode 0700, whatever the umask: the data folder holds the device key, logs and session
// details. Folders that already exist keep their mode.
// A folder that cannot be created is said on standard error and is otherwise not an error:
// the location is returned all the same, and later reads and writes there fail on their own
// terms.

#include <expected>
#include <filesystem>
#include <string>

namespace Paths {

// Makes `folder` the data folder in place of the user's (the service's state folder). Before
// the first support() call; later calls change nothing.
void setSupport(const std::filesystem::path& folder);

std::filesystem::path support();
std::filesystem::path logs();
std::filesystem::path snapshots();

// Creates `folder` and each missing folder above it with mode 0700, whatever the umask; those
// that exist are left as they are. Nothing when `folder` is then a folder, else a sentence
// naming the path that could not be made and the system's reason.
std::expected<void, std::string> createPrivate(const std::filesystem::path& folder);

}  // namespace Paths
