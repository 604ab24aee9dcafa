#pragma once
// Vantlow's own SSH identity for reaching Pro Tools on another computer, and the host key it
// pinned there. Both live in the data folder, apart from any ~/.ssh:
//   scripting_ed25519, scripting_ed25519.pub  the key (the private half 0600), made by
//                                             ssh-keygen on first use
//   scripting_known_hosts                     the Pro Tools computer's host key, written by ssh
//                                             on the first connection (trust on first use)
// Nothing here ever reads the private half or shows it.
//
// Pure but for the files and the ssh-keygen child each function names; any thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace SSHKey {

// What the authorized_keys line allows: forwarding to Pro Tools' scripting port and nothing
// else. `restrict` alone would still run any command the client asks for; the forced command
// that cannot run closes that.
inline constexpr const char* kRestrictions =
    "restrict,port-forwarding,permitopen=\"127.0.0.1:31416\",command=\"/usr/bin/false\"";

std::filesystem::path privateKey(const std::filesystem::path& folder);
std::filesystem::path knownHosts(const std::filesystem::path& folder);

// The public key's line ("ssh-ed25519 AAAA… vantlow@box"), making the key first when there is
// none (`keygen` is the program: "ssh-keygen" on the PATH unless a test names another). An
// error is a sentence with ssh-keygen's own words.
std::expected<std::string, std::string> ensure(const std::filesystem::path& folder,
                                               const std::string& keygen = "ssh-keygen");

// The line to add to ~/.ssh/authorized_keys on the Pro Tools computer: kRestrictions, a
// space, `publicKey`.
std::string authorizedLine(const std::string& publicKey);

// How known_hosts names `host` on `port`: the name itself on 22, "[host]:port" otherwise.
std::string knownHostName(const std::string& host, int port);

// The pinned key's SHA-256 fingerprint as `ssh-keygen -lf` prints it ("SHA256:…"), with its
// kind ("ED25519"): nothing while none is pinned.
struct Fingerprint {
  std::string sha256, kind;
};
std::optional<Fingerprint> pinned(const std::filesystem::path& folder, const std::string& host, int port,
                                  const std::string& keygen = "ssh-keygen");

// Forgets the pinned key of `host` so that the next connection pins the one it is shown; false
// with nothing changed when none was pinned.
std::expected<bool, std::string> forget(const std::filesystem::path& folder, const std::string& host, int port);

}  // namespace SSHKey
