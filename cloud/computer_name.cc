/*
 * Tries the machine-info file, then the system host name, then a fixed word, and returns the first
 * that is not empty, so a missing file or a failed call still yields a name.
 */
#include "cloud/computer_name.h"

#include <unistd.h>

#include <climits>
#include <fstream>

namespace {

// machine-info is a shell-style assignment file; the value may be quoted.
std::string prettyName(const std::filesystem::path& machineInfo) {
  std::ifstream in(machineInfo);
  std::string line;
  const std::string key = "PRETTY_HOSTNAME=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    // The size test keeps a lone quote from matching itself as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return {};
}

}  // namespace

std::string computerName() { return computerName("/etc/machine-info"); }

std::string computerName(const std::filesystem::path& machineInfo) {
  std::string name = prettyName(machineInfo);
  if (!name.empty()) return name;
  // Zero-filled, with the last byte withheld from gethostname, so the text is terminated even if
  // the name is cut.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
  return "Mac";
}
