#pragma once
// The "Start Vantlow at login" switch: an XDG autostart entry, vantlow.desktop in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart when XDG_CONFIG_HOME is unset or empty).
// Desktops start every entry there at login unless it says Hidden=true, or, on GNOME,
// X-GNOME-Autostart-enabled=false; enabled() reads the entry the same way, so an entry the
// user switched off in the desktop's own settings shows as off.
//
// The entry is written atomically (a reader never sees half of it) and removed when switched
// off. Its Exec line starts the installed program (installedProgram()), quoted by the desktop
// entry rules; its TryExec names the same file, so a removed program is not started. Any thread; the environment is read at each call. Failures are sentences that
// name the file and the system's reason.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace Autostart {

std::filesystem::path entryPath();

// True when the entry exists and is not switched off inside.
bool enabled();

// Writes the entry for `program` (an absolute path).
std::expected<void, std::string> enable(const std::filesystem::path& program);

// Removes the entry; an entry that is not there is already off.
std::expected<void, std::string> disable();

// The whole entry for `program`. A path that cannot be written on an Exec line (a control
// character in it) gives nothing.
std::expected<std::string, std::string> entryText(const std::filesystem::path& program);

// `program` as one argument of an Exec line: bare when it has no reserved character, else in
// double quotes with ", `, $ and \ escaped; "%" doubled; then "\" doubled again for the
// string escapes of the file.
std::string execArgument(const std::string& program);

// The program the entry starts: `running` when it is one of `installed`, else the first of
// `installed` that exists as an executable file, else `running`. A binary in a build folder
// loses its capabilities at every build and may be gone tomorrow; the packaged one stays.
std::filesystem::path chooseProgram(const std::filesystem::path& running,
                                    std::span<const std::filesystem::path> installed);

// chooseProgram for this process: the running binary (/proc/self/exe) against /usr/bin/vantlow
// (the package) and /usr/local/bin/vantlow (scripts/install).
std::filesystem::path installedProgram();

}  // namespace Autostart
