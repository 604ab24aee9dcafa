#pragma once
// Network MIDI as a MIDI system for the HUI ports: one session per port ("Vantlow 1" …), each
// on a UDP control port and the port above it (session k: firstPort + 2k), so that Pro Tools on
// another computer (macOS's Network MIDI, or the rtpMIDI driver on Windows) sees the HUI
// controllers. createSource(name) and createDestination(name) give the endpoints of the session
// of that name; a port that asks for any other name fails.
//
// Sockets: each port is one IPv4 socket and one IPv6-only socket, four per session; a session
// answers a participant from the socket of the family it used. Where the system has no IPv6,
// the IPv4 sockets alone. Linux delivers UDP over IPv6 whose source anyone wrote as an
// IPv4-mapped address (::ffff:127.0.0.1, "this computer"): such datagrams are dropped before
// anything else is done with them, and counted.
//
// What a source is sent in one go, and everything else sent before the network thread gets to
// it, leaves as one datagram per connected participant (more only past a datagram's size). What
// a participant sends reaches the destination's receiver one complete MIDI message at a time
// (system exclusive joined across datagrams), in order, as a local MIDI system delivers it.
//
// Who may connect: loopback, the subnets of this computer's interfaces that are up and not
// virtual (unless settings.ownSubnets is off), the settings' `allow` ranges, and the hosts of
// the settings' `invite` list; the interfaces are followed as they change (access_list.h). A
// datagram from any other address that is not a participant's is dropped once its address is
// checked, unless it is an invitation (IN) on a control port, which the session answers NO.
//
// Sessions paired by name (settings.pair) invite their partner wherever the network says it
// is now (setSeen). Sessions invite each "host:port" of the settings (session k the port + 2k) for good; the
// host's name is looked up again every 30 s while it is not connected, and a host found at a
// new address is invited there instead. NetSession says the rest of the protocol, and
// net_midi_report.h what the status and the report of the sessions hold.
//
// Threads: the sockets, the timers and every NetSession run on one Asio context on a thread of
// our own, "netmidi", at real-time priority where the system allows it (core/realtime.h), in
// the network namespace of the thread that called start(). Receivers are called there. send()
// and setPublishedNames() may be called from any thread; status() and allowed() from any
// thread but "netmidi" (they wait for it, up to 2 s). onChange and onStatus are called on
// "netmidi".
// close(), and the destructor, say goodbye (BY) to every participant and join the thread.

#include "core/config.h"
#include "hui/hui_shape.h"
#include "hui/midi_backend.h"
#include "netmidi/address_ranges.h"
#include "netmidi/net_midi_report.h"  // IWYU pragma: export (SessionStatus and what is made of it)
#include "netmidi/net_session.h"
#include "netmidi/seen_session.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

class NetMidi : public MidiClient {
 public:
  using SessionStatus = NetSessionStatus;  // net_midi_report.h
  struct Options {
    NetworkMidiSettings settings;
    int sessions = HUIShape::ports;  // one per HUI port
    std::string namePrefix = "Vantlow ";  // session k is named namePrefix + (k + 1)
    // Who may connect, fixed, in place of the interfaces' subnets and the settings' ranges
    // (for tests and benchmarks); loopback and the invited hosts may connect all the same.
    std::optional<AllowedAddresses> allowed;
    // A participant connected or ended, or a session's published name changed.
    std::function<void()> onChange;
    // Every session's status, whenever it differs from the last given: at once after a change
    // onChange hears of, within a second after counters or round trips move; first as the
    // thread starts. Lets an owner show the sessions without waiting for this thread.
    std::function<void(std::vector<SessionStatus>)> onStatus;
  };

  // Opens every session's sockets, reads the interfaces and starts the thread. Fails with a
  // sentence naming the port when a socket cannot be opened (another program holds the port,
  // say).
  static std::expected<std::unique_ptr<NetMidi>, HUIError> start(Options options);
  ~NetMidi() override;
  NetMidi(const NetMidi&) = delete;
  NetMidi& operator=(const NetMidi&) = delete;

  std::expected<std::unique_ptr<MidiSource>, HUIError> createSource(const std::string& name) override;
  std::expected<std::unique_ptr<MidiDestination>, HUIError> createDestination(const std::string& name,
                                                                              MidiReceiver receiver) override;
  // What one datagram carries is one run.
  bool deliversRuns() const override { return true; }

  std::vector<SessionStatus> status();
  // What the recovery journal has cost so far, per session in order: journals sent to its
  // connected participant, and their bytes (since it connected). Kept out of the status, whose
  // every change is pushed: it moves with each datagram sent. Any thread but "netmidi" (waits
  // for it, up to 2 s; nothing when it does not answer).
  struct JournalCost {
    uint64_t journals = 0, bytes = 0;
  };
  std::vector<JournalCost> journalCost();
  // Who may connect now: the ranges, then each invited host's address as a range of one.
  std::vector<AddressRange> allowed();

  // The names the sessions are published under, in session order (MdnsPublisher::names());
  // status() and the menu show them. A missing or empty entry leaves the configured name.
  void setPublishedNames(std::vector<std::string> names);

  // The network MIDI sessions seen on the network now (MdnsBrowser::sessions()). Each of our
  // sessions that is paired (settings.pair, netmidi/pairing.h) invites its partner where it is
  // seen now: found at a new address or port, it is forgotten at the old one and invited at the
  // new; gone from the list, it is still invited where it was last seen (a Mac that sleeps
  // stops publishing). The paired host may connect while it is invited. Any thread.
  void setSeen(std::vector<SeenSession> seen);
  // Replaces the pairing (the setting's value, as the menu writes it); values that cannot be
  // used are logged and left out, and a session no longer paired forgets its partner. Any
  // thread.
  void setPairing(std::map<std::string, std::string> pair);

  // A new invite list (settings.invite), in force at once: the hosts no longer listed are
  // told goodbye and forgotten, the new ones looked up and invited; those that stay are left
  // as they are. Any thread.
  void setInvites(std::vector<std::string> invite);
  // Who may connect, from new settings (allow, ownSubnets), in force at once. Any thread.
  void setAllowed(const NetworkMidiSettings& settings);

  // Runs `beat` on the netmidi thread when it gets to it (a watchdog's proof that the thread
  // still turns); never after close(). Any thread.
  void heartbeat(std::function<void()> beat);

  // Says goodbye (BY) to every participant and ends the thread, for a program that stops: the
  // sessions answer nobody after it. The endpoints stay safe to use: what sources are sent goes
  // nowhere, destinations hear nothing, status() gives nothing (after its wait). From one
  // thread, not "netmidi"; calling it again does nothing.
  void close();

  // The inside (net_midi_state.h); named here only for NetMidi's own sources.
  struct State;

 private:
  explicit NetMidi(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// An entry of the settings' invite list: "host:port", "[v6 address]:port" or a host without a
// port (then 5004); nothing when it is none of these.
std::optional<std::pair<std::string, int>> hostAndPort(const std::string& text);
