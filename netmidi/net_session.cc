#include "netmidi/net_session.h"

#include "core/big_endian.h"
#include "netmidi/apple_midi.h"
#include "netmidi/recovery_journal.h"
#include "netmidi/rtp_midi.h"
#include "netmidi/sysex_joiner.h"

#include <unicode/unistr.h>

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
  int attempts = 0;                  // INs sent at this stage
  Clock::time_point due{};           // next IN while inviting, next CK once connected as initiator
  Clock::time_point handshakeDue{};  // both invitations done by then (accepting, invitingData)
  int syncs = 0;                     // CKs sent since connected
  bool declineLogged = false;
  Clock::time_point heard{};  // last CK or data once connected
  std::optional<Clock::time_point> since;
  std::optional<Clock::time_point> feedbackDue;
  std::optional<uint16_t> lastSeq;
  uint64_t lost = 0, late = 0, duplicates = 0, resyncs = 0;
  uint64_t repaired = 0, unrepaired = 0;
  bool ledsStale = false;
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

// A name as a peer sent it, made valid UTF-8 (ICU puts U+FFFD for each bad sequence) and cut
// to kMaxName bytes without splitting a character.
std::string peerName(const std::optional<std::string>& raw) {
  if (!raw || raw->empty()) return {};
  // Longer names are cut anyway; reading only what can be kept bounds the work.
  const std::string_view in(raw->data(), std::min(raw->size(), NetSession::kMaxName * 4));
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(in.data(), static_cast<int32_t>(in.size()))).toUTF8String(out);
  if (out.size() <= NetSession::kMaxName) return out;
  size_t cut = NetSession::kMaxName;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out;
}

// The two letters of a session command, when the datagram is long enough to have them.
bool knownCommand(std::span<const uint8_t> datagram) {
  if (datagram.size() < 4) return true;  // too short to name one: malformed
  const uint16_t letters = BigEndian::get<uint16_t>(datagram, 2);
  switch (letters) {
    case 0x494E:  // IN
    case 0x4F4B:  // OK
    case 0x4E4F:  // NO
    case 0x4259:  // BY
    case 0x434B:  // CK
    case 0x5253:  // RS
      return true;
    default:
      return false;
  }
}

double refilled(double tokens, std::optional<NetSession::Clock::time_point>& at, NetSession::Clock::time_point now) {
  if (!at) {
    at = now;
    return NetSession::kLogBurst;
  }
  const double more = std::chrono::duration<double>(now - *at) / NetSession::kLogRefill;
  at = now;
  return std::min<double>(NetSession::kLogBurst, tokens + std::max(0.0, more));
}

}  // namespace

NetSession::NetSession(Options options, Clock::time_point start)
    : options_(std::move(options)), start_(start), nextToken_(options_.ssrc * 2654435761u + 1) {}

NetSession::~NetSession() = default;

uint64_t NetSession::timestamp(Clock::time_point now) const {
  if (now <= start_) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<Tenths>(now - start_).count());
}

void NetSession::rename(std::string name) { options_.name = std::move(name); }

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
  if (!command) {
    if (knownCommand(datagram)) return countMalformed(now);
    ++unknownCommands_;  // the Windows driver's "RL", say: not ours to understand
    return;
  }
  if (auto* e = std::get_if<AppleMidi::Exchange>(&*command)) {
    if (e->kind == Kind::invitation) return onInvitation(on, from, *e, now);
    if (e->kind == Kind::accept || e->kind == Kind::reject) return onAnswer(on, from, *e, now);
    return onBye(from, *e, now);
  }
  if (auto* s = std::get_if<AppleMidi::Sync>(&*command)) {
    // CK belongs on the data port; on control it is a peer's mistake and is not answered.
    if (on == Channel::data) onSync(from, *s, now);
    return;
  }
  if (auto* f = std::get_if<AppleMidi::Feedback>(&*command)) onFeedback(from, *f);
}

// RS: how far the connected participant has received what we send; the journal needs no more.
void NetSession::onFeedback(const Endpoint& from, const AppleMidi::Feedback& f) {
  Peer* p = holder();
  if (!options_.journal || !p || p->ssrc != f.ssrc || p->control.address() != from.address()) return;
  journalSender_.feedback(f.seq, f.low);
}

