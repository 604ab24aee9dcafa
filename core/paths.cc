#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace Paths {
namespace {

std::filesystem::path home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::filesystem::path ensure(std::filesystem::path p) {
  std::error_code ignored;
  std::filesystem::create_directories(p, ignored);
  return p;
}

}  // namespace

std::filesystem::path support() {
  // Never destroyed: the log queue may still open its file while the process exits.
  static const auto& folder = *new std::filesystem::path([] {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base = (xdg && *xdg) ? std::filesystem::path(xdg) : home() / ".local" / "share";
    return ensure(base / "Vantlow");
  }());
  return folder;
}

std::filesystem::path logs() { return ensure(support() / "logs"); }
std::filesystem::path snapshots() { return ensure(support() / "snapshots"); }

}  // namespace Paths
