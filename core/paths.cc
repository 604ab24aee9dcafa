#include "core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace Paths {
namespace {

std::filesystem::path home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::filesystem::path ensure(std::filesystem::path p) {
  // Said on standard error, not through the log: the log's own file lives in one of these.
  if (auto made = createPrivate(p); !made) std::fprintf(stderr, "%s\n", made.error().c_str());
  return p;
}

}  // namespace

std::expected<void, std::string> createPrivate(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return {};
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) == 0) {
      // mkdir's mode passes through the umask, which could leave the owner without access.
      if (::chmod(made.c_str(), 0700) != 0)
        return std::unexpected("Could not make " + made.string() + " private (" + std::strerror(errno) + ").");
      continue;
    }
    const int err = errno;
    if (err == EEXIST && std::filesystem::is_directory(made, ec)) continue;
    return std::unexpected("Could not create the folder " + made.string() + " (" + std::strerror(err) + ").");
  }
  return {};
}

namespace {
// Set before support() first runs, on the main thread at start-up; read once by it.
std::filesystem::path& chosenSupport() {
  static auto& chosen = *new std::filesystem::path();
  return chosen;
}
}  // namespace

void setSupport(const std::filesystem::path& folder) { chosenSupport() = folder; }

std::filesystem::path support() {
  // Never destroyed: the log queue may still open its file while the process exits.
  static const auto& folder = *new std::filesystem::path([] {
    if (!chosenSupport().empty()) return ensure(chosenSupport());
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base = (xdg && *xdg) ? std::filesystem::path(xdg) : home() / ".local" / "share";
    return ensure(base / "Vantlow");
  }());
  return folder;
}

std::filesystem::path logs() { return ensure(support() / "logs"); }
std::filesystem::path snapshots() { return ensure(support() / "snapshots"); }

}  // namespace Paths
