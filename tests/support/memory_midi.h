#pragma once
// An in-memory MIDI system for tests: plays the part of Pro Tools on the HUI ports without
// ALSA or JACK. Endpoints are found by name ("Vantlow 1"), or by HUI port index (0 is
// "Vantlow 1").
//
//   MemoryMidi midi;
//   auto bank = HUIBank::create(midi, 4);
//   midi.inject(0, fromHex("90 00 00").value());    // Pro Tools pings port 0
//   EXPECT_EQ(hex(midi.takeSent(0)), "90 00 7f");   // the answer, as Pro Tools would read it
//
// inject() delivers on the caller's thread, which stands in for the MIDI delivery thread
// (one arrival at a time per destination: callers must not inject into one destination from
// two threads at once). Sent bytes are recorded per source; every member is thread-safe, and
// waitSent() lets a test wait for bytes sent from another thread (say Desk::q).
//
// `fail` makes the next creations fail as a real system would, with the given words.

#include "core/mutex.h"
#include "hui/midi_backend.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <vector>

class MemoryMidi : public MidiBackend {
 public:
  struct Failures {
    std::optional<std::string> client, source, destination;  // the system's words
  };

  MemoryMidi() = default;
  MemoryMidi(const MemoryMidi&) = delete;
  MemoryMidi& operator=(const MemoryMidi&) = delete;

  std::expected<std::unique_ptr<MidiClient>, HUIError> createClient(const std::string& name) override;

  // Delivers `bytes` as one packet to the named destination. Returns false when there is no
  // such destination (never made, or destroyed).
  bool inject(const std::string& name, std::span<const uint8_t> bytes);
  bool inject(int port, std::span<const uint8_t> bytes) { return inject(portName(port), bytes); }

  // Everything the named source has sent so far, in order (takeSent also forgets it).
  std::vector<uint8_t> sent(const std::string& name) const;
  std::vector<uint8_t> sent(int port) const { return sent(portName(port)); }
  std::vector<uint8_t> takeSent(const std::string& name);
  std::vector<uint8_t> takeSent(int port) { return takeSent(portName(port)); }
  // The groups sent, one per send() call.
  std::vector<std::vector<uint8_t>> groups(int port) const;

  // Waits until the source has sent at least `bytes` bytes (not yet taken); false on timeout.
  bool waitSent(int port, size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Names of the endpoints that exist now, and of the clients made so far.
  std::vector<std::string> sources() const;
  std::vector<std::string> destinations() const;
  std::vector<std::string> clients() const;

  void fail(Failures f);

  static std::string portName(int port) { return "Vantlow " + std::to_string(port + 1); }

 private:
  class Client;
  class Source;
  class Destination;

  std::vector<uint8_t> concat(const std::string& name) const REQUIRES(lock_);

  mutable Mutex lock_;
  std::condition_variable_any sentChanged_;
  Failures failures_ GUARDED_BY(lock_);
  std::vector<std::string> clients_ GUARDED_BY(lock_);
  std::map<std::string, std::vector<std::vector<uint8_t>>> sent_ GUARDED_BY(lock_);
  std::map<std::string, int> sources_ GUARDED_BY(lock_);  // live count
  std::map<std::string, std::shared_ptr<MidiReceiver>> dests_ GUARDED_BY(lock_);
};
