#include "tests/support/rtp_midi_peer.h"

#include "tests/support/child_process.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

using nlohmann::json;

struct RtpMidiPeer::Session {
  std::vector<Message> midi;
  std::vector<Clock> clocks;
  std::vector<Connection> connections;
  // Events in arrival order, each with its sequence number; the cursors say how many of them
  // waitConnected() and waitDisconnected() have returned.
  std::vector<std::pair<uint64_t, std::string>> connected, disconnected;
  std::vector<std::pair<uint64_t, double>> latencies;
  size_t connectedTaken = 0, disconnectedTaken = 0;
  uint64_t lastConnection = 0;  // sequence number of the connection waitConnected() last returned
};

namespace {

std::string text(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

template <typename T>
T number(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<T>() : T{};
}

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  unsigned value = 0;
  int offset = 0;
  const char* p = hex.c_str();
  while (std::sscanf(p, " %2x%n", &value, &offset) == 1) {
    bytes.push_back(static_cast<uint8_t>(value));
    p += offset;
  }
  return bytes;
}

std::filesystem::path packageFolder() {
  return std::filesystem::path(RTP_MIDI_PEER_SCRIPT).parent_path();
}

}  // namespace

std::string RtpMidiPeer::skipReason() {
  if (::access(NODE_PROGRAM, X_OK) != 0) return std::string("Node.js (") + NODE_PROGRAM + ") is not installed";
  if (!std::filesystem::exists(packageFolder() / "node_modules" / "rtpmidi" / "package.json"))
    return "the npm package rtpmidi is not installed in " + packageFolder().string() + " (run scripts/deps)";
  return {};
}

std::unique_ptr<RtpMidiPeer> RtpMidiPeer::start(std::string& error, const std::string& ns) {
  if (error = skipReason(); !error.empty()) return nullptr;
  auto process = ChildProcess::start(NODE_PROGRAM, ns, {RTP_MIDI_PEER_SCRIPT});
  if (!process) {
    error = std::string("cannot start ") + NODE_PROGRAM;
    return nullptr;
  }
  std::unique_ptr<RtpMidiPeer> peer(new RtpMidiPeer(std::move(process)));
  // Loading the library takes Node.js a few hundred milliseconds.
  if (!peer->sync(std::chrono::seconds(15))) {
    error = std::string(NODE_PROGRAM) + " " + RTP_MIDI_PEER_SCRIPT + " did not answer (its output is on standard error)";
    return nullptr;
  }
  return peer;
}

RtpMidiPeer::RtpMidiPeer(std::unique_ptr<ChildProcess> process) : process_(std::move(process)) {}

// The process's own destructor says "quit", which peer.js takes as {"cmd":"quit"}.
RtpMidiPeer::~RtpMidiPeer() = default;

RtpMidiPeer::Session& RtpMidiPeer::session(const std::string& id) {
  auto& s = sessions_[id];
  if (!s) s = std::make_unique<Session>();
  return *s;
}

void RtpMidiPeer::takeIn(const std::string& line) {
  lastLine_ = line;
  json e = json::parse(line, nullptr, false);
  if (e.is_discarded() || !e.is_object()) {
    errors_.push_back("not a JSON line from the peer: " + line);
    return;
  }
  ++seq_;
  const std::string event = text(e, "event");
  if (event == "error") {
    std::string about = text(e, "cmd");
    if (!text(e, "id").empty()) about += (about.empty() ? "" : " ") + text(e, "id");
    errors_.push_back((about.empty() ? "" : about + ": ") + text(e, "text"));
    return;
  }
  if (!e.contains("id")) return;
  Session& s = session(text(e, "id"));
  const std::string peer = text(e, "peer");
  if (event == "midi") {
    s.midi.push_back(fromHex(text(e, "bytes")));
  } else if (event == "connected") {
    s.connections.push_back({peer, text(e, "address"), number<int>(e, "port")});
    s.connected.emplace_back(seq_, peer);
  } else if (event == "disconnected") {
    for (auto it = s.connections.begin(); it != s.connections.end(); ++it)
      if (it->peer == peer) {
        s.connections.erase(it);
        break;
      }
    s.disconnected.emplace_back(seq_, peer);
  } else if (event == "ck") {
    s.clocks.push_back({number<int>(e, "count"), number<uint32_t>(e, "ssrc"), text(e, "channel"), peer});
  } else if (event == "latency") {
    s.latencies.emplace_back(seq_, number<double>(e, "ms"));
  } else if (event == "ended") {
    s.connections.clear();
  }
}

void RtpMidiPeer::drain() {
  process_->waitFor(
      [&](const std::string& line) {
        takeIn(line);
        return false;
      },
      std::chrono::milliseconds(1));
}

bool RtpMidiPeer::pump(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  return process_
      ->waitFor(
          [&](const std::string& line) {
            takeIn(line);
            return done();
          },
          timeout)
      .has_value();
}

std::optional<std::string> RtpMidiPeer::run(const std::string& lines, const std::string& cmd, const std::string& id,
                                             const std::string& answer, int n, std::chrono::milliseconds timeout) {
  drain();
  lastLine_.clear();
  const size_t errorsBefore = errors_.size();
  if (!process_->command(lines)) {
    error_ = "the peer process is gone";
    return std::nullopt;
  }
  std::optional<std::string> reply;
  bool refused = false;
  pump(
      [&] {
        if (lastLine_.empty()) return false;
        json e = json::parse(lastLine_, nullptr, false);
        lastLine_.clear();
        if (e.is_discarded()) return false;
        if (text(e, "event") == "error" && text(e, "cmd") == cmd && text(e, "id") == id) {
          refused = true;
          return answer != "sync";  // the trailing sync still comes; wait for it
        }
        bool match = text(e, "event") == answer && (answer == "sync" ? number<int>(e, "n") == n : text(e, "id") == id);
        if (match) reply = e.dump();
        return match;
      },
      timeout);
  lastLine_.clear();
  if (refused) {
    error_ = errors_.size() > errorsBefore ? errors_.back() : "refused";
    return std::nullopt;
  }
  if (!reply) error_ = "no " + answer + " from the peer for " + cmd + " " + id + " within " +
                       std::to_string(timeout.count()) + " ms";
  return reply;
}

