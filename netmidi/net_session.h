#pragma once
// One network MIDI session ("Vantlow 1"): the session protocol (apple_midi.h) and RTP MIDI
// (rtp_midi.h) for every participant connected to it. The session owns no socket, thread or
// clock: the wiring owns the control socket (port N) and the data socket (port N + 1), hands
// each datagram to receive(), sends what onDatagram gives from the socket it names, and calls
// tick() at nextWake(). Time comes in as a parameter; its 100 µs count since `start` is the
// session's timestamp clock.
//
// One host per session: HUI has one host, so at most one participant is connected at a time.
//
// As responder: IN on control from an allowed address is answered OK, then IN on data is
// answered OK from the data socket and the participant is connected. A participant that has
// not completed both invitations within 10 s is forgotten, and at most kPendingPerHost wait at
// once from one address, so a stranger cannot keep the slots full. While a participant is
// connected, another one's IN gets NO (the status and one log line name who holds the session).
// An IN from a connected participant's own control endpoint:
//   - with its SSRC (a late retransmission): OK again, nothing changes;
//   - with a new SSRC (its MIDI service restarted and no BY reached us): it replaces the old
//     participant, with no BY to either; except for a participant we invited, which is taken
//     over only while we are still inviting it (once connected, it ends by BY or silence and
//     is then invited from the start).
// IN from an address `allowed` refuses is answered NO and logged once per host. NO goes to one
// host at most once a second. CK count 0 is answered count 1.
//
// As initiator (invite()): IN to the peer's control port every second, 12 times, then every
// 10 s until answered (after NO, every 10 s); then the same to its data port (control + 1); a
// data port that has not accepted within 10 s sends us back to the control port with a new
// token. Once the data port accepts, the participant is connected and we keep the clocks in
// sync: CK count 0 six times 1.5 s apart, then every 10 s; each count 1 answered with count 2
// gives the round trip. An invited participant is invited again from the start (control port
// first, a new exchange of SSRCs) whenever it ends, for the session's life; onInviteRound is
// told at each new round so the wiring can look its host up again. While another participant
// holds the session, invitations wait.
//
// Either role: CK only ever goes on the data port. A connected participant that sends neither
// CK nor data for 90 s (macOS may sync only once a minute) is ended with BY (on its control
// port). BY from a participant ends it when SSRC and address match (its token may be 0; a
// stale BY with another SSRC ends nothing). While data arrives, RS with the last sequence
// number goes to its control port about once a second. Data is taken only from the connected
// participant's address and SSRC; anything else on the data port is dropped before it is
// decoded. Sequence numbers: a gap is counted as lost (and cuts off a system-exclusive message
// being joined); a repeat counts as a duplicate and a datagram older than the last as late,
// both dropped, as what followed was delivered already; a jump of more than kRestartJump either
// way is the peer starting its numbering again: taken, and counted as a resync, not as loss.
// A datagram that does not decode is counted in malformed(); a well-formed session command we
// do not know ("RL" of the Windows driver, say) in unknownCommands(), quietly.
//
// The recovery journal (Options::journal, on by default; RFC 6295 §4, recovery_journal.h):
//   - Sending: once connected, every datagram to the participant carries a journal, all or none
//     as the RFC asks of a stream without SDP; JournalSender keeps its history, moves its
//     checkpoint with the participant's RS, and asks for journal-only guard packets and repeats
//     of the messages that say a state (journal_sender.h), which tick() sends when due.
//   - Receiving: the first datagram, one after a gap and one after the peer's numbering started
//     again carry the peer's journal to JournalReceiver, which replays what differs from what we
//     last received before the datagram's own commands (journal_receiver.h). A gap the journal
//     covers (its checkpoint at most one past the last datagram taken) counts as repaired; one
//     it does not cover, or that came with no journal, as not repaired. Either kind of loss the
//     journal cannot fully put right (not covered, or a zone/port log that differed, which means
//     earlier LED changes of the loss may be gone) marks the participant's LEDs as possibly stale
//     (PeerStatus::ledsMayBeStale) for as long as it stays connected, and is logged (at most once
//     a minute). Late and repeated datagrams are dropped as without the journal.
// With the journal off nothing is sent with J set, no guard or repeat goes, and journals that
// arrive are skipped; losses are still counted as not repaired.
//
// Peer names are kept as valid UTF-8 (bad sequences replaced by U+FFFD) of at most kMaxName
// bytes, cut on a character boundary.
//
// Log lines (onLog), each at most once per event, never per datagram: connected, ended (by the
// peer, or "nothing heard for 90 s"), refused (once per host), invitation declined (once per
// run of NOs), packets lost and malformed datagrams (each at most once a minute). Connect and
// end lines are further limited per session and per host (kLogBurst at once, one more every
// kLogRefill), so a peer that invites and leaves in a loop cannot fill the disk; what is held
// back is counted and said with the next line that passes.
//
// Not thread-safe: every call, and every callback, on the one executor that owns the session.
// Callbacks are set once, before the first call, and must not call back into the session.

