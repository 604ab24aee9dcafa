#include "netmidi/net_session.h"

#include "netmidi/apple_midi.h"
#include "netmidi/rtp_midi.h"
#include "netmidi/sysex_joiner.h"

#include <algorithm>

using AppleMidi::Kind;

struct NetSession::Peer {
  enum class Stage {
    inviting,      // our IN to its control port, not answered yet
    invitingData,  // its control port accepted; our IN to its data port
    accepting,     // we accepted its IN on our control port; waiting for IN on data
    connected,
  };

  Stage stage = Stage::inviting;
  bool invited = false;    // ours to invite, again whenever it ends
  bool initiator = false;  // we sent the accepted invitation, so we keep the clocks in sync
  bool removed = false;    // ended and not invited: pruned at the end of the call
  Endpoint control;
  Endpoint data;
  uint32_t token = 0;
  uint32_t ssrc = 0;  // theirs; known from its IN or OK
  std::string name;
  int attempts = 0;          // INs sent at this stage
  Clock::time_point due{};   // next IN while inviting, next CK once connected as initiator
  int syncs = 0;             // CKs sent since connected
  bool declineLogged = false;
  Clock::time_point heard{};  // last CK or data once connected; its IN while accepting
  std::optional<Clock::time_point> feedbackDue;
  std::optional<uint16_t> lastSeq;
  uint64_t lost = 0;
  std::optional<Clock::duration> roundTrip;
  SysexJoiner joiner;
};

namespace {

using Tenths = std::chrono::duration<int64_t, std::ratio<1, 10000>>;  // the 100 µs clock

// How a peer appears in log lines: its name when it gave one, and where it is.
std::string label(const std::string& name, const NetSession::Endpoint& at) {
  std::string where = at.address().to_string() + ":" + std::to_string(at.port());
  if (name.empty()) return where;
  std::string shown;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) shown += c;
  return "\"" + shown + "\" (" + where + ")";
}

}  // namespace

NetSession::NetSession(Options options, Clock::time_point start)
    : options_(std::move(options)), start_(start), nextToken_(options_.ssrc * 2654435761u + 1) {}

NetSession::~NetSession() = default;

uint64_t NetSession::timestamp(Clock::time_point now) const {
  if (now <= start_) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<Tenths>(now - start_).count());
}

void NetSession::receive(Channel on, const Endpoint& from, std::span<const uint8_t> datagram,
                         Clock::time_point now) {
  const bool fits = datagram.size() <= kMaxDatagram;
  if (fits && AppleMidi::isCommand(datagram)) {
    onCommand(on, from, datagram, now);
  } else if (fits && on == Channel::data) {
    onData(from, datagram, now);
  } else {
    countMalformed(now);  // too long, or not a command on the control port
  }
  prune();
}

void NetSession::onCommand(Channel on, const Endpoint& from, std::span<const uint8_t> datagram,
                           Clock::time_point now) {
  auto command = AppleMidi::decode(datagram);
  if (!command) return countMalformed(now);
  if (auto* e = std::get_if<AppleMidi::Exchange>(&*command)) {
    if (e->kind == Kind::invitation) return onInvitation(on, from, *e, now);
    if (e->kind == Kind::accept || e->kind == Kind::reject) return onAnswer(on, from, *e, now);
    // BY: macOS may send token 0, and a BY from an earlier session may still arrive; the
    // SSRC and address name the participant.
    if (Peer* p = find(from.address(), e->ssrc)) {
      bool connected = p->stage == Peer::Stage::connected;
      end(*p, connected ? options_.name + ": ended by " + label(p->name, p->control) : "", false, now);
    }
  } else if (auto* s = std::get_if<AppleMidi::Sync>(&*command)) {
    // CK belongs on the data port; on control it is a peer's mistake and is not answered.
    if (on == Channel::data) onSync(from, *s, now);
  }
  // RS needs nothing from us: we keep no recovery journal to trim.
}