bool RtpMidiPeer::sync(std::chrono::milliseconds timeout) {
  int n = ++syncs_;
  return run(json{{"cmd", "sync"}, {"n", n}}.dump(), "sync", "", "sync", n, timeout).has_value();
}

std::optional<int> RtpMidiPeer::createSession(const std::string& id, const std::string& name, int port) {
  auto reply = run(json{{"cmd", "session"}, {"id", id}, {"name", name}, {"port", port}}.dump(), "session", id, "ready");
  if (!reply) return std::nullopt;
  return number<int>(json::parse(*reply), "port");
}

bool RtpMidiPeer::invite(const std::string& id, const std::string& host, int port) {
  int n = ++syncs_;
  std::string lines = json{{"cmd", "invite"}, {"id", id}, {"host", host}, {"port", port}}.dump() + "\n" +
                      json{{"cmd", "sync"}, {"n", n}}.dump();
  return run(lines, "invite", id, "sync", n).has_value();
}

std::optional<int> RtpMidiPeer::send(const std::string& id, const std::string& hex) {
  auto reply = run(json{{"cmd", "send"}, {"id", id}, {"bytes", hex}}.dump(), "send", id, "sent");
  if (!reply) return std::nullopt;
  return number<int>(json::parse(*reply), "peers");
}

std::optional<int> RtpMidiPeer::send(const std::string& id, const std::vector<uint8_t>& bytes) {
  auto reply = run(json{{"cmd", "send"}, {"id", id}, {"bytes", bytes}}.dump(), "send", id, "sent");
  if (!reply) return std::nullopt;
  return number<int>(json::parse(*reply), "peers");
}

bool RtpMidiPeer::end(const std::string& id) {
  return run(json{{"cmd", "end"}, {"id", id}}.dump(), "end", id, "ended").has_value();
}

std::optional<std::string> RtpMidiPeer::waitConnected(const std::string& id, std::chrono::milliseconds timeout) {
  Session& s = session(id);
  if (!pump([&] { return s.connected.size() > s.connectedTaken; }, timeout)) {
    error_ = "session " + id + ": no connection within " + std::to_string(timeout.count()) + " ms";
    return std::nullopt;
  }
  const auto& [seq, peer] = s.connected[s.connectedTaken++];
  s.lastConnection = seq;
  return peer;
}

std::optional<std::string> RtpMidiPeer::waitDisconnected(const std::string& id, std::chrono::milliseconds timeout) {
  Session& s = session(id);
  if (!pump([&] { return s.disconnected.size() > s.disconnectedTaken; }, timeout)) {
    error_ = "session " + id + ": no disconnection within " + std::to_string(timeout.count()) + " ms";
    return std::nullopt;
  }
  return s.disconnected[s.disconnectedTaken++].second;
}

std::optional<double> RtpMidiPeer::waitSynced(const std::string& id, std::chrono::milliseconds timeout) {
  Session& s = session(id);
  auto since = [&]() -> std::optional<double> {
    for (const auto& [seq, ms] : s.latencies)
      if (seq > s.lastConnection) return ms;
    return std::nullopt;
  };
  if (!pump([&] { return since().has_value(); }, timeout)) {
    error_ = "session " + id + ": no clock sync within " + std::to_string(timeout.count()) + " ms";
    return std::nullopt;
  }
  return since();
}

bool RtpMidiPeer::waitMidi(const std::string& id, size_t count, std::chrono::milliseconds timeout) {
  return waitMidi(id, [count](const std::vector<Message>& m) { return m.size() >= count; }, timeout);
}

bool RtpMidiPeer::waitMidi(const std::string& id, const std::function<bool(const std::vector<Message>&)>& done,
                           std::chrono::milliseconds timeout) {
  Session& s = session(id);
  if (pump([&] { return done(s.midi); }, timeout)) return true;
  error_ = "session " + id + ": " + std::to_string(s.midi.size()) + " messages after " +
           std::to_string(timeout.count()) + " ms, not what was waited for";
  return false;
}

std::vector<RtpMidiPeer::Message> RtpMidiPeer::messages(const std::string& id) {
  drain();
  return session(id).midi;
}

std::vector<uint8_t> RtpMidiPeer::received(const std::string& id) {
  std::vector<uint8_t> bytes;
  for (const auto& m : messages(id)) bytes.insert(bytes.end(), m.begin(), m.end());
  return bytes;
}

std::vector<RtpMidiPeer::Clock> RtpMidiPeer::clocks(const std::string& id) {
  drain();
  return session(id).clocks;
}

std::vector<RtpMidiPeer::Connection> RtpMidiPeer::connections(const std::string& id) {
  drain();
  return session(id).connections;
}

void RtpMidiPeer::forget(const std::string& id) {
  drain();
  Session& s = session(id);
  s.midi.clear();
  s.clocks.clear();
}

std::vector<std::string> RtpMidiPeer::errors() {
  drain();
  return errors_;
}
