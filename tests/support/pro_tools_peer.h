#pragma once
// A pretend Pro Tools for the command executor's tests, both halves of it: the scripting
// server (the fake-ptsl session behind a real gRPC server on 127.0.0.1) and the HUI side (the
// in-memory MIDI system, with a tap on every group the HUI ports send).
//
// Its HUI side behaves like Pro Tools with 32 HUI strips over one track list:
//   - the strips show a window of the session's visible tracks starting at `offset`: name
//     (first four characters), fader, select/mute/solo/record LEDs and pan ring;
//   - bank left/right (zone 10 ports 1/3) move the window by 8, channel left/right (ports 0/2)
//     by 1, never past the start nor past the last full window of 32;
//   - a V-pot turn while pan is assigned (zone 11 port 2) moves that track's pan by 5 per
//     step and answers with its ring; a send assignment (ports 3-7) ends pan mode;
//   - a fader move from the desk sets that track's level (not echoed back);
//   - after every selection or state change over scripting, and after every banking, it
//     repaints all 32 strips, before it answers.
// It reacts on the thread that sent (the desk queue for a switch press, gRPC's thread for a
// scripting call), so what it paints is queued on the desk queue before the sender goes on:
// a look on the desk queue after the press or the answer sees it, however short the wait.
//
// Every injection into the HUI ports is made under one lock, so test threads, the desk queue
// and gRPC's threads never deliver to one port at once.

#include "tests/support/memory_midi.h"
#include "tools/fake-ptsl/fake_session.h"
#include "tools/fake-ptsl/ptsl_server.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ProToolsPeer : public MidiBackend {
 public:
  static constexpr int kStrips = 32;

  // `session` is a fake-ptsl session description (tools/fake-ptsl/fake_session.h).
  explicit ProToolsPeer(nlohmann::json session);
  ~ProToolsPeer() override;

  std::expected<std::unique_ptr<MidiClient>, HUIError> createClient(const std::string& name) override;

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  const PTSLServer& server() const { return *server_; }
  nlohmann::json state() const { return session_.state(); }
  // The scripting commands received so far, in order.
  std::vector<std::string> commands() const;
  // The names of the tracks selected now, in session order.
  std::vector<std::string> selected() const;

  // The HUI side. Changes take effect on the strips at the next paint().
  void hide(const std::string& track);  // never shown on a strip
  void setLevel(const std::string& track, int position);
  void setPan(const std::string& track, int pan);  // -100..100
  void setOffset(int first);
  // While frozen, V-pot turns are counted but move no pan and light no ring.
  void freezePan(bool frozen);
  void paint();
  int level(const std::string& track) const;
  int ringOf(const std::string& track) const;
  // Raw bytes from Pro Tools to a port, as one packet.
  void inject(int port, const std::vector<uint8_t>& bytes);
  void ping(int port) { inject(port, {0x90, 0x00, 0x00}); }
  void meter(int slot, bool right, int level);
  void name(int slot, const std::string& four);  // a scribble strip, four characters

  struct Switch {
    int hui = 0;  // the HUI port that sent it
    int zone = 0, port = 0;
    bool down = false;
    std::chrono::steady_clock::time_point at;
  };
  // Switch messages the HUI ports sent (fader touches left out), in order.
  std::vector<Switch> switches() const;
  // Pressed switches as "zone.port" on HUI port 0, each checked to be released at once.
  std::vector<std::string> presses() const;
  std::vector<std::chrono::steady_clock::time_point> pressTimes() const;
  void forgetSwitches();
  int vpotTurns() const;

  // Called by the tap on every group a HUI port sends.
  void fromHost(int hui, std::span<const uint8_t> group);

 private:
  std::vector<nlohmann::json> visible() const;  // needs lock_
  void paintLocked();
  void bankBy(int delta);
  static int ringPosition(int pan);

  mutable std::recursive_mutex lock_;
  MemoryMidi midi_;
  FakeSession session_;
  std::unique_ptr<PTSLServer> server_;
  int offset_ = 0;                   // Guarded by lock_.
  std::set<std::string> hidden_;     // Guarded by lock_.
  std::map<std::string, int> levels_, pans_;  // Guarded by lock_.
  std::map<int, int> zone_;          // last switch zone per HUI port. Guarded by lock_.
  bool panMode_ = false;             // Guarded by lock_.
  bool panFrozen_ = false;           // Guarded by lock_.
  std::vector<Switch> switches_;     // Guarded by lock_.
  int turns_ = 0;                    // Guarded by lock_.
};