void NetSession::onInvitation(Channel on, const Endpoint& from, const AppleMidi::Exchange& in,
                              Clock::time_point now) {
  AppleMidi::Exchange answer{Kind::reject, AppleMidi::kVersion, in.token, options_.ssrc, std::nullopt};
  if (options_.allowed && !options_.allowed(from.address())) {
    sendTo(on, from, answer);
    // Bounded, so that a flood of spoofed addresses cannot grow it.
    if (refused_.size() < 256 && refused_.insert(from.address()).second)
      log(options_.name + ": refused an invitation from " + from.address().to_string(), true);
    return;
  }
  Peer* p = find(from.address(), in.ssrc);
  if (on == Channel::data) {
    if (!p || (p->stage != Peer::Stage::accepting && p->stage != Peer::Stage::connected))
      return sendTo(on, from, answer);
    answer.kind = Kind::accept;
    answer.name = options_.name;
    sendTo(on, from, answer);
    p->data = from;
    if (p->stage != Peer::Stage::connected) connect(*p, now);
    return;
  }
  if (!p) {
    // A peer we invite may invite us first: its invitation comes from the port we invite.
    auto it = std::find_if(peers_.begin(), peers_.end(), [&](const Peer& q) { return q.invited && q.control == from; });
    if (it != peers_.end()) {
      p = &*it;
    } else if (peers_.size() >= kMaxPeers) {
      return sendTo(on, from, answer);
    } else {
      p = &peers_.emplace_back();
      p->control = from;
    }
  }
  bool wasConnected = p->stage == Peer::Stage::connected;
  p->stage = Peer::Stage::accepting;
  p->initiator = false;
  p->token = in.token;
  p->ssrc = in.ssrc;
  p->name = in.name.value_or("");
  p->heard = now;
  answer.kind = Kind::accept;
  answer.name = options_.name;
  sendTo(on, from, answer);
  if (wasConnected) changed();
}

void NetSession::onAnswer(Channel on, const Endpoint& from, const AppleMidi::Exchange& answer,
                          Clock::time_point now) {
  auto stage = on == Channel::control ? Peer::Stage::inviting : Peer::Stage::invitingData;
  auto it = std::find_if(peers_.begin(), peers_.end(), [&](const Peer& q) {
    return q.stage == stage && q.token == answer.token && q.control.address() == from.address() &&
           (stage == Peer::Stage::inviting || q.ssrc == answer.ssrc);
  });
  if (it == peers_.end()) return;  // stale: an answer to an earlier round
  Peer& p = *it;
  if (answer.kind == Kind::reject) {
    if (!p.declineLogged) log(options_.name + ": " + label("", p.control) + " declined the invitation", true);
    p.declineLogged = true;
    p.stage = Peer::Stage::inviting;
    p.token = nextToken_++;
    p.attempts = kFastInvitations;
    p.due = now + kSlowRetry;
    return;
  }
  if (stage == Peer::Stage::inviting) {
    p.ssrc = answer.ssrc;
    p.name = answer.name.value_or("");
    p.stage = Peer::Stage::invitingData;
    p.data = Endpoint(p.control.address(), static_cast<unsigned short>(p.control.port() + 1));
    p.attempts = 0;
    return sendInvitation(p, now);
  }
  p.initiator = true;
  connect(p, now);
}

void NetSession::onSync(const Endpoint& from, const AppleMidi::Sync& sync, Clock::time_point now) {
  Peer* p = find(from.address(), sync.ssrc);
  if (!p || p->stage != Peer::Stage::connected) return;
  p->heard = now;
  AppleMidi::Sync answer{options_.ssrc, 0, sync.timestamps};
  if (sync.count == 0) {
    answer.count = 1;
    answer.timestamps[1] = timestamp(now);
    answer.timestamps[2] = 0;
  } else if (sync.count == 1 && p->initiator) {
    answer.count = 2;
    answer.timestamps[2] = timestamp(now);
    // Some peers echo only the low 32 bits of t1: the difference is taken in 32 bits.
    auto trip = static_cast<uint32_t>(answer.timestamps[2] - sync.timestamps[0]);
    p->roundTrip = std::chrono::duration_cast<Clock::duration>(Tenths(trip));
  } else {
    return;
  }
  sendTo(Channel::data, from, answer);
}