void NetSession::onInvitation(Channel on, const Endpoint& from, const AppleMidi::Exchange& in,
                              Clock::time_point now) {
  if (options_.allowed && !options_.allowed(from.address())) return refuse(on, from, in.token, now);
  if (on == Channel::data) return onDataInvitation(from, in, now);
  Peer* p = admit(from, in, now);
  if (!p) return reject(on, from, in.token, now);
  accept(on, from, *p, in, now);
}

// Who an IN on our control port is from, and what it may change (the header's list); nothing
// when it must be answered NO.
NetSession::Peer* NetSession::admit(const Endpoint& from, const AppleMidi::Exchange& in, Clock::time_point now) {
  Peer* held = holder();
  if (Peer* p = atControl(from)) {
    if (p->stage == Peer::Stage::connected) {
      if (p->ssrc == in.ssrc) return p;  // a late retransmission: answered again, nothing else
      if (p->invited) return nullptr;    // ends by BY or silence, then is invited afresh
      logAbout(from.address(), options_.name + ": " + label(p->name, p->control) + " came back as a new participant",
               false, now);
      *p = Peer{};
      p->control = from;
      p->stage = Peer::Stage::accepting;
      p->handshakeDue = now + kHandshake;
      changed();
      return p;
    }
    if (held) return nullptr;
    if (p->stage != Peer::Stage::accepting) {
      // We invite it, and it invites us first: its invitation comes from the port we invite.
      p->stage = Peer::Stage::accepting;
      p->initiator = false;
      p->handshakeDue = now + kHandshake;
    }
    return p;  // still accepting: its deadline stands, whatever SSRC it now gives
  }
  if (held) {
    logAbout(from.address(),
             options_.name + ": refused " + label(peerName(in.name), from) + ": the session is held by " +
                 label(held->name, held->control),
             true, now);
    return nullptr;
  }
  if (peers_.size() >= kMaxPeers || pendingFrom(from.address()) >= kPendingPerHost) return nullptr;
  Peer& p = peers_.emplace_back();
  p.control = from;
  p.stage = Peer::Stage::accepting;
  p.handshakeDue = now + kHandshake;
  return &p;
}

void NetSession::accept(Channel on, const Endpoint& from, Peer& p, const AppleMidi::Exchange& in,
                        Clock::time_point /*now*/) {
  if (p.stage != Peer::Stage::connected) {
    p.token = in.token;
    p.ssrc = in.ssrc;
    p.name = peerName(in.name);
  }
  sendTo(on, from, AppleMidi::Exchange{Kind::accept, AppleMidi::kVersion, in.token, options_.ssrc, options_.name});
}

void NetSession::onDataInvitation(const Endpoint& from, const AppleMidi::Exchange& in, Clock::time_point now) {
  Peer* p = find(from.address(), in.ssrc);
  const bool known = p && (p->stage == Peer::Stage::accepting || p->stage == Peer::Stage::connected);
  if (!known) return reject(Channel::data, from, in.token, now);
  if (p->stage == Peer::Stage::accepting && holder()) return reject(Channel::data, from, in.token, now);
  sendTo(Channel::data, from,
         AppleMidi::Exchange{Kind::accept, AppleMidi::kVersion, in.token, options_.ssrc, options_.name});
  if (p->stage == Peer::Stage::connected) return;  // a repeat: nothing changes
  p->data = from;
  connect(*p, now);
}

void NetSession::refuse(Channel on, const Endpoint& from, uint32_t token, Clock::time_point now) {
  reject(on, from, token, now);
  HostRecord* record = host(from.address(), now);
  if (!record || record->refusalLogged) return;
  record->refusalLogged = true;
  logAbout(from.address(), options_.name + ": refused an invitation from " + from.address().to_string(), true, now);
}

void NetSession::reject(Channel on, const Endpoint& from, uint32_t token, Clock::time_point now) {
  // At most once a second per host: a NO is a datagram a stranger can make us send anywhere.
  HostRecord* record = host(from.address(), now);
  if (!record || (record->lastReject && now - *record->lastReject < kRejectEvery)) return;
  record->lastReject = now;
  sendTo(on, from, AppleMidi::Exchange{Kind::reject, AppleMidi::kVersion, token, options_.ssrc, std::nullopt});
}