#include "netmidi/apple_midi.h"
#include "netmidi/journal_receiver.h"
#include "netmidi/journal_sender.h"
#include "netmidi/recovery_journal.h"
#include "netmidi/rtp_midi.h"
#include "netmidi/sysex_joiner.h"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

class NetSession {
 public:
  using Clock = std::chrono::steady_clock;
  using Endpoint = boost::asio::ip::udp::endpoint;
  using Address = boost::asio::ip::address;
  enum class Channel { control, data };

  struct Options {
    std::string name;  // ours, sent in IN and OK
    uint32_t ssrc = 0;  // ours, random, chosen by the caller
    // Who may connect to us; unset allows everyone.
    std::function<bool(const Address&)> allowed;
    // Send `bytes` from our control or data socket to `to`.
    std::function<void(Channel from, const Endpoint& to, std::span<const uint8_t> bytes)> onDatagram;
    // One complete MIDI message received (system exclusive joined), in order.
    std::function<void(std::span<const uint8_t> message)> onMidi;
    // A log line; `problem` marks lines for the warning mark.
    std::function<void(const std::string& text, bool problem)> onLog;
    // A participant connected or ended.
    std::function<void()> onChange;
    // A new round of invitations to this invited endpoint starts (see above). Optional.
    std::function<void(const Endpoint& remoteControl)> onInviteRound;
    // Send and read the recovery journal (see above).
    bool journal = true;
  };

  struct PeerStatus {
    std::string name;  // as the peer gave it (repaired, capped); empty until it has answered
    Endpoint control;
    bool connected = false;
    bool invited = false;                     // one of ours to invite
    std::optional<Clock::time_point> since;   // when it connected
    std::optional<Clock::duration> roundTrip;  // latest CK round trip, when we are initiator
    uint64_t packetsLost = 0;  // sequence gaps since it connected
    uint64_t late = 0;         // datagrams older than one already taken, dropped
    uint64_t duplicates = 0;   // datagrams repeating the last one taken, dropped
    uint64_t resyncs = 0;      // times its numbering started again
    uint64_t sysexDropped = 0;  // see SysexJoiner
    uint64_t repaired = 0;      // gaps the peer's journal covered, put right
    uint64_t unrepaired = 0;    // gaps it did not cover, or that came without a journal
    bool ledsMayBeStale = false;  // see the journal above
    bool operator==(const PeerStatus&) const = default;
  };

  static constexpr int kFastInvitations = 12;
  static constexpr auto kFastRetry = std::chrono::seconds(1);
  static constexpr auto kSlowRetry = std::chrono::seconds(10);
  static constexpr auto kHandshake = std::chrono::seconds(10);  // both invitations, start to end
  static constexpr int kFastSyncs = 6;
  static constexpr auto kFastSync = std::chrono::milliseconds(1500);
  static constexpr auto kSlowSync = std::chrono::seconds(10);
  static constexpr auto kSilence = std::chrono::seconds(90);
  static constexpr auto kFeedbackEvery = std::chrono::seconds(1);
  static constexpr auto kLogEvery = std::chrono::minutes(1);
  static constexpr auto kRejectEvery = std::chrono::seconds(1);  // NO to one host
  static constexpr int kLogBurst = 10;
  static constexpr auto kLogRefill = std::chrono::seconds(6);
  static constexpr size_t kMaxPeers = 16;        // invitations past it are answered NO
  static constexpr size_t kPendingPerHost = 2;   // participants in the handshake from one address
  static constexpr size_t kMaxHostsRemembered = 256;  // refusal, NO and log records
  static constexpr uint16_t kRestartJump = 3000;
  static constexpr size_t kMaxName = 64;
  static constexpr size_t kMaxDatagram = 65535;

  NetSession(Options options, Clock::time_point start);
  NetSession(const NetSession&) = delete;
  NetSession& operator=(const NetSession&) = delete;
  ~NetSession();

  // A datagram that arrived on our control or data socket from `from`.
  void receive(Channel on, const Endpoint& from, std::span<const uint8_t> datagram, Clock::time_point now);
  // Be initiator toward the session whose control port is `remoteControl`, for good. The first
  // IN goes at once. Inviting an endpoint already invited does nothing, and so does port 65535
  // (no data port above it).
  void invite(const Endpoint& remoteControl, Clock::time_point now);
  // Stop inviting `remoteControl`: BY if it is connected or half way through, then forgotten.
  // Nothing for an endpoint that is not invited.
  void forget(const Endpoint& remoteControl, Clock::time_point now);
  // The name we give in IN and OK from now on (a published name that differs from the one we
  // were made with).
  void rename(std::string name);
  const std::string& name() const { return options_.name; }
  // One burst of complete MIDI messages to the connected participant: one datagram, more only
  // past kMaxListBytes (RtpMidiEncoder says what is left out).
  void send(std::span<const uint8_t> group, Clock::time_point now);
  // BY to every participant we have answered or that answered us, and forget them all,
  // invitations included. For closing the session.
  void close();
  // Runs what is due; call at nextWake() (calling early is harmless).
  void tick(Clock::time_point now);
  // When tick() must run next; Clock::time_point::max() when nothing is due.
  Clock::time_point nextWake() const;

