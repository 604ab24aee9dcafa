// The hosts of the settings' invite list: looked up, invited, allowed, and looked up again
// while they are not connected (net_midi_state.h).
#include "netmidi/net_midi.h"
#include "netmidi/net_midi_state.h"
#include "netmidi/pairing.h"

#include "core/log.h"

#include <boost/asio/post.hpp>

namespace ip = boost::asio::ip;
using State = NetMidi::State;

// Accepts four shapes: "studio:5010" gives port 5010, "[fe80::1]:5010" the address without its
// brackets, "studio" port 5004, and a bare IPv6 address such as "fe80::1" is taken whole as the
// host, because more than one colon cannot mark a port. An empty port, as in "studio:", also gives
// 5004.
std::optional<std::pair<std::string, int>> hostAndPort(const std::string& text) {
  std::string host = text;
  int port = 5004;
  std::string portText;
  if (text.starts_with("[")) {
    auto close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      portText = text.substr(close + 2);
    }
  } else if (auto colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
    host = text.substr(0, colon);
    portText = text.substr(colon + 1);
  }
  if (!portText.empty()) {
    // Five digits at most keep std::stoi from throwing on overflow; 99999 still gets through here
    // and falls to the range check below.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    port = std::stoi(portText);
  }
  if (host.empty() || port < 1 || port > 65535) return std::nullopt;
  return std::pair{host, port};
}

// `which` indexes both settings.invite and s.invites, so the two must keep the same order and
// length. The session's offset goes in as the service: for "studio:5004" session 2 looks up port
// 5008, and the endpoint found already carries it.
void State::reresolve(Session& s, int k, size_t which) {
  auto target = hostAndPort(options.settings.invite[which]);
  if (!target) return;  // said at start
  resolver.async_resolve(target->first, std::to_string(target->second + 2 * k),
                         [this, &s, k, which, generation = inviteGeneration](boost::system::error_code ec,
                                                                             udp::resolver::results_type found) {
                           // After setInvites the same index may name another entry, so an answer
                           // to a lookup from before it is discarded.
                           if (generation == inviteGeneration) resolved(s, k, which, ec, found);
                         });
}

void State::resolved(Session& s, int k, size_t which, boost::system::error_code ec,
                     const udp::resolver::results_type& found) {
  auto& invite = *s.invites[which];
  const auto chosen = ec ? std::nullopt : choose(found);
  if (!chosen) {
    // Each session looks up the same host, so session 0 alone logs the failure. An endpoint found
    // earlier stays in place, and its invitation with it.
    if (!invite.warned && k == 0)
      Log::warn("Network MIDI: cannot find \"" + options.settings.invite[which] + "\" to invite (" +
                (ec ? ec.message() : std::string("no address this computer can reach")) + "); trying again every " +
                std::to_string(kResolveEvery.count()) + " s.");
    invite.warned = true;
    return;
  }
  invite.warned = false;
  if (invite.endpoint == *chosen) return;
  const auto now = Clock::now();
  // The paired partner may sit at the old endpoint; the pairing still wants that invitation, so it
  // is kept.
  if (invite.endpoint && invite.endpoint != s.paired) s.core->forget(*invite.endpoint, now);
  invite.endpoint = *chosen;
  access.setInvited({k, which}, chosen->address());
  s.core->invite(*chosen, now);
  arm(s);
}

// An IPv4 address first when the host has both: what a studio network most often routes.
std::optional<State::udp::endpoint> State::choose(const udp::resolver::results_type& found) const {
  std::optional<udp::endpoint> out;
  for (const auto& r : found) {
    const udp::endpoint& e = r.endpoint();
    if (e.address().is_v4()) return e;
    // IPv6 is the fallback, used when no IPv4 address turns up and our IPv6 sockets are open.
    // IPv4-mapped addresses are passed over because take() drops datagrams from them.
    if (!out && v6 && !e.address().to_v6().is_v4_mapped()) out = e;
  }
  return out;
}

// Looks the host up again every kResolveEvery until it is first found; from then on each new
// round of invitations the session starts looks it up again (roundStarted).
void State::keepResolving(Session& s, int k, size_t which) {
  auto& invite = *s.invites[which];
  invite.timer.expires_after(kResolveEvery);
  invite.timer.async_wait([this, &s, k, which](boost::system::error_code ec) {
    // The chain of waits ends when setInvites cancels the timer or once the host has an endpoint.
    if (ec || s.invites[which]->endpoint) return;
    reresolve(s, k, which);
    // The next wait starts without waiting for the lookup's answer; a failed one leaves the
    // endpoint empty, so the next turn tries again.
    keepResolving(s, k, which);
  });
}

// The session starts a new round of invitations toward `endpoint` (after it ended, or a slow
// retry): its host may have moved, so the entry that named it is looked up again.
void State::roundStarted(Session& s, const udp::endpoint& endpoint) {
  // The session's index is needed for its port offset, and the caller has just the session.
  int k = 0;
  while (k < int(sessions.size()) && sessions[size_t(k)].get() != &s) ++k;
  for (size_t which = 0; which < s.invites.size(); ++which)
    if (s.invites[which]->endpoint == endpoint) reresolve(s, k, which);
}

// Replaces the pairing but moves no invitation; applyPairing does that.
void State::readPairing(const std::map<std::string, std::string>& pair) {
  std::vector<std::string> ours;
  for (const auto& s : sessions) ours.push_back(s->name);
  pairing = parsePairing(pair, ours);
  for (const auto& error : pairing.errors) Log::warn(error.description());
}