void NetSession::onAnswer(Channel on, const Endpoint& from, const AppleMidi::Exchange& answer,
                          Clock::time_point now) {
  const bool control = on == Channel::control;
  const auto stage = control ? Peer::Stage::inviting : Peer::Stage::invitingData;
  // Answers come from the port the invitation went to.
  auto it = std::find_if(peers_.begin(), peers_.end(), [&](const Peer& q) {
    return q.stage == stage && q.token == answer.token && (control ? q.control : q.data) == from &&
           (control || q.ssrc == answer.ssrc);
  });
  if (it == peers_.end()) return;  // stale: an answer to an earlier round
  Peer& p = *it;
  const Peer* held = holder();
  if (answer.kind == Kind::reject || held) {
    if (answer.kind == Kind::accept) {
      // Another participant took the session while this one was answering: undo its half.
      sendTo(Channel::control, p.control,
             AppleMidi::Exchange{Kind::end, AppleMidi::kVersion, p.token, options_.ssrc, std::nullopt});
    } else if (!p.declineLogged) {
      log(options_.name + ": " + label("", p.control) + " declined the invitation", true);
      p.declineLogged = true;
    }
    p.stage = Peer::Stage::inviting;
    p.token = nextToken_++;
    p.attempts = kFastInvitations;
    p.due = now + kSlowRetry;
    return;
  }
  if (control) {
    p.ssrc = answer.ssrc;
    p.name = peerName(answer.name);
    p.stage = Peer::Stage::invitingData;
    p.data = Endpoint(p.control.address(), static_cast<unsigned short>(p.control.port() + 1));
    p.attempts = 0;
    p.handshakeDue = now + kHandshake;
    return sendInvitation(p, now);
  }
  p.initiator = true;
  connect(p, now);
}

void NetSession::onBye(const Endpoint& from, const AppleMidi::Exchange& bye, Clock::time_point now) {
  // macOS may send token 0, and a BY from an earlier session may still arrive; the SSRC and
  // address name the participant.
  Peer* p = find(from.address(), bye.ssrc);
  if (!p) return;
  const bool connected = p->stage == Peer::Stage::connected;
  end(*p, connected ? options_.name + ": ended by " + label(p->name, p->control) : "", false, now);
}

void NetSession::onSync(const Endpoint& from, const AppleMidi::Sync& sync, Clock::time_point now) {
  Peer* p = find(from.address(), sync.ssrc);
  if (!p || p->stage != Peer::Stage::connected) {
    ++strangers_;
    return;
  }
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
  // Only the connected participant's datagrams are worth decoding.
  Peer* p = holder();
  if (!p || p->data.address() != from.address()) {
    ++strangers_;
    return;
  }
  if (!decodeRtpMidi(datagram, packet_)) return countMalformed(now);
  if (packet_.ssrc != p->ssrc) {
    ++strangers_;
    return;
  }
  const std::optional<uint16_t> before = p->lastSeq;
  const Arrival a = arrival(*p, packet_.seq, now);
  if (a == Arrival::dropped) return;
  p->heard = now;
  if (!p->feedbackDue) p->feedbackDue = now + kFeedbackEvery;
  if (a != Arrival::next) recover(*p, a, before, now);
  for (const auto& c : packet_.commands()) {
    auto message = p->joiner.take(c.bytes);
    if (!message) continue;
    if (options_.journal) journalReceiver_.observe(*message);
    if (options_.onMidi) options_.onMidi(*message);
  }
}

