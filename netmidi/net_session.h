#pragma once
// One network MIDI session ("Vantlow 1"): the session protocol (apple_midi.h) and RTP MIDI
// (rtp_midi.h) for every participant connected to it. The session owns no socket, thread or
// clock: the wiring owns the control socket (port N) and the data socket (port N + 1), hands
// each datagram to receive(), sends what onDatagram gives from the socket it names, and calls
// tick() at nextWake(). Time comes in as a parameter; its 100 µs count since `start` is the
// session's timestamp clock.
//
// As responder: IN on control from an allowed address is answered OK, then IN on data is
// answered OK from the data socket and the participant is connected. IN from an address
// `allowed` refuses is answered NO and logged once per host. CK count 0 is answered count 1.
//
// As initiator (invite()): IN to the peer's control port every second, 12 times, then every
// 10 s until answered (after NO, every 10 s); then the same to its data port (control + 1);
// once that is accepted the participant is connected and we keep the clocks in sync: CK count 0
// six times 1.5 s apart, then every 10 s; each count 1 answered with count 2 gives the round
// trip. An invited participant is invited again whenever it ends, for the session's life.
//
// Either role: CK only ever goes on the data port. A connected participant that sends neither
// CK nor data for 60 s is ended with BY (on its control port). BY from a participant ends it
// when SSRC and address match (its token may be 0; a stale BY with another SSRC ends nothing).
// While data arrives, RS with the last sequence number goes to its control port about once a
// second. Data is taken only from a connected participant's address and SSRC. A sequence gap
// is counted (and cuts off a system-exclusive message being joined); a datagram that repeats
// or arrives after a later one is dropped, as what followed it was delivered already. A
// datagram that does not decode is counted in malformed() and changes nothing else. A
// participant whose IN on data never comes is forgotten after 60 s.
//
// Log lines (onLog), each at most once per event, never per datagram: connected, ended (by the
// peer, or "nothing heard for 60 s"), refused (once per host), invitation declined (once per
// run of NOs), packets lost and malformed datagrams (each at most once a minute).
//
// Not thread-safe: every call, and every callback, on the one executor that owns the session.
// Callbacks are set once, before the first call, and must not call back into the session.

#include "netmidi/apple_midi.h"
#include "netmidi/rtp_midi.h"
#include "netmidi/sysex_joiner.h"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

class NetSession {
 public:
  using Clock = std::chrono::steady_clock;
  using Endpoint = boost::asio::ip::udp::endpoint;
  enum class Channel { control, data };

  struct Options {
    std::string name;  // ours, sent in IN and OK
    uint32_t ssrc = 0;  // ours, random, chosen by the caller
    // Who may connect to us; unset allows everyone.
    std::function<bool(const boost::asio::ip::address&)> allowed;
    // Send `bytes` from our control or data socket to `to`.
    std::function<void(Channel from, const Endpoint& to, std::span<const uint8_t> bytes)> onDatagram;
    // One complete MIDI message received (system exclusive joined), in order.
    std::function<void(std::span<const uint8_t> message)> onMidi;
    // A log line; `problem` marks lines for the warning mark.
    std::function<void(const std::string& text, bool problem)> onLog;
    // A participant connected or ended.
    std::function<void()> onChange;
  };

  struct PeerStatus {
    std::string name;  // as the peer gave it; empty until it has answered
    Endpoint control;
    bool connected = false;
    std::optional<Clock::duration> roundTrip;  // latest CK round trip, when we are initiator
    uint64_t packetsLost = 0;  // sequence gaps since it connected
    uint64_t sysexDropped = 0;  // see SysexJoiner
  };

  static constexpr int kFastInvitations = 12;
  static constexpr auto kFastRetry = std::chrono::seconds(1);
  static constexpr auto kSlowRetry = std::chrono::seconds(10);
  static constexpr int kFastSyncs = 6;
  static constexpr auto kFastSync = std::chrono::milliseconds(1500);
  static constexpr auto kSlowSync = std::chrono::seconds(10);
  static constexpr auto kSilence = std::chrono::seconds(60);
  static constexpr auto kFeedbackEvery = std::chrono::seconds(1);
  static constexpr auto kLogEvery = std::chrono::minutes(1);
  static constexpr size_t kMaxPeers = 16;  // invitations past it are answered NO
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
  // One burst of complete MIDI messages to every connected participant: one datagram each,
  // more only past kMaxListBytes (RtpMidiEncoder says what is left out).
  void send(std::span<const uint8_t> group, Clock::time_point now);
  // BY to every participant we have answered or that answered us, and forget them all,
  // invitations included. For closing the session.
  void close();
  // Runs what is due; call at nextWake() (calling early is harmless).
  void tick(Clock::time_point now);
  // When tick() must run next; Clock::time_point::max() when nothing is due.
  Clock::time_point nextWake() const;

  // Every participant: connected, being invited, or waiting for its IN on data.
  std::vector<PeerStatus> peers() const;
  // Datagrams ignored because they did not decode (unknown session commands included) or
  // were longer than kMaxDatagram.
  uint64_t malformed() const { return malformed_; }

  // 100 µs units since `start`, 0 before it.
  uint64_t timestamp(Clock::time_point now) const;

 private:
  struct Peer;

  void onCommand(Channel on, const Endpoint& from, std::span<const uint8_t> datagram, Clock::time_point now);
  void onInvitation(Channel on, const Endpoint& from, const AppleMidi::Exchange& in, Clock::time_point now);
  void onAnswer(Channel on, const Endpoint& from, const AppleMidi::Exchange& answer, Clock::time_point now);
  void onSync(const Endpoint& from, const AppleMidi::Sync& sync, Clock::time_point now);
  void onData(const Endpoint& from, std::span<const uint8_t> datagram, Clock::time_point now);
  void run(Peer& peer, Clock::time_point now);
  void prune();
  void reinvite(Peer& peer, Clock::time_point now);
  void sendInvitation(Peer& peer, Clock::time_point now);
  void sendSync(Peer& peer, Clock::time_point now);
  void connect(Peer& peer, Clock::time_point now);
  void end(Peer& peer, const std::string& line, bool problem, Clock::time_point now);
  void countMalformed(Clock::time_point now);
  Peer* find(const boost::asio::ip::address& address, uint32_t ssrc);
  void sendTo(Channel from, const Endpoint& to, const AppleMidi::Command& command);
  void log(const std::string& text, bool problem);
  void changed();

  Options options_;
  Clock::time_point start_;
  std::vector<Peer> peers_;
  std::set<boost::asio::ip::address> refused_;  // hosts already logged as refused
  uint16_t seq_ = 0;
  // Kept from datagram to datagram so that reading and sending reuse their room.
  RtpMidiPacket packet_;
  RtpMidiEncoder encoder_;
  uint32_t nextToken_;
  uint64_t malformed_ = 0;
  Clock::time_point nextMalformedLog_{};
  Clock::time_point nextLossLog_{};
};
