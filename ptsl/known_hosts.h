#pragma once
// Reading and editing the pinned host keys (the data folder's scripting_known_hosts, in
// OpenSSH's known_hosts form: "hosts keytype key", hosts a comma-separated list of names, a
// name on a port other than 22 written "[host]:port", SSHKey::knownHostName), and ssh-keygen's
// listing of them (`ssh-keygen -l -E sha256 -f`: "256 SHA256:… hosts (ED25519)" a line). A name
// is matched whole: "mac" is not "mac2", nor "[mac]:2222". Lines of another form (a marker such
// as "@revoked" first, a comment) name no host. Pure; any thread.

#include "ptsl/ssh_key.h"

#include <optional>
#include <string>
#include <string_view>

namespace KnownHosts {

// The line's hosts field (its first word) names `name`.
bool names(std::string_view line, std::string_view name);

// The fingerprint of the first key the listing gives for `name`; nothing when it gives none.
std::optional<SSHKey::Fingerprint> fingerprintIn(const std::string& listing, const std::string& name);

// The file's text without the lines that name `name`, the rest kept in order, each ending in a
// line feed; nothing when no line names it.
std::optional<std::string> without(const std::string& text, const std::string& name);

}  // namespace KnownHosts