// After a loss (and at the first datagram): what the datagram's journal says we missed, before
// its own commands.
void NetSession::recover(Peer& p, Arrival a, std::optional<uint16_t> before, Clock::time_point now) {
  const bool read =
      options_.journal && packet_.journal && RecoveryJournal::decode(packet_.journalBytes(), journalRead_);
  bool stale = false;
  if (a == Arrival::gap) {
    // Covered when the checkpoint is at most one past the last datagram taken (RFC 6295 §5).
    const bool covered = read && before && static_cast<uint16_t>(*before + 1 - journalRead_.checkpoint) < 0x8000;
    if (covered) {
      ++p.repaired;
    } else {
      ++p.unrepaired;
      stale = true;
    }
  }
  if (read) {
    const auto r = journalReceiver_.repair(journalRead_, [this](std::span<const uint8_t> message) {
      if (options_.onMidi) options_.onMidi(message);
    });
    stale = stale || r.zonePortDiffered || (a == Arrival::gap && r.zonePortUnproven);
  }
  if (!stale) return;
  const bool first = !p.ledsStale;
  p.ledsStale = true;
  if (first || now >= nextStaleLog_) {
    log(options_.name + ": the desk's LEDs may be stale: datagrams from " + label(p.name, p.control) + " went missing" +
            (options_.journal ? " and the recovery journal could not put everything right" : "") +
            " (Pro Tools sends an LED again when it changes)",
        true);
    nextStaleLog_ = now + kLogEvery;
  }
}

