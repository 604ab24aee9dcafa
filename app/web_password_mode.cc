#include "app/web_password_mode.h"

#include "core/files.h"
#include "core/paths.h"
#include "web/web_password.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

namespace {

const std::filesystem::path kServiceDataFolder = "/var/lib/vantlow";

// One line from `in`; without echo while it is this process's terminal.
std::string readSecret(std::istream& in, std::ostream& out, const char* prompt, bool terminal) {
  termios saved{};
  // If the terminal's settings cannot be read, they are neither changed nor restored.
  const bool quiet = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) out << prompt << std::flush;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  std::string line;
  std::getline(in, line);
  if (quiet) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // With echo off the user's Enter does not show either, so the line break is written here.
    out << "\n";
  }
  // getline removes only the "\n", so piped input ending in "\r\n" would otherwise leave "\r" in
  // the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::filesystem::path webPasswordFolder() {
  std::error_code ec;
  // With the error_code overload a missing folder gives false instead of throwing, and root then
  // gets its own folder.
  if (::geteuid() == 0 && std::filesystem::is_directory(kServiceDataFolder, ec)) return kServiceDataFolder;
  return Paths::support();
}

int setWebPassword(const std::filesystem::path& folder, std::istream& in, std::ostream& out, std::ostream& err) {
  const bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO);
  const std::string first = readSecret(in, out, "New password for the web page: ", terminal);
  if (terminal && readSecret(in, out, "The same again: ", terminal) != first) {
    err << "vantlow: the two passwords differ; nothing was changed.\n";
    return 1;
  }
  // The service reads its own folder as its own user: root gives it the file, through the new
  // file's descriptor before it takes its place (writeFileAtomic), never by its name in a
  // folder that user may change.
  std::optional<FileOwner> owner;
  struct stat folderInfo{};
  if (::geteuid() == 0 && ::stat(folder.c_str(), &folderInfo) == 0 && folderInfo.st_uid != 0)
    owner = FileOwner{folderInfo.st_uid, folderInfo.st_gid};
  WebPassword password(folder);
  if (auto set = password.set(first, owner); !set) {
    err << "vantlow: " << set.error() << "\n";
    return 1;
  }
  const auto file = folder / WebPassword::kFileName;
  out << "The web page's password is set (" << file.string() << ").\n";
  return 0;
}
