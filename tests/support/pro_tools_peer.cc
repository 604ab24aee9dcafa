#include "tests/support/pro_tools_peer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using nlohmann::json;

namespace {

constexpr int kUnity = 835;

bool flagOf(const json& track, const char* key) {
  auto it = track.find(key);
  return it != track.end() && it->is_boolean() && it->get<bool>();
}

std::string nameOf(const json& track) {
  auto it = track.find("name");
  return it != track.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The tap between a HUI port and the in-memory MIDI system: every group the port sends also
// reaches the peer, on the sending thread.
class TapSource : public MidiSource {
 public:
  TapSource(std::unique_ptr<MidiSource> inner, ProToolsPeer& peer, int hui)
      : inner_(std::move(inner)), peer_(peer), hui_(hui) {}
  void send(std::span<const uint8_t> group) override {
    inner_->send(group);
    peer_.fromHost(hui_, group);
  }

 private:
  std::unique_ptr<MidiSource> inner_;
  ProToolsPeer& peer_;
  int hui_;
};

class TapClient : public MidiClient {
 public:
  TapClient(std::unique_ptr<MidiClient> inner, ProToolsPeer& peer) : inner_(std::move(inner)), peer_(peer) {}
  std::expected<std::unique_ptr<MidiSource>, HUIError> createSource(const std::string& name) override {
    auto source = inner_->createSource(name);
    if (!source) return std::unexpected(source.error());
    // "Vantlow 3" is HUI port 2.
    const int hui = std::stoi(name.substr(name.rfind(' ') + 1)) - 1;
    return std::make_unique<TapSource>(std::move(*source), peer_, hui);
  }
  std::expected<std::unique_ptr<MidiDestination>, HUIError> createDestination(const std::string& name,
                                                                              MidiReceiver receiver) override {
    return inner_->createDestination(name, std::move(receiver));
  }

 private:
  std::unique_ptr<MidiClient> inner_;
  ProToolsPeer& peer_;
};

}  // namespace

ProToolsPeer::ProToolsPeer(json session) : session_(std::move(session)) {
  server_ = PTSLServer::start("127.0.0.1:0", [this](const PTSLRequest& r, PTSLServer::Answer answer) {
    auto reply = session_.answer(r);
    if (!reply) return;
    // Pro Tools lights the strips before it answers.
    if (r.command == "SelectTracksByName" || r.command == "SetTrackMuteState" || r.command == "SetTrackSoloState" ||
        r.command == "SetTrackRecordEnableState")
      paint();
    answer(std::move(*reply));
  });
  if (!server_) throw std::runtime_error("the scripting server did not start");
}

ProToolsPeer::~ProToolsPeer() { server_.reset(); }

std::expected<std::unique_ptr<MidiClient>, HUIError> ProToolsPeer::createClient(const std::string& name) {
  auto client = midi_.createClient(name);
  if (!client) return std::unexpected(client.error());
  return std::make_unique<TapClient>(std::move(*client), *this);
}

std::vector<std::string> ProToolsPeer::commands() const {
  std::vector<std::string> out;
  for (const auto& r : server_->requests()) out.push_back(r.command);
  return out;
}

std::vector<std::string> ProToolsPeer::selected() const {
  std::vector<std::string> out;
  const json now = state();
  for (const auto& t : now["tracks"])
    if (flagOf(t, "selected")) out.push_back(nameOf(t));
  return out;
}

void ProToolsPeer::hide(const std::string& track) {
  std::lock_guard hold(lock_);
  hidden_.insert(track);
}

void ProToolsPeer::setLevel(const std::string& track, int position) {
  std::lock_guard hold(lock_);
  levels_[track] = position;
}

void ProToolsPeer::setPan(const std::string& track, int pan) {
  std::lock_guard hold(lock_);
  pans_[track] = pan;
}

void ProToolsPeer::freezePan(bool frozen) {
  std::lock_guard hold(lock_);
  panFrozen_ = frozen;
}

void ProToolsPeer::setOffset(int first) {
  std::lock_guard hold(lock_);
  offset_ = first;
}

int ProToolsPeer::level(const std::string& track) const {
  std::lock_guard hold(lock_);
  auto it = levels_.find(track);
  return it == levels_.end() ? kUnity : it->second;
}

int ProToolsPeer::ringOf(const std::string& track) const {
  std::lock_guard hold(lock_);
  auto it = pans_.find(track);
  return ringPosition(it == pans_.end() ? 0 : it->second);
}

int ProToolsPeer::ringPosition(int pan) { return static_cast<int>(std::lround((pan + 100) / 20.0)) + 1; }

std::vector<json> ProToolsPeer::visible() const {
  std::vector<json> out;
  const json now = session_.state();
  for (const auto& t : now["tracks"])
    if (!hidden_.count(nameOf(t))) out.push_back(t);
  return out;
}

void ProToolsPeer::paint() {
  std::lock_guard hold(lock_);
  paintLocked();
}

void ProToolsPeer::paintLocked() {
  const auto tracks = visible();
  for (int slot = 0; slot < kStrips; ++slot) {
    const int strip = slot % 8;
    const size_t k = size_t(offset_ + slot);
    const json track = k < tracks.size() ? tracks[k] : json::object();
    const std::string name = nameOf(track);
    std::vector<uint8_t> b = {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, uint8_t(strip)};
    for (size_t c = 0; c < 4; ++c) {
      const unsigned char ch = c < name.size() ? static_cast<unsigned char>(name[c]) : ' ';
      b.push_back(ch >= 0x20 && ch < 0x7F ? ch : '?');
    }
    b.push_back(0xF7);
    const int position = name.empty() ? 0 : level(name);
    for (uint8_t byte : {uint8_t(0xB0), uint8_t(strip), uint8_t(position / 8), uint8_t(0xB0), uint8_t(0x20 + strip),
                         uint8_t(position % 8 * 16)})
      b.push_back(byte);
    const std::pair<int, const char*> leds[] = {{1, "selected"}, {2, "muted"}, {3, "soloed"}, {7, "armed"}};
    for (auto [port, key] : leds) {
      const bool on = flagOf(track, key);
      for (uint8_t byte : {uint8_t(0xB0), uint8_t(0x0C), uint8_t(strip), uint8_t(0xB0), uint8_t(0x2C),
                           uint8_t(port | (on ? 0x40 : 0))})
        b.push_back(byte);
    }
    const int ring = name.empty() ? 0 : ringOf(name);
    for (uint8_t byte : {uint8_t(0xB0), uint8_t(0x10 + strip), uint8_t(ring)}) b.push_back(byte);
    midi_.inject(slot / 8, b);
  }
}

void ProToolsPeer::inject(int port, const std::vector<uint8_t>& bytes) {
  std::lock_guard hold(lock_);
  midi_.inject(port, bytes);
}

void ProToolsPeer::meter(int slot, bool right, int level) {
  inject(slot / 8, {0xA0, uint8_t(slot % 8), uint8_t((right ? 0x10 : 0) | level)});
}

void ProToolsPeer::name(int slot, const std::string& four) {
  std::vector<uint8_t> b = {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, uint8_t(slot % 8)};
  for (size_t c = 0; c < 4; ++c) b.push_back(c < four.size() ? uint8_t(four[c]) : ' ');
  b.push_back(0xF7);
  inject(slot / 8, b);
}

void ProToolsPeer::bankBy(int delta) {
  const int last = std::max(0, int(visible().size()) - kStrips);
  offset_ = std::clamp(offset_ + delta, 0, last);
  paintLocked();
}

// What a HUI sends, each message with its own status byte (hui/hui_out.h).
void ProToolsPeer::fromHost(int hui, std::span<const uint8_t> group) {
  std::lock_guard hold(lock_);
  std::map<int, int> faderHi;
  for (size_t i = 0; i + 2 < group.size(); i += 3) {
    if (group[i] != 0xB0) continue;  // the ping answer
    const int d1 = group[i + 1], d2 = group[i + 2];
    if (d1 == 0x0F) {
      zone_[hui] = d2;
    } else if (d1 == 0x2F) {
      const int zone = zone_[hui], port = d2 & 0x3F;
      const bool down = (d2 & 0x40) != 0;
      if (zone < 8 && port == 0) continue;  // fader touch
      switches_.push_back({hui, zone, port, down, std::chrono::steady_clock::now()});
      if (!down || hui != 0) continue;
      if (zone == 10) {
        const int moves[] = {-1, -8, 1, 8};
        if (port < 4) bankBy(moves[port]);
      } else if (zone == 11) {
        if (port == 2) panMode_ = true;
        if (port >= 3 && port <= 7) panMode_ = false;
      }
    } else if (d1 >= 0x40 && d1 <= 0x47) {
      ++turns_;
      const int delta = d2 >= 0x40 ? d2 - 0x40 : -d2;
      const auto tracks = visible();
      const size_t k = size_t(offset_ + hui * 8 + d1 - 0x40);
      if (!panMode_ || panFrozen_ || k >= tracks.size()) continue;
      const std::string name = nameOf(tracks[k]);
      pans_[name] = std::clamp(pans_[name] + 5 * delta, -100, 100);
      const uint8_t ring[] = {0xB0, uint8_t(0x10 + d1 - 0x40), uint8_t(ringPosition(pans_[name]))};
      midi_.inject(hui, ring);
    } else if (d1 <= 0x07) {
      faderHi[d1] = d2;
    } else if (d1 >= 0x20 && d1 <= 0x27) {
      const auto tracks = visible();
      const size_t k = size_t(offset_ + hui * 8 + d1 - 0x20);
      if (k < tracks.size()) levels_[nameOf(tracks[k])] = faderHi[d1 - 0x20] * 8 + d2 / 16;
    }
  }
}

std::vector<ProToolsPeer::Switch> ProToolsPeer::switches() const {
  std::lock_guard hold(lock_);
  return switches_;
}

std::vector<std::string> ProToolsPeer::presses() const {
  std::vector<std::string> out;
  const auto all = switches();
  for (size_t k = 0; k < all.size(); ++k) {
    const Switch& s = all[k];
    if (!s.down) continue;
    const bool released = k + 1 < all.size() && !all[k + 1].down && all[k + 1].zone == s.zone &&
                          all[k + 1].port == s.port && all[k + 1].hui == s.hui;
    out.push_back(std::to_string(s.zone) + "." + std::to_string(s.port) +
                  (s.hui ? " on port " + std::to_string(s.hui) : "") + (released ? "" : " (held)"));
  }
  return out;
}

std::vector<std::chrono::steady_clock::time_point> ProToolsPeer::pressTimes() const {
  std::vector<std::chrono::steady_clock::time_point> out;
  for (const auto& s : switches())
    if (s.down) out.push_back(s.at);
  return out;
}

void ProToolsPeer::forgetSwitches() {
  std::lock_guard hold(lock_);
  switches_.clear();
}

int ProToolsPeer::vpotTurns() const {
  std::lock_guard hold(lock_);
  return turns_;
}