NetSession::Arrival NetSession::arrival(Peer& p, uint16_t seq, Clock::time_point now) {
  Arrival a = Arrival::first;
  if (p.lastSeq) {
    a = Arrival::next;
    const auto ahead = static_cast<uint16_t>(seq - *p.lastSeq);
    if (ahead == 0) {
      ++p.duplicates;
      return Arrival::dropped;
    }
    const bool forward = ahead < 0x8000;
    const auto distance = forward ? ahead : static_cast<uint16_t>(-ahead);
    if (distance > kRestartJump) {
      // Its numbering started again (a restarted sender): what follows is new, not lost.
      ++p.resyncs;
      p.joiner.reset();
      a = Arrival::restart;
      logAbout(p.control.address(),
               options_.name + ": " + label(p.name, p.control) + " started its sequence numbers again", false, now);
    } else if (!forward) {
      ++p.late;  // what came after it was delivered already
      return Arrival::dropped;
    } else if (ahead > 1) {
      a = Arrival::gap;
      p.lost += ahead - 1;
      p.joiner.reset();
      if (now >= nextLossLog_) {
        log(options_.name + ": " + std::to_string(p.lost) + " packets from " + label(p.name, p.control) +
                " lost so far",
            true);
        nextLossLog_ = now + kLogEvery;
      }
    }
  }
  p.lastSeq = seq;
  return a;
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

void NetSession::forget(const Endpoint& remoteControl, Clock::time_point now) {
  auto it = std::find_if(peers_.begin(), peers_.end(),
                         [&](const Peer& q) { return q.invited && q.control == remoteControl; });
  if (it == peers_.end()) return;
  if (it->stage != Peer::Stage::inviting) sendBye(*it);
  const bool wasConnected = it->stage == Peer::Stage::connected;
  peers_.erase(it);
  if (!wasConnected) return;
  for (Peer& q : peers_)
    if (q.stage == Peer::Stage::inviting) q.due = std::min(q.due, now);
  changed();
}

// A new round toward an invited peer: the control port first, a new token, no SSRC known.
void NetSession::reinvite(Peer& p, Clock::time_point now) {
  Peer fresh;
  fresh.invited = true;
  fresh.control = p.control;
  fresh.token = nextToken_++;
  p = std::move(fresh);
  if (holder()) {
    p.due = now + kSlowRetry;  // waits while another participant holds the session
    return;
  }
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

void NetSession::sendBye(const Peer& p) {
  sendTo(Channel::control, p.control,
         AppleMidi::Exchange{Kind::end, AppleMidi::kVersion, p.token, options_.ssrc, std::nullopt});
}

void NetSession::connect(Peer& p, Clock::time_point now) {
  p.stage = Peer::Stage::connected;
  p.heard = now;
  p.since = now;
  p.lastSeq.reset();
  p.feedbackDue.reset();
  p.lost = p.late = p.duplicates = p.resyncs = 0;
  p.repaired = p.unrepaired = 0;
  p.ledsStale = false;
  p.roundTrip.reset();
  journalSender_.reset(seq_);
  journalReceiver_.reset();
  p.joiner = SysexJoiner{};
  p.declineLogged = false;
  logAbout(p.control.address(), options_.name + ": connected to " + label(p.name, p.control), false, now);
  if (p.initiator) {
    // Peers that are not kept in sync end the session (macOS and the Windows driver do).
    p.syncs = 0;
    sendSync(p, now);
  }
  changed();
}

void NetSession::end(Peer& p, const std::string& line, bool problem, Clock::time_point now) {
  const bool wasConnected = p.stage == Peer::Stage::connected;
  if (!line.empty()) logAbout(p.control.address(), line, problem, now);
  const Endpoint control = p.control;
  if (p.invited) {
    reinvite(p, now);
    if (options_.onInviteRound) options_.onInviteRound(control);
  } else {
    p.removed = true;
  }
  if (!wasConnected) return;
  // Invitations that waited while it held the session go out now.
  for (Peer& q : peers_)
    if (&q != &p && q.stage == Peer::Stage::inviting) q.due = std::min(q.due, now);
  changed();
}

void NetSession::tick(Clock::time_point now) {
  for (Peer& p : peers_) run(p, now);
  prune();
}

void NetSession::run(Peer& p, Clock::time_point now) {
  switch (p.stage) {
    case Peer::Stage::inviting:
      if (now < p.due) return;
      if (holder()) {
        p.due = now + kSlowRetry;
        return;
      }
      // Past the fast invitations each one is a round of its own: its host may have moved.
      if (p.attempts >= kFastInvitations && options_.onInviteRound) options_.onInviteRound(p.control);
      return sendInvitation(p, now);
    case Peer::Stage::invitingData:
      if (now >= p.handshakeDue) {
        reinvite(p, now);  // its data port never answered: from the start
        if (options_.onInviteRound) options_.onInviteRound(p.control);
        return;
      }
      if (now >= p.due) sendInvitation(p, now);
      return;
    case Peer::Stage::accepting:
      if (now >= p.handshakeDue) end(p, "", false, now);  // it never opened its data port
      return;
    case Peer::Stage::connected:
      break;
  }
  if (now >= p.heard + kSilence) {
    sendBye(p);
    return end(p, options_.name + ": " + label(p.name, p.control) + " ended: nothing heard for 90 s", true, now);
  }
  if (p.initiator && now >= p.due) sendSync(p, now);
  // lastSeq is set whenever feedback is due (onData sets both; a reset clears both).
  if (p.feedbackDue && p.lastSeq && now >= *p.feedbackDue) {
    sendTo(Channel::control, p.control, AppleMidi::Feedback{options_.ssrc, *p.lastSeq});
    p.feedbackDue.reset();
  }
  if (options_.journal) runJournal(p, now);
}

// The journal's repeats and guard packets that are due.
void NetSession::runJournal(Peer& p, Clock::time_point now) {
  if (auto due = journalSender_.repeatDue(); due && now >= *due) {
    repeatGroup_.clear();
    journalSender_.takeRepeats(now, repeatGroup_);
    sendGroup(p, repeatGroup_, now, true);
  }
  if (auto due = journalSender_.guardDue(); due && now >= *due) {
    auto d = encoder_.encodeJournalOnly(seq_, static_cast<uint32_t>(timestamp(now)), options_.ssrc, journalSender_);
    if (options_.onDatagram) options_.onDatagram(Channel::data, p.data, d);
    journalSender_.sentAt(now);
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
    sendBye(p);
  }
  peers_.clear();
  if (anyConnected) changed();
}

void NetSession::send(std::span<const uint8_t> group, Clock::time_point now) {
  const Peer* p = holder();
  if (!p) return;
  sendGroup(*p, group, now, false);
}

void NetSession::sendGroup(const Peer& p, std::span<const uint8_t> group, Clock::time_point now, bool repeat) {
  RtpMidiJournaler* journal = options_.journal ? &journalSender_ : nullptr;
  auto datagrams =
      encoder_.encode(seq_, static_cast<uint32_t>(timestamp(now)), options_.ssrc, group, kMaxListBytes, journal);
  for (const auto& d : datagrams)
    if (options_.onDatagram) options_.onDatagram(Channel::data, p.data, d);
  if (!journal || datagrams.empty()) return;
  journalSender_.sentAt(now);
  if (!repeat) journalSender_.schedule(group, now);
}

NetSession::Clock::time_point NetSession::nextWake() const {
  auto wake = Clock::time_point::max();
  for (const Peer& p : peers_) {
    switch (p.stage) {
      case Peer::Stage::inviting:
        wake = std::min(wake, p.due);
        break;
      case Peer::Stage::invitingData:
        wake = std::min({wake, p.due, p.handshakeDue});
        break;
      case Peer::Stage::accepting:
        wake = std::min(wake, p.handshakeDue);
        break;
      case Peer::Stage::connected:
        wake = std::min(wake, p.heard + kSilence);
        if (p.initiator) wake = std::min(wake, p.due);
        if (p.feedbackDue) wake = std::min(wake, *p.feedbackDue);
        if (options_.journal) {
          if (auto due = journalSender_.guardDue()) wake = std::min(wake, *due);
          if (auto due = journalSender_.repeatDue()) wake = std::min(wake, *due);
        }
        break;
    }
  }
  return wake;
}

std::vector<NetSession::PeerStatus> NetSession::peers() const {
  std::vector<PeerStatus> out;
  for (const Peer& p : peers_) {
    const bool connected = p.stage == Peer::Stage::connected;
    out.push_back({p.name, p.control, connected, p.invited, connected ? p.since : std::nullopt, p.roundTrip, p.lost,
                   p.late, p.duplicates, p.resyncs, p.joiner.dropped(), p.repaired, p.unrepaired, p.ledsStale});
  }
  return out;
}

NetSession::Peer* NetSession::find(const Address& address, uint32_t ssrc) {
  for (Peer& p : peers_)
    if (!p.removed && p.stage != Peer::Stage::inviting && p.ssrc == ssrc && p.control.address() == address) return &p;
  return nullptr;
}

NetSession::Peer* NetSession::atControl(const Endpoint& control) {
  for (Peer& p : peers_)
    if (!p.removed && p.control == control) return &p;
  return nullptr;
}

NetSession::Peer* NetSession::holder() {
  for (Peer& p : peers_)
    if (!p.removed && p.stage == Peer::Stage::connected) return &p;
  return nullptr;
}

const NetSession::Peer* NetSession::holder() const { return const_cast<NetSession*>(this)->holder(); }

size_t NetSession::pendingFrom(const Address& address) const {
  return static_cast<size_t>(std::count_if(peers_.begin(), peers_.end(), [&](const Peer& p) {
    return !p.removed && !p.invited && p.stage == Peer::Stage::accepting && p.control.address() == address;
  }));
}

// The record of one host, made on first sight. When the table is full, records with nothing to
// remember any more (no refusal logged, no NO in the last second, a full log allowance) make
// room; if none can go, nothing: the caller then neither answers nor logs.
NetSession::HostRecord* NetSession::host(const Address& address, Clock::time_point now) {
  if (auto it = hosts_.find(address); it != hosts_.end()) return &it->second;
  if (hosts_.size() >= kMaxHostsRemembered) {
    for (auto it = hosts_.begin(); it != hosts_.end();) {
      HostRecord& r = it->second;
      const bool quiet = !r.lastReject || now - *r.lastReject >= kRejectEvery;
      r.logTokens = refilled(r.logTokens, r.logRefilled, now);
      it = !r.refusalLogged && quiet && r.logTokens >= kLogBurst ? hosts_.erase(it) : std::next(it);
    }
    if (hosts_.size() >= kMaxHostsRemembered) return nullptr;
  }
  return &hosts_[address];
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

// A line about one host, within the session's and the host's allowances.
void NetSession::logAbout(const Address& address, const std::string& text, bool problem, Clock::time_point now) {
  logTokens_ = refilled(logTokens_, logRefilled_, now);
  HostRecord* record = host(address, now);
  if (record) record->logTokens = refilled(record->logTokens, record->logRefilled, now);
  if (!record || logTokens_ < 1 || record->logTokens < 1) {
    ++logHeldBack_;
    return;
  }
  logTokens_ -= 1;
  record->logTokens -= 1;
  if (logHeldBack_ > 0) {
    log(options_.name + ": " + std::to_string(logHeldBack_) + " lines about participants not logged (too many)", true);
    logHeldBack_ = 0;
  }
  log(text, problem);
}

void NetSession::changed() {
  if (options_.onChange) options_.onChange();
}
