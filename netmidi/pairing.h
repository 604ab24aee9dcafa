#pragma once
// Which session on the network each of our sessions invites: the setting "networkMidi.pair"
// names, for each of our sessions, a session another computer publishes, by host and name:
//   "pair": {"Vantlow 1": "Studio-Mac: Vantlow 1", "Vantlow 2": "Studio-Mac: Session 2"}
// The value is "<host>: <session name>", split at its first ':', spaces around either part
// left out. The host matches the host a session is published on in ASCII case and with or
// without ".local"; the session name matches the published name in ASCII case (DNS-SD names
// compare so). A session of the paired name on another host is never chosen, nor one of ours.
//
// Pure functions, no I/O, safe from any thread. Bad values are reported, never thrown: each
// is left out with a sentence naming its key.

#include "hui/hui_shape.h"
#include "netmidi/seen_session.h"

#include <boost/asio/ip/udp.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A remote session, as a pairing names it.
struct PairTarget {
  std::string host;     // as written, e.g. "Studio-Mac" or "studio-mac.local"
  std::string session;  // e.g. "Vantlow 1"
  bool operator==(const PairTarget&) const = default;
};

// A pairing value that cannot be used: `key` is our session's name as written in the setting.
struct PairError {
  enum class Kind { notHostAndSession, notOurSession };
  Kind kind = Kind::notHostAndSession;
  std::string key;
  // "Settings: networkMidi.pair."Vantlow 1" must be "host: session name"; left out." or
  // "Settings: networkMidi.pair."Vantlow 9" is not one of this computer's sessions; left out."
  std::string description() const;
};

// One value of the setting, for our session `key`: "<host>: <session name>" with both parts
// non-empty after trimming spaces.
std::expected<PairTarget, PairError> parsePairTarget(std::string_view key, std::string_view value);

struct Pairing {
  std::map<std::string, PairTarget> targets;  // by our session's name
  std::vector<PairError> errors;              // the values left out, in key order
};

// The whole setting (the keys as in the settings file) for our sessions `ourSessions` (their
// names, "Vantlow 1" …): every usable value, and an error for each one that is not, a key
// that names none of our sessions included.
Pairing parsePairing(const std::map<std::string, std::string>& setting, const std::vector<std::string>& ourSessions);

// The control port to invite for `target` now: the seen session of that name on that host,
// at its first IPv4 address (what a studio network most often routes), else its first
// address. Nothing while no such session is seen, or while it has no address.
std::optional<boost::asio::ip::udp::endpoint> pairedEndpoint(const PairTarget& target,
                                                             const std::vector<SeenSession>& seen);

// pairedEndpoint for each paired session of ours; a session missing from the answer has
// nothing to invite now.
std::map<std::string, boost::asio::ip::udp::endpoint> pairedEndpoints(const Pairing& pairing,
                                                                      const std::vector<SeenSession>& seen);

// A one-click pairing for the menu: our session k (namePrefix + k) with the session of `host`
// whose name ends in k.
struct PairingSuggestion {
  std::string host;                          // its label, e.g. "Studio-Mac"
  std::map<std::string, std::string> pair;   // the setting's value, e.g. "Vantlow 1" -> "Studio-Mac: Session 1"
  std::string menuText;                      // "Pair with Studio-Mac (4 sessions)"
  bool operator==(const PairingSuggestion&) const = default;
};

// One suggestion per host that publishes a session whose name ends in a number from 1 to
// `sessions` ("Session 1", "Pro Tools 3", "Vantlow 2"; not "Session 12"), hosts in reading
// order. A number two of the host's sessions end in is left out of its suggestion; a host left
// with none is not suggested. Our own sessions are never suggested.
std::vector<PairingSuggestion> suggestPairing(const std::vector<SeenSession>& seen,
                                              const std::string& namePrefix = "Vantlow ",
                                              int sessions = HUIShape::ports);
