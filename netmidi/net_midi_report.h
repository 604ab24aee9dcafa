#pragma once
// What network MIDI tells of its sessions, apart from the sockets and the thread that run them:
// one session's status (NetSessionStatus, what NetMidi::status() and onStatus give), built from
// its protocol state and what its sockets counted before that saw a datagram
// (netSessionStatus), and what the menu and the status report make of it. Plain functions of
// what they are given; the time of day comes in as a parameter where a report shows one.

#include "netmidi/net_session.h"
#include "netmidi/pairing.h"
#include "netmidi/seen_session.h"

#include <nlohmann/json.hpp>

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct NetSessionStatus {
  std::string name;  // as configured
  uint16_t controlPort = 0;
  std::vector<NetSession::PeerStatus> peers;
  uint64_t malformed = 0;
  // The name the session is published under (mDNS): `name`, or the alternative taken while
  // another service holds it ("Vantlow 1 #2").
  std::string publishedName;
  uint64_t mappedRefused = 0;     // IPv6 datagrams from an IPv4-mapped source, dropped
  uint64_t strangersDropped = 0;  // datagrams but IN from addresses not allowed, and data or
                                  // clock syncs from anyone but the connected participant
  uint64_t unknownCommands = 0;  // well-formed session commands we do not know, ignored
  // The remote session it is paired with, as the setting names it ("Studio-Mac: Session 1"),
  // and where that one was last seen (what the session invites); empty when unpaired or not
  // seen yet.
  std::string pairedWith;
  std::optional<boost::asio::ip::udp::endpoint> pairedAt;
  bool operator==(const NetSessionStatus&) const = default;
};

// What a session's sockets know of it, beside its NetSession: its names and port, where its
// partner was last seen, and the datagrams they dropped before the session saw them.
struct SessionSockets {
  std::string name, publishedName;
  uint16_t port = 0;
  std::optional<boost::asio::ip::udp::endpoint> pairedAt;
  uint64_t mappedRefused = 0;  // IPv6 datagrams from an IPv4-mapped source
  uint64_t strangersDropped = 0;  // from addresses not allowed, before the session
};

// The session's status now: its participants and counters (strangers counted by the sockets and
// by the session, together), and its partner as `pairing` names it.
NetSessionStatus netSessionStatus(const SessionSockets& sockets, const NetSession& session, const Pairing& pairing);

// One line per session for the menu, named as published: "Vantlow 1 — connected to Studio Mac
// (192.168.1.20), 0.4 ms" or "Vantlow 1 — waiting for Pro Tools' computer"; ", desk LEDs may be stale" is
// added while the connected participant's losses may have left them so
// (NetSession::PeerStatus::ledsMayBeStale).
std::string networkSessionLine(const NetSessionStatus& status);

// The sessions for the status report: per session {"session" (the published name), "port",
// "state" ("connected" or "waiting"), "peer", "address", "round_trip_ms" (null until a clock
// sync), "packets_lost", "late", "duplicates" (datagrams dropped as older than, or repeating, one
// already taken), "journal_repairs" (gaps the peer's recovery journal covered and put right),
// "losses_not_repaired" (gaps it did not cover, or with no journal), "leds_may_be_stale" (true
// while the connected participant's losses may have left the desk's LEDs wrong), "malformed",
// "unknown_commands", "strangers_dropped" (IPv4-mapped sources among them), "paired_with" (the
// pairing's "<host>: <session>", empty when unpaired), "since" (the local time of day it
// connected, "14:03:22"; only while connected)}; peer and address are empty while waiting.
// `now` and `wallNow` are the same moment on the session clock and on the wall clock; the second
// form reads both clocks.
nlohmann::json networkMidiReport(const std::vector<NetSessionStatus>& sessions, NetSession::Clock::time_point now,
                                 std::chrono::system_clock::time_point wallNow);
nlohmann::json networkMidiReport(const std::vector<NetSessionStatus>& sessions);

// The sessions other computers publish, for the status report: {"line" (seenLine's text),
// "sessions": [{"host" (its label), "session", "addresses", "port"}]}, ours left out.
nlohmann::json seenReport(const std::vector<SeenSession>& seen);
