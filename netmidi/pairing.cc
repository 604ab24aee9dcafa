#include "netmidi/pairing.h"

#include "core/ascii.h"
#include "netmidi/seen_session.h"

#include <algorithm>

namespace {

bool sameName(std::string_view a, std::string_view b) { return asciiLower(a) == asciiLower(b); }

// The number a session's name ends in ("Session 3" -> 3), when it is 1 to `most` and written
// without a leading zero after some other text; else 0.
int endingNumber(std::string_view name, int most) {
  size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  std::string_view digits = name.substr(start);
  if (start == 0 || digits.empty() || digits.size() > 3 || digits[0] == '0') return 0;
  int n = std::stoi(std::string(digits));
  return n <= most ? n : 0;
}

}  // namespace

std::string PairError::description() const {
  std::string what =
      kind == Kind::notOurSession ? " is not one of this computer's sessions" : " must be \"host: session name\"";
  return "Settings: networkMidi.pair.\"" + key + "\"" + what + "; left out.";
}

std::expected<PairTarget, PairError> parsePairTarget(std::string_view key, std::string_view value) {
  size_t colon = value.find(':');
  if (colon != std::string_view::npos) {
    PairTarget t{trimSpaces(value.substr(0, colon)), trimSpaces(value.substr(colon + 1))};
    if (!t.host.empty() && !t.session.empty()) return t;
  }
  return std::unexpected(PairError{PairError::Kind::notHostAndSession, std::string(key)});
}

Pairing parsePairing(const std::map<std::string, std::string>& setting, const std::vector<std::string>& ourSessions) {
  Pairing out;
  for (const auto& [key, value] : setting) {
    if (std::find(ourSessions.begin(), ourSessions.end(), key) == ourSessions.end()) {
      out.errors.push_back({PairError::Kind::notOurSession, key});
      continue;
    }
    if (auto target = parsePairTarget(key, value))
      out.targets.emplace(key, std::move(*target));
    else
      out.errors.push_back(target.error());
  }
  return out;
}

std::optional<boost::asio::ip::udp::endpoint> pairedEndpoint(const PairTarget& target,
                                                             const std::vector<SeenSession>& seen) {
  for (const auto& s : seen) {
    if (s.ours || s.addresses.empty() || !sameName(s.name, target.session) || !sameHost(s.host, target.host)) continue;
    auto v4 = std::find_if(s.addresses.begin(), s.addresses.end(), [](const auto& a) { return a.is_v4(); });
    return boost::asio::ip::udp::endpoint(v4 != s.addresses.end() ? *v4 : s.addresses.front(), s.port);
  }
  return std::nullopt;
}

std::map<std::string, boost::asio::ip::udp::endpoint> pairedEndpoints(const Pairing& pairing,
                                                                      const std::vector<SeenSession>& seen) {
  std::map<std::string, boost::asio::ip::udp::endpoint> out;
  for (const auto& [ours, target] : pairing.targets)
    if (auto endpoint = pairedEndpoint(target, seen)) out.emplace(ours, *endpoint);
  return out;
}

std::vector<PairingSuggestion> suggestPairing(const std::vector<SeenSession>& seen, const std::string& namePrefix,
                                              int sessions) {
  // Per host (by its lower-case label): its label as first seen, and per number the names
  // ending in it. A name seen twice (over IPv4 and IPv6, say) counts once.
  struct Host {
    std::string label;
    std::map<int, std::vector<std::string>> names;
  };
  std::map<std::string, Host> hosts;
  for (const auto& s : seen) {
    int k = s.ours || hostLabel(s.host).empty() ? 0 : endingNumber(s.name, sessions);
    if (k == 0) continue;
    Host& h = hosts[asciiLower(hostLabel(s.host))];
    if (h.label.empty()) h.label = hostLabel(s.host);
    auto& names = h.names[k];
    if (std::none_of(names.begin(), names.end(), [&](const auto& n) { return sameName(n, s.name); }))
      names.push_back(s.name);
  }
  std::vector<PairingSuggestion> out;
  for (const auto& [key, h] : hosts) {
    PairingSuggestion suggestion{h.label, {}, {}};
    for (const auto& [k, names] : h.names)
      if (names.size() == 1) suggestion.pair[namePrefix + std::to_string(k)] = h.label + ": " + names.front();
    if (suggestion.pair.empty()) continue;
    size_t n = suggestion.pair.size();
    suggestion.menuText = "Pair with " + h.label + " (" + std::to_string(n) + (n == 1 ? " session)" : " sessions)");
    out.push_back(std::move(suggestion));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return readingOrder(a.host, b.host); });
  return out;
}