void NetSession::onData(const Endpoint& from, std::span<const uint8_t> datagram, Clock::time_point now) {
  if (!decodeRtpMidi(datagram, packet_)) return countMalformed(now);
  Peer* p = find(from.address(), packet_.ssrc);
  if (!p || p->stage != Peer::Stage::connected) return;  // stale or unknown sender
  if (p->lastSeq) {
    auto gap = static_cast<uint16_t>(packet_.seq - *p->lastSeq - 1);
    if (gap >= 0x8000) return;  // a repeat, or late: what came after it was delivered already
    if (gap > 0) {
      p->lost += gap;
      p->joiner.reset();
      if (now >= nextLossLog_) {
        log(options_.name + ": " + std::to_string(p->lost) + " packets from " + label(p->name, p->control) +
                " lost so far",
            true);
        nextLossLog_ = now + kLogEvery;
      }
    }
  }
  p->lastSeq = packet_.seq;
  p->heard = now;
  if (!p->feedbackDue) p->feedbackDue = now + kFeedbackEvery;
  for (const auto& c : packet_.commands())
    if (auto message = p->joiner.take(c.bytes); message && options_.onMidi) options_.onMidi(*message);
}

void NetSession::invite(const Endpoint& remoteControl, Clock::time_point now) {
  // Its data port is the next one up.
  if (remoteControl.port() == 65535) return;
  if (std::any_of(peers_.begin(), peers_.end(), [&](const Peer& q) { return q.invited && q.control == remoteControl; }))
    return;
  Peer& p = peers_.emplace_back();
  p.invited = true;
  p.control = remoteControl;
  reinvite(p, now);
}

void NetSession::reinvite(Peer& p, Clock::time_point now) {
  Peer fresh;
  fresh.invited = true;
  fresh.control = p.control;
  fresh.token = nextToken_++;
  p = std::move(fresh);
  sendInvitation(p, now);
}

void NetSession::sendInvitation(Peer& p, Clock::time_point now) {
  bool data = p.stage == Peer::Stage::invitingData;
  sendTo(data ? Channel::data : Channel::control, data ? p.data : p.control,
         AppleMidi::Exchange{Kind::invitation, AppleMidi::kVersion, p.token, options_.ssrc, options_.name});
  ++p.attempts;
  p.due = now + (p.attempts < kFastInvitations ? Clock::duration(kFastRetry) : Clock::duration(kSlowRetry));
}

void NetSession::sendSync(Peer& p, Clock::time_point now) {
  sendTo(Channel::data, p.data, AppleMidi::Sync{options_.ssrc, 0, {timestamp(now), 0, 0}});
  ++p.syncs;
  p.due = now + (p.syncs < kFastSyncs ? Clock::duration(kFastSync) : Clock::duration(kSlowSync));
}

void NetSession::connect(Peer& p, Clock::time_point now) {
  p.stage = Peer::Stage::connected;
  p.heard = now;
  p.lastSeq.reset();
  p.feedbackDue.reset();
  p.lost = 0;
  p.roundTrip.reset();
  p.joiner = SysexJoiner{};
  p.declineLogged = false;
  log(options_.name + ": connected to " + label(p.name, p.control), false);
  if (p.initiator) {
    // Peers that are not kept in sync end the session (macOS and the Windows driver do).
    p.syncs = 0;
    sendSync(p, now);
  }
  changed();
}

void NetSession::end(Peer& p, const std::string& line, bool problem, Clock::time_point now) {
  bool wasConnected = p.stage == Peer::Stage::connected;
  if (!line.empty()) log(line, problem);
  if (p.invited)
    reinvite(p, now);
  else
    p.removed = true;
  if (wasConnected) changed();
}

void NetSession::tick(Clock::time_point now) {
  for (Peer& p : peers_) run(p, now);
  prune();
}