  // Every participant: connected, being invited, or in the middle of its invitations.
  std::vector<PeerStatus> peers() const;
  // Datagrams ignored because they did not decode or were longer than kMaxDatagram.
  uint64_t malformed() const { return malformed_; }
  // Well-formed session commands we do not know, ignored.
  uint64_t unknownCommands() const { return unknownCommands_; }
  // Data and clock syncs from endpoints that are not the connected participant, dropped.
  uint64_t strangers() const { return strangers_; }
  // Journals sent to the connected participant, and their bytes (since it connected).
  uint64_t journalsSent() const { return journalSender_.journals(); }
  uint64_t journalBytesSent() const { return journalSender_.journalBytes(); }

  // 100 µs units since `start`, 0 before it.
  uint64_t timestamp(Clock::time_point now) const;

 private:
  struct Peer;
  struct HostRecord {
    bool refusalLogged = false;
    std::optional<Clock::time_point> lastReject;
    double logTokens = kLogBurst;
    std::optional<Clock::time_point> logRefilled;
  };

  void onCommand(Channel on, const Endpoint& from, std::span<const uint8_t> datagram, Clock::time_point now);
  void onInvitation(Channel on, const Endpoint& from, const AppleMidi::Exchange& in, Clock::time_point now);
  void onDataInvitation(const Endpoint& from, const AppleMidi::Exchange& in, Clock::time_point now);
  void onAnswer(Channel on, const Endpoint& from, const AppleMidi::Exchange& answer, Clock::time_point now);
  void onBye(const Endpoint& from, const AppleMidi::Exchange& bye, Clock::time_point now);
  void onSync(const Endpoint& from, const AppleMidi::Sync& sync, Clock::time_point now);
  void onData(const Endpoint& from, std::span<const uint8_t> datagram, Clock::time_point now);
  void onFeedback(const Endpoint& from, const AppleMidi::Feedback& feedback);
  // What a datagram's number says: dropped (late or repeated), or taken as the first, the next,
  // one after a gap, or one after the peer's numbering started again.
  enum class Arrival { dropped, first, next, gap, restart };
  Arrival arrival(Peer& peer, uint16_t seq, Clock::time_point now);
  void recover(Peer& peer, Arrival arrival, std::optional<uint16_t> before, Clock::time_point now);
  void sendGroup(const Peer& peer, std::span<const uint8_t> group, Clock::time_point now, bool repeat);
  void runJournal(Peer& peer, Clock::time_point now);
  Peer* admit(const Endpoint& from, const AppleMidi::Exchange& in, Clock::time_point now);
  void accept(Channel on, const Endpoint& from, Peer& peer, const AppleMidi::Exchange& in, Clock::time_point now);
  void reject(Channel on, const Endpoint& from, uint32_t token, Clock::time_point now);
  void refuse(Channel on, const Endpoint& from, uint32_t token, Clock::time_point now);
  void run(Peer& peer, Clock::time_point now);
  void prune();
  void reinvite(Peer& peer, Clock::time_point now);
  void sendInvitation(Peer& peer, Clock::time_point now);
  void sendSync(Peer& peer, Clock::time_point now);
  void sendBye(const Peer& peer);
  void connect(Peer& peer, Clock::time_point now);
  void end(Peer& peer, const std::string& line, bool problem, Clock::time_point now);
  void countMalformed(Clock::time_point now);
  Peer* find(const Address& address, uint32_t ssrc);
  Peer* atControl(const Endpoint& control);
  Peer* holder();
  const Peer* holder() const;
  size_t pendingFrom(const Address& address) const;
  HostRecord* host(const Address& address, Clock::time_point now);
  void sendTo(Channel from, const Endpoint& to, const AppleMidi::Command& command);
  void log(const std::string& text, bool problem);
  void logAbout(const Address& address, const std::string& text, bool problem, Clock::time_point now);
  void changed();

  Options options_;
  Clock::time_point start_;
  std::vector<Peer> peers_;
  std::map<Address, HostRecord> hosts_;  // at most kMaxHostsRemembered
  uint16_t seq_ = 0;
  // Kept from datagram to datagram so that reading and sending reuse their room.
  RtpMidiPacket packet_;
  RtpMidiEncoder encoder_;
  // The journal, both ways, for the connected participant (reset when one connects).
  JournalSender journalSender_;
  JournalReceiver journalReceiver_;
  RecoveryJournal::Journal journalRead_;
  std::vector<uint8_t> repeatGroup_;
  Clock::time_point nextStaleLog_{};
  uint32_t nextToken_;
  uint64_t malformed_ = 0;
  uint64_t unknownCommands_ = 0;
  uint64_t strangers_ = 0;
  double logTokens_ = kLogBurst;  // the session's own share of connect and end lines
  std::optional<Clock::time_point> logRefilled_;
  uint64_t logHeldBack_ = 0;
  Clock::time_point nextMalformedLog_{};
  Clock::time_point nextLossLog_{};
};
