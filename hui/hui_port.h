#pragma once
// One emulated HUI controller on the MIDI system: a virtual source (everything sent to Pro
// Tools leaves here) and a virtual destination (Pro Tools writes here), both named
// "Vantlow " + (index + 1). The port decodes what arrives into `HUIIn` events, answers Pro
// Tools' ping by itself, and encodes what a HUI sends back (hui_out.h has the bytes).
//
// A port may sit on several MIDI systems at once (the local one and network MIDI): each
// output group goes to every one of them, and each has its own destination with its own
// decoder state, so bytes from one never complete a message begun on another.
//
// Threads: output operations may be called from any thread; each hands its whole group to
// the MIDI system in one go. Input is decoded on each MIDI system's delivery thread, one
// arrival at a time (arrivals from two systems take turns under the port's lock); the
// decoders' state and lastPing are written only there. Ports are made and owned by HUIBank
// and live as long as it.

#include "core/mutex.h"
#include "hui/hui_error.h"
#include "hui/hui_in.h"
#include "hui/hui_out.h"
#include "hui/hui_parser.h"
#include "hui/midi_backend.h"

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

class HUIPort {
 public:
  using Clock = std::chrono::steady_clock;
  // A port counts as connected to Pro Tools while its last ping is younger than this.
  static constexpr Clock::duration kPingFresh = std::chrono::seconds(3);

  // Creates the source on each client in turn, then the destination on each; fails with the
  // first error.
  static std::expected<std::unique_ptr<HUIPort>, HUIError> create(const std::vector<MidiClient*>& clients, int index);
  HUIPort(const HUIPort&) = delete;
  HUIPort& operator=(const HUIPort&) = delete;

  const int index;
  const std::string name;

  void fader(int channel, int value);
  void touch(int channel, bool down);
  void switchPress(int zone, int key, bool down);
  void vpot(int pot, int delta);
  void jog(int delta);

  // The receiver of decoded events, called in arrival order on the MIDI delivery thread with
  // the events of one arrival, or of a whole run of arrivals where the MIDI system marks runs
  // (a JACK cycle, a network datagram): a burst reaches it as one piece. Set at wiring (any
  // thread; it waits for an arrival being decoded). Until it is set, pings are still answered
  // and state kept, but events are dropped.
  void setOnEvents(std::function<void(std::span<const HUIIn>)> onEvents);
  // The same, one call per event.
  void setOnEvent(std::function<void(const HUIIn&)> onEvent);

  // When the last ping from Pro Tools arrived; Clock::time_point::min() before the first.
  Clock::time_point lastPing() const { return Clock::time_point(Clock::duration(lastPing_.load())); }
  bool connected(Clock::time_point now = Clock::now()) const { return lastPing() > now - kPingFresh; }

  // Decodes one packet that arrived at the first MIDI system's destination; public so tests
  // and benchmarks can feed a port directly.
  void receive(std::span<const uint8_t> packet) { receive(0, packet); }

 private:
  explicit HUIPort(int index);
  void receive(size_t system, std::span<const uint8_t> packet);
  void send(std::span<const uint8_t> group);
  // `what` names the operation in the warning; it is called only when the group is empty.
  template <class What>
  void sendOrWarn(const HUIGroup& group, What what) {
    if (!group.empty()) return send(group);
    warnNothingSent(what());
  }
  void warnNothingSent(const std::string& what);

  void deliver() REQUIRES(eventLock_);

  Mutex eventLock_;
  std::function<void(std::span<const HUIIn>)> onEvents_ GUARDED_BY(eventLock_);
  std::vector<HUIIn> decoded_ GUARDED_BY(eventLock_);  // not yet handed on
  HUIParser::Sink sink_;
  std::atomic<Clock::rep> lastPing_{Clock::time_point::min().time_since_epoch().count()};
  std::vector<std::unique_ptr<MidiSource>> sources_;
  // One decoder per MIDI system (running, pending, ledZone, faderHi).
  std::vector<std::unique_ptr<HUIParser>> in_ GUARDED_BY(eventLock_);
  std::vector<bool> marksRuns_;  // per MIDI system: its runs end with an empty packet
  // Last: destroyed first, so no arrival outlives the rest.
  std::vector<std::unique_ptr<MidiDestination>> dests_;
};

// The set of HUI ports Vantlow presents, with the MIDI client they live on. Movable, not
// copyable; ports keep their addresses for the bank's life.
class HUIBank {
 public:
  // Creates the client "Vantlow", then `count` ports with indexes 0 to count - 1, in order.
  // Fails with the first error met.
  static std::expected<HUIBank, HUIError> create(MidiBackend& backend, int count);
  // The same on clients already made: every port on each of them (at least one).
  static std::expected<HUIBank, HUIError> create(std::vector<std::unique_ptr<MidiClient>> clients, int count);

  HUIPort& port(int index) { return *ports_.at(size_t(index)); }
  const HUIPort& port(int index) const { return *ports_.at(size_t(index)); }
  int count() const { return int(ports_.size()); }

 private:
  std::vector<std::unique_ptr<MidiClient>> clients_;
  std::vector<std::unique_ptr<HUIPort>> ports_;  // after clients_: destroyed before them
};