void State::applyPairing() {
  const auto now = pairedEndpoints(pairing, seen);
  for (size_t k = 0; k < sessions.size(); ++k) {
    Session& s = *sessions[k];
    if (!pairing.targets.contains(s.name)) {
      pairAt(s, int(k), std::nullopt);
      continue;
    }
    // A partner gone from the network is still invited where it was last seen.
    if (auto found = now.find(s.name); found != now.end()) pairAt(s, int(k), found->second);
  }
}

// An unchanged endpoint returns at once, so applyPairing can be run again without disturbing a
// connected partner. No endpoint means unpaired: the partner is forgotten and its place in the
// access list cleared.
void State::pairAt(Session& s, int k, std::optional<udp::endpoint> endpoint) {
  if (s.paired == endpoint) return;
  const auto now = Clock::now();
  if (s.paired) {
    // The invite list may name the same endpoint: that invitation stays.
    bool listed = false;
    for (const auto& invite : s.invites) listed = listed || invite->endpoint == s.paired;
    if (!listed) s.core->forget(*s.paired, now);
  }
  s.paired = endpoint;
  access.setInvited({k, AccessList::kPaired},
                    endpoint ? std::optional<boost::asio::ip::address>(endpoint->address()) : std::nullopt);
  if (endpoint) {
    // at() throws for a session without a target; applyPairing passes an endpoint just for names
    // it has found in targets.
    const PairTarget& target = pairing.targets.at(s.name);
    Log::info("Network MIDI: " + s.name + " invites \"" + target.host + ": " + target.session + "\" at " +
              endpoint->address().to_string() + " port " + std::to_string(endpoint->port()) + ".");
    s.core->invite(*endpoint, now);
  }
  arm(s);
}

// Works in two passes around the storing of the new list: the first matches old entries to new
// places by their text, the second restores access and starts lookups by the new indices. From [a,
// b] to [b, c], b moves from place 1 to 0 with its endpoint, a is dropped and c gets a fresh
// Invite. An entry that cannot be parsed keeps a place too, so that the indices agree.
void State::setInvites(const std::vector<std::string>& list) {
  for (const auto& entry : list)
    if (!hostAndPort(entry)) Log::warn("Settings: networkMidi.invite \"" + entry + "\" is not host:port; not invited.");
  ++inviteGeneration;
  const auto now = Clock::now();
  // A reference, not a copy: it holds the old list just until the assignment below.
  const auto& old = options.settings.invite;
  for (size_t k = 0; k < sessions.size(); ++k) {
    Session& s = *sessions[k];
    std::vector<std::unique_ptr<Session::Invite>> kept(list.size());
    std::vector<std::unique_ptr<Session::Invite>> dropped;
    for (size_t i = 0; i < s.invites.size(); ++i) {
      // The pending wait and the access entry are tied to the old index, which may now belong to
      // another host.
      s.invites[i]->timer.cancel();
      access.setInvited({int(k), i}, std::nullopt);
      // A place already taken is skipped, which settles duplicates: from [a, a] to [a], the first
      // takes place 0 and the second is dropped.
      size_t at = 0;
      while (at < list.size() && (list[at] != old[i] || kept[at])) ++at;
      if (at < list.size())
        kept[at] = std::move(s.invites[i]);
      else
        dropped.push_back(std::move(s.invites[i]));
    }
    for (auto& invite : kept)
      if (!invite) invite = std::make_unique<Session::Invite>(io);
    s.invites = std::move(kept);
    for (const auto& gone : dropped) {
      const std::optional<udp::endpoint> at = gone->endpoint;
      // A host that was not found has no invitation to withdraw, and one shared with the pairing
      // stays.
      if (!at || at == s.paired) continue;
      bool stays = false;
      // Two entries can lead to the same endpoint; it is forgotten when none of the remaining ones
      // holds it.
      for (const auto& invite : s.invites) stays = stays || invite->endpoint == at;
      if (!stays) s.core->forget(*at, now);
    }
  }
  // Must come before the lookups below, since reresolve reads the entry's text from here.
  options.settings.invite = list;
  for (size_t k = 0; k < sessions.size(); ++k) {
    Session& s = *sessions[k];
    for (size_t i = 0; i < s.invites.size(); ++i) {
      const std::optional<udp::endpoint> found = s.invites[i]->endpoint;
      if (found) {
        // The session is still inviting this endpoint, so restoring its access under the new index
        // is enough.
        access.setInvited({int(k), i}, found->address());
      } else {
        reresolve(s, int(k), i);
        keepResolving(s, int(k), i);
      }
    }
    arm(s);
  }
  Log::info("Network MIDI: the invite list is now " +
            (list.empty() ? std::string("empty")
                          : "\"" +
                                [&] {
                                  std::string joined;
                                  for (const auto& entry : list) joined += (joined.empty() ? "" : "\", \"") + entry;
                                  return joined;
                                }() +
                                "\"") +
            ".");
}

void NetMidi::setInvites(std::vector<std::string> invite) {
  boost::asio::post(state_->io, [st = state_.get(), invite = std::move(invite)] {
    st->setInvites(invite);
    st->noteStatus();
  });
}

void NetMidi::setAllowed(const NetworkMidiSettings& settings) {
  boost::asio::post(state_->io, [st = state_.get(), settings] { st->access.setSettings(settings); });
}
