#include "ptsl/known_hosts.h"

#include "ptsl/ssh_key.h"

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace KnownHosts {

bool names(std::string_view line, std::string_view name) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  line.remove_prefix(start);
  std::string_view hosts = line.substr(0, line.find_first_of(" \t"));
  while (!hosts.empty()) {
    const auto comma = hosts.find(',');
    if (hosts.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    hosts.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<SSHKey::Fingerprint> fingerprintIn(const std::string& listing, const std::string& name) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string bits, sha, hosts, kind;
    words >> bits >> sha >> hosts >> kind;
    if (!sha.starts_with("SHA256:") || !names(hosts, name)) continue;
    if (kind.size() > 2 && kind.front() == '(' && kind.back() == ')') kind = kind.substr(1, kind.size() - 2);
    return SSHKey::Fingerprint{sha, kind};
  }
  return std::nullopt;
}

std::optional<std::string> without(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string kept;
  bool dropped = false;
  for (std::string line; std::getline(in, line);) {
    if (names(line, name)) {
      dropped = true;
      continue;
    }
    kept += line + "\n";
  }
  if (!dropped) return std::nullopt;
  return kept;
}

}  // namespace KnownHosts
