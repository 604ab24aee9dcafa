#pragma once
// Network MIDI as a MIDI system for the HUI ports: one session per port ("Vantlow 1" …), each
// on a UDP control port and the port above it (session k: firstPort + 2k), reachable over IPv4
// and IPv6, so that Pro Tools on another computer (macOS's Network MIDI, or the rtpMIDI driver
// on Windows) sees the HUI controllers. createSource(name) and createDestination(name) give the
// endpoints of the session of that name; a port that asks for any other name fails.
//
// What a source is sent in one go, and everything else sent before the network thread gets to
// it, leaves as one datagram per connected participant (more only past a datagram's size). What
// a participant sends reaches the destination's receiver one complete MIDI message at a time
// (system exclusive joined across datagrams), in order, as a local MIDI system delivers it.
//
// Sessions answer invitations from the allowed addresses and invite each "host:port" of the
// settings (session k the port + 2k) for good. NetSession says the rest of the protocol.
//
// Threads: the sockets, the timers and every NetSession run on one Asio context on a thread of
// our own, "netmidi", at real-time priority where the system allows it (core/realtime.h).
// Receivers are called there. send() may be called from any thread;
// status() from any thread but "netmidi" (it waits for it). onChange is called on "netmidi".
// close(), and the destructor, say goodbye (BY) to every participant and join the thread.

#include "core/config.h"
#include "hui/midi_backend.h"
#include "netmidi/address_ranges.h"
#include "netmidi/net_session.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class NetMidi : public MidiClient {
 public:
  struct Options {
    NetworkMidiSettings settings;
    int sessions = 4;
    std::string namePrefix = "Vantlow ";  // session k is named namePrefix + (k + 1)
    AllowedAddresses allowed{{}};         // who may connect
    std::function<void()> onChange;       // a participant connected or ended
  };

  struct SessionStatus {
    std::string name;
    uint16_t controlPort = 0;
    std::vector<NetSession::PeerStatus> peers;
    uint64_t malformed = 0;
  };

  // Opens every session's two sockets and starts the thread. Fails with a sentence naming the
  // port when a socket cannot be opened (another program holds the port, say).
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

  // Says goodbye (BY) to every participant and ends the thread, for a program that stops: the
  // sessions answer nobody after it. The endpoints stay safe to use: what sources are sent goes
  // nowhere, destinations hear nothing, status() gives nothing (after its wait). From one
  // thread, not "netmidi"; calling it again does nothing.
  void close();

  // The ranges allowed by default: this computer's subnets and loopback, then the settings'
  // `allow` list (a bad entry is logged, naming the key, and left out).
  static AllowedAddresses defaultAllowed(const NetworkMidiSettings& settings);

 private:
  struct State;
  explicit NetMidi(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One line per session for the menu: "Vantlow 1 — connected to Studio Mac (192.168.1.20),
// 0.4 ms" or "Vantlow 1 — waiting for Pro Tools' computer".
std::string networkSessionLine(const NetMidi::SessionStatus& status);

// The sessions for the status report: per session {"session", "port", "state" ("connected" or
// "waiting"), "peer", "address", "round_trip_ms" (null until a clock sync), "packets_lost",
// "malformed"}; peer and address are empty while waiting.
nlohmann::json networkMidiReport(const std::vector<NetMidi::SessionStatus>& sessions);
