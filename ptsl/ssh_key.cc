#include "ptsl/ssh_key.h"

#include "ptsl/known_hosts.h"
#include "ptsl/ssh_child.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string firstLine(std::string text) {
  if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string boxName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "box";
  return name;
}

}  // namespace

namespace SSHKey {

std::filesystem::path privateKey(const std::filesystem::path& folder) { return folder / "scripting_ed25519"; }
std::filesystem::path knownHosts(const std::filesystem::path& folder) { return folder / "scripting_known_hosts"; }

std::expected<std::string, std::string> ensure(const std::filesystem::path& folder, const std::string& keygen) {
  const auto key = privateKey(folder);
  auto pub = key;
  pub += ".pub";
  std::error_code ec;
  if (!std::filesystem::exists(key, ec) || !std::filesystem::exists(pub, ec)) {
    std::filesystem::remove(key, ec);
    std::filesystem::remove(pub, ec);
    auto made =
        runSSHChild({keygen, "-q", "-t", "ed25519", "-N", "", "-C", "vantlow@" + boxName(), "-f", key.string()});
    if (!made) return std::unexpected("Cannot make Vantlow's SSH key: " + made.error());
    if (made->status != 0)
      return std::unexpected("Cannot make Vantlow's SSH key in " + folder.string() + ": " + firstLine(made->output));
  }
  auto line = firstLine(readFile(pub));
  if (!line.starts_with("ssh-ed25519 "))
    return std::unexpected(pub.string() +
                           " does not hold an ed25519 public key; remove both key files to make new ones");
  return line;
}

std::string authorizedLine(const std::string& publicKey) { return std::string(kRestrictions) + " " + publicKey; }

std::string knownHostName(const std::string& host, int port) {
  return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

std::optional<Fingerprint> pinned(const std::filesystem::path& folder, const std::string& host, int port,
                                  const std::string& keygen) {
  std::error_code ec;
  if (!std::filesystem::exists(knownHosts(folder), ec)) return std::nullopt;
  auto listed = runSSHChild({keygen, "-l", "-E", "sha256", "-f", knownHosts(folder).string()});
  if (!listed || listed->status != 0) return std::nullopt;
  return KnownHosts::fingerprintIn(listed->output, knownHostName(host, port));
}

std::expected<bool, std::string> forget(const std::filesystem::path& folder, const std::string& host, int port) {
  const auto path = knownHosts(folder);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  const auto kept = KnownHosts::without(readFile(path), knownHostName(host, port));
  if (!kept) return false;
  auto temporary = path;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << *kept;
    if (!out.flush()) return std::unexpected("Cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) return std::unexpected("Cannot replace " + path.string() + ": " + ec.message());
  return true;
}

}  // namespace SSHKey
