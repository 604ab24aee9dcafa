#include "netmidi/net_midi_report.h"

#include "netmidi/net_session.h"
#include "netmidi/pairing.h"
#include "netmidi/seen_session.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>

NetSessionStatus netSessionStatus(const SessionSockets& sockets, const NetSession& session, const Pairing& pairing) {
  NetSessionStatus out;
  out.name = sockets.name;
  out.controlPort = sockets.port;
  out.peers = session.peers();
  out.malformed = session.malformed();
  out.publishedName = sockets.publishedName;
  out.mappedRefused = sockets.mappedRefused;
  // Before the session, and inside it (data and clock syncs from anyone but its participant).
  out.strangersDropped = sockets.strangersDropped + session.strangers();
  out.unknownCommands = session.unknownCommands();
  if (auto t = pairing.targets.find(sockets.name); t != pairing.targets.end())
    out.pairedWith = t->second.host + ": " + t->second.session;
  out.pairedAt = sockets.pairedAt;
  return out;
}

namespace {

std::string shownName(const NetSessionStatus& status) {
  return status.publishedName.empty() ? status.name : status.publishedName;
}

// A moment of the session clock as the local time of day, "14:03:22", to the second.
std::string localClockTime(NetSession::Clock::time_point at, NetSession::Clock::time_point now,
                           std::chrono::system_clock::time_point wallNow) {
  const auto ago = std::chrono::duration_cast<std::chrono::system_clock::duration>(now - at);
  const std::time_t t = std::chrono::system_clock::to_time_t(wallNow - ago);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &tm);
  return text;
}

}  // namespace

std::string networkSessionLine(const NetSessionStatus& status) {
  for (const auto& p : status.peers) {
    if (!p.connected) continue;
    std::string line = shownName(status) + " — connected to " + (p.name.empty() ? "a computer" : p.name) + " (" +
                       p.control.address().to_string() + ")";
    if (p.roundTrip) {
      char ms[32];
      std::snprintf(ms, sizeof ms, ", %.1f ms", std::chrono::duration<double, std::milli>(*p.roundTrip).count());
      line += ms;
    }
    if (p.ledsMayBeStale) line += ", desk LEDs may be stale";
    return line;
  }
  return shownName(status) + " — waiting for Pro Tools' computer";
}

nlohmann::json networkMidiReport(const std::vector<NetSessionStatus>& sessions, NetSession::Clock::time_point now,
                                 std::chrono::system_clock::time_point wallNow) {
  auto out = nlohmann::json::array();
  for (const auto& s : sessions) {
    nlohmann::json j = {
        {"session", shownName(s)}, {"port", s.controlPort},    {"state", "waiting"}, {"peer", ""},
        {"address", ""},           {"round_trip_ms", nullptr}, {"packets_lost", 0},  {"malformed", s.malformed}};
    uint64_t lost = 0, late = 0, duplicates = 0, repaired = 0, unrepaired = 0;
    bool stale = false;
    for (const auto& p : s.peers) {
      lost += p.packetsLost;
      late += p.late;
      duplicates += p.duplicates;
      repaired += p.repaired;
      unrepaired += p.unrepaired;
      stale = stale || (p.connected && p.ledsMayBeStale);
    }
    j["packets_lost"] = lost;
    j["late"] = late;
    j["duplicates"] = duplicates;
    j["journal_repairs"] = repaired;
    j["losses_not_repaired"] = unrepaired;
    j["leds_may_be_stale"] = stale;
    j["unknown_commands"] = s.unknownCommands;
    j["strangers_dropped"] = s.strangersDropped + s.mappedRefused;
    j["paired_with"] = s.pairedWith;
    for (const auto& p : s.peers) {
      if (!p.connected) continue;
      j["state"] = "connected";
      j["peer"] = p.name;
      j["address"] = p.control.address().to_string();
      if (p.roundTrip) j["round_trip_ms"] = std::chrono::duration<double, std::milli>(*p.roundTrip).count();
      if (p.since) j["since"] = localClockTime(*p.since, now, wallNow);
      break;
    }
    out.push_back(std::move(j));
  }
  return out;
}

nlohmann::json networkMidiReport(const std::vector<NetSessionStatus>& sessions) {
  return networkMidiReport(sessions, NetSession::Clock::now(), std::chrono::system_clock::now());
}

nlohmann::json seenReport(const std::vector<SeenSession>& seen) {
  nlohmann::json sessions = nlohmann::json::array();
  for (const auto& s : seen) {
    if (s.ours) continue;
    nlohmann::json addresses = nlohmann::json::array();
    for (const auto& a : s.addresses) addresses.push_back(a.to_string());
    sessions.push_back({{"host", hostLabel(s.host)}, {"session", s.name}, {"addresses", addresses}, {"port", s.port}});
  }
  return {{"line", seenLine(seen)}, {"sessions", sessions}};
}