void NetSession::run(Peer& p, Clock::time_point now) {
  switch (p.stage) {
    case Peer::Stage::inviting:
    case Peer::Stage::invitingData:
      if (now >= p.due) sendInvitation(p, now);
      return;
    case Peer::Stage::accepting:
      // It never opened its data port.
      if (now >= p.heard + kSilence) end(p, "", false, now);
      return;
    case Peer::Stage::connected:
      break;
  }
  if (now >= p.heard + kSilence) {
    sendTo(Channel::control, p.control, AppleMidi::Exchange{Kind::end, AppleMidi::kVersion, p.token, options_.ssrc, std::nullopt});
    return end(p, options_.name + ": " + label(p.name, p.control) + " ended: nothing heard for 60 s", true, now);
  }
  if (p.initiator && now >= p.due) sendSync(p, now);
  // lastSeq is set whenever feedback is due (onData sets both; a reset clears both).
  if (p.feedbackDue && p.lastSeq && now >= *p.feedbackDue) {
    sendTo(Channel::control, p.control, AppleMidi::Feedback{options_.ssrc, *p.lastSeq});
    p.feedbackDue.reset();
  }
}

void NetSession::prune() {
  std::erase_if(peers_, [](const Peer& p) { return p.removed; });
}

void NetSession::close() {
  bool anyConnected = false;
  for (const Peer& p : peers_) {
    if (p.stage == Peer::Stage::inviting) continue;
    anyConnected |= p.stage == Peer::Stage::connected;
    sendTo(Channel::control, p.control,
           AppleMidi::Exchange{Kind::end, AppleMidi::kVersion, p.token, options_.ssrc, std::nullopt});
  }
  peers_.clear();
  if (anyConnected) changed();
}

void NetSession::send(std::span<const uint8_t> group, Clock::time_point now) {
  auto connected = [](const Peer& p) { return p.stage == Peer::Stage::connected; };
  if (std::none_of(peers_.begin(), peers_.end(), connected)) return;
  // One stream for the session: every participant gets the same datagrams.
  auto datagrams = encoder_.encode(seq_, static_cast<uint32_t>(timestamp(now)), options_.ssrc, group);
  for (const Peer& p : peers_)
    if (connected(p))
      for (const auto& d : datagrams) if (options_.onDatagram) options_.onDatagram(Channel::data, p.data, d);
}

NetSession::Clock::time_point NetSession::nextWake() const {
  auto wake = Clock::time_point::max();
  for (const Peer& p : peers_) {
    switch (p.stage) {
      case Peer::Stage::inviting:
      case Peer::Stage::invitingData:
        wake = std::min(wake, p.due);
        break;
      case Peer::Stage::accepting:
        wake = std::min(wake, p.heard + kSilence);
        break;
      case Peer::Stage::connected:
        wake = std::min(wake, p.heard + kSilence);
        if (p.initiator) wake = std::min(wake, p.due);
        if (p.feedbackDue) wake = std::min(wake, *p.feedbackDue);
        break;
    }
  }
  return wake;
}

std::vector<NetSession::PeerStatus> NetSession::peers() const {
  std::vector<PeerStatus> out;
  for (const Peer& p : peers_)
    out.push_back({p.name, p.control, p.stage == Peer::Stage::connected, p.roundTrip, p.lost, p.joiner.dropped()});
  return out;
}

NetSession::Peer* NetSession::find(const boost::asio::ip::address& address, uint32_t ssrc) {
  for (Peer& p : peers_)
    if (!p.removed && p.stage != Peer::Stage::inviting && p.ssrc == ssrc && p.control.address() == address) return &p;
  return nullptr;
}

void NetSession::countMalformed(Clock::time_point now) {
  ++malformed_;
  if (now >= nextMalformedLog_) {
    log(options_.name + ": ignored " + std::to_string(malformed_) + " malformed datagrams so far", true);
    nextMalformedLog_ = now + kLogEvery;
  }
}

void NetSession::sendTo(Channel from, const Endpoint& to, const AppleMidi::Command& command) {
  if (options_.onDatagram) options_.onDatagram(from, to, AppleMidi::encode(command));
}

void NetSession::log(const std::string& text, bool problem) {
  if (options_.onLog) options_.onLog(text, problem);
}

void NetSession::changed() {
  if (options_.onChange) options_.onChange();
}
