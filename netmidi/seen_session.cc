#include "netmidi/seen_session.h"

#include "core/ascii.h"

#include <map>
#include <set>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
unsigned char lowered(char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// The host without a trailing "." and ".local", in any case.
std::string_view withoutLocal(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view kLocal = ".local";
  if (host.size() > kLocal.size() && asciiLower(host.substr(host.size() - kLocal.size())) == kLocal)
    host.remove_suffix(kLocal.size());
  return host;
}

// Compares the runs of digits starting at a[i] and b[j] as numbers, moving past them: below zero
// when a's is smaller. Leading zeros count for nothing; any length works (no overflow).
int compareNumbers(std::string_view a, size_t& i, std::string_view b, size_t& j) {
  while (i < a.size() && a[i] == '0') ++i;
  while (j < b.size() && b[j] == '0') ++j;
  size_t startA = i, startB = j;
  while (i < a.size() && isDigit(a[i])) ++i;
  while (j < b.size() && isDigit(b[j])) ++j;
  std::string_view x = a.substr(startA, i - startA), y = b.substr(startB, j - startB);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y);
}

}  // namespace

std::string hostLabel(std::string_view host) { return std::string(withoutLocal(host)); }

bool sameHost(std::string_view a, std::string_view b) {
  std::string_view x = withoutLocal(a), y = withoutLocal(b);
  return !x.empty() && asciiLower(x) == asciiLower(y);
}

bool readingOrder(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      if (int c = compareNumbers(a, i, b, j); c != 0) return c < 0;
      continue;
    }
    if (lowered(a[i]) != lowered(b[j])) return lowered(a[i]) < lowered(b[j]);
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;
}

std::string seenLine(const std::vector<SeenSession>& sessions) {
  struct ByReading {
    bool operator()(const std::string& a, const std::string& b) const { return readingOrder(a, b); }
  };
  // A host published under two spellings ("studio-mac.local", "Studio-Mac.local") is one host:
  // grouped by its lower-case label, shown as first seen.
  std::map<std::string, std::pair<std::string, std::set<std::string, ByReading>>, ByReading> hosts;
  for (const auto& s : sessions) {
    if (s.ours) continue;
    auto& [label, names] = hosts[asciiLower(hostLabel(s.host))];
    if (label.empty()) label = hostLabel(s.host);
    names.insert(s.name);
  }
  std::string line = "Seen on the network: ";
  if (hosts.empty()) return line + "no other sessions";
  bool firstHost = true;
  for (const auto& [key, host] : hosts) {
    line += (firstHost ? "" : "; ") + host.first + " \u2014 ";
    firstHost = false;
    bool firstName = true;
    for (const auto& name : host.second) {
      line += (firstName ? "" : ", ") + name;
      firstName = false;
    }
  }
  return line;
}
