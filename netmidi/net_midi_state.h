#pragma once
// NetMidi's inside, shared by its sources and by nothing else: net_midi.cc (start, stop,
// ports, status), net_midi_receive.cc (sockets, the address check, timers) and
// net_midi_invite.cc (the hosts of the invite list). Everything here lives on the "netmidi"
// thread once it runs, but for the fields that say otherwise.

#include "core/mutex.h"
#include "hui/hui_error.h"
#include "hui/midi_backend.h"
#include "netmidi/access_list.h"
#include "netmidi/net_midi.h"
#include "netmidi/net_session.h"
#include "netmidi/pairing.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct NetMidi::State {
  using udp = boost::asio::ip::udp;
  using Clock = NetSession::Clock;
  using Channel = NetSession::Channel;

  static constexpr auto kResolveEvery = std::chrono::seconds(30);
  static constexpr int kBurst = 64;  // datagrams read from one socket before the others' turn
  // Counters that move (datagrams, strangers, round trips) reach onStatus at most this often.
  static constexpr auto kStatusEvery = std::chrono::seconds(1);

  struct Session {
    explicit Session(boost::asio::io_context& io) : control4(io), data4(io), control6(io), data6(io), timer(io) {}
    std::string name, publishedName;
    uint16_t port = 0;
    std::unique_ptr<NetSession> core;
    // Each port on IPv4 and, apart, on IPv6 only; the IPv6 pair stays closed without IPv6.
    udp::socket control4, data4, control6, data6;
    boost::asio::steady_timer timer;
    Clock::time_point armed = Clock::time_point::max();
    // One per entry of the settings' invite list: where its host was found, and the timer that
    // looks it up again.
    struct Invite {
      explicit Invite(boost::asio::io_context& io) : timer(io) {}
      std::optional<udp::endpoint> endpoint;
      boost::asio::steady_timer timer;
      bool warned = false;  // the failure to find the host is logged once per run of failures
    };
    std::vector<std::unique_ptr<Invite>> invites;
    // Where its paired partner was last seen, and so invited.
    std::optional<udp::endpoint> paired;
    // The addresses of the connected participants, read after each change: they stay heard
    // when their subnet leaves the allowed ranges.
    std::vector<boost::asio::ip::address> known;
    uint64_t mappedRefused = 0, strangersDropped = 0;

    Mutex outLock;
    std::vector<uint8_t> out GUARDED_BY(outLock);  // what the port sent since the last flush
    // What the flush sends, swapped with `out`: both keep their room. Only on "netmidi".
    std::vector<uint8_t> sending;
    std::function<void()> flush;  // sends `out`; set once at start, posted by the port's source

    Mutex receiverLock;  // held while the receiver runs, so removing it waits for that
    MidiReceiver receiver GUARDED_BY(receiverLock);

    udp::socket& socket(Channel channel, bool v6) {
      if (channel == Channel::control) return v6 ? control6 : control4;
      return v6 ? data6 : data4;
    }
  };

  explicit State(Options o) : options(std::move(o)), access(options.settings, options.allowed) {}

  Options options;
  boost::asio::io_context io;
  // Every datagram is read into this, one at a time: all sockets are read on "netmidi".
  std::vector<uint8_t> received = std::vector<uint8_t>(65536);
  std::vector<std::unique_ptr<Session>> sessions;
  udp::resolver resolver{io};
  AccessList access;  // after io: its watch is closed before the context goes
  bool v6 = true;     // the system has IPv6
  Pairing pairing;                // settings.pair, read
  std::vector<SeenSession> seen;  // what the network publishes, as last told
  // What onStatus was last given; a push is due (its timer runs).
  std::vector<SessionStatus> lastStatus;
  bool statusDue = false;
  boost::asio::steady_timer statusTimer{io};
  std::thread thread;

  Session* named(const std::string& name);

  // net_midi.cc: every session's status now.
  std::vector<SessionStatus> sessionStatus() const;
  // Something the status shows changed (a participant, a name, the pairing): onChange now, and
  // onStatus once the current callback is over.
  void changed();
  // Counters moved: onStatus within kStatusEvery, once for any number of moves.
  void noteStatus();
  // onStatus with the status now, unless it is what onStatus was last given.
  void pushStatus();

  // net_midi.cc: the session's sockets and its core.
  std::optional<HUIError> open(Session& s);
  void makeCore(Session& s, Clock::time_point start);

  // net_midi_receive.cc: waits for datagrams on one socket, for good.
  void listen(Session& s, udp::socket& socket, Channel channel);
  void readWaiting(Session& s, udp::socket& socket, Channel channel);
  bool take(Session& s, Channel channel, const udp::endpoint& from, std::span<const uint8_t> bytes);
  bool admits(const Session& s, const boost::asio::ip::address& address) const;
  void endRun(Session& s);
  void arm(Session& s);
  void flush(Session& s);

  // net_midi_invite.cc: session k invites entry `which` of the invite list (its port + 2k),
  // wherever the host is found now: found at a new address, it is forgotten at the old one
  // and invited at the new.
  void reresolve(Session& s, int k, size_t which);
  void resolved(Session& s, int k, size_t which, boost::system::error_code ec,
                const udp::resolver::results_type& found);
  std::optional<udp::endpoint> choose(const udp::resolver::results_type& found) const;
  void keepResolving(Session& s, int k, size_t which);
  void roundStarted(Session& s, const udp::endpoint& endpoint);
  // A new invite list in force: entries that stay keep what they found, the ones gone are
  // forgotten (BY when connected), the new ones are looked up.
  void setInvites(const std::vector<std::string>& list);
  // Bumped by setInvites: a lookup started before answers nothing.
  uint64_t inviteGeneration = 0;

  // The pairing: reads the setting's value (logging what is left out), and moves each paired
  // session's invitation to where its partner is seen now.
  void readPairing(const std::map<std::string, std::string>& pair);
  void applyPairing();
  void pairAt(Session& s, int k, std::optional<udp::endpoint> endpoint);
};
