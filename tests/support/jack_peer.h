#pragma once
// A pretend Pro Tools on a JACK server, written straight on libjack: one MIDI output and one
// MIDI input port per HUI port it is given ("Vantlow 1" …), connected to Vantlow's ports of
// that name. It is the witness for bursts: what one call to sendCycle() gives leaves in one
// JACK cycle, and every event that reaches its inputs is kept, in order, one entry per event.
// (RtMidi's JACK input is not trustworthy for bursts: it has been seen to repeat and lose
// events that JACK's own monitor saw once, in order.)
//
// Threads: the process callback only moves bytes through lock-free rings; every method is for
// one test thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class JackPeer {
 public:
  using Event = std::vector<uint8_t>;

  // Connects to the ports named (on the server JACK_DEFAULT_SERVER names), or explains why not
  // in `error`.
  static std::unique_ptr<JackPeer> connect(const std::vector<std::string>& portNames, std::string& error);
  ~JackPeer();
  JackPeer(const JackPeer&) = delete;
  JackPeer& operator=(const JackPeer&) = delete;

  // Queues `events[p]` for port p without waiting; the next cycle sends all of it (what does
  // not fit a cycle's buffer waits for the following ones). False when the queue is full.
  bool queue(const std::vector<std::vector<Event>>& events);
  // Sends `events[p]` on port p, all in one process cycle, and waits for that cycle. False
  // when they did not fit one cycle's buffer or no cycle ran within a few seconds.
  bool sendCycle(const std::vector<std::vector<Event>>& events);
  bool sendCycle(int port, const std::vector<Event>& events);

  // When the first cycle since the last call sent queued events (on the steady clock), and
  // forgets it; the clock's epoch when none did.
  std::chrono::steady_clock::time_point takeFirstSent();

  // Pings port p (90 00 00) until the answer (90 00 7F) comes back: both directions carry.
  bool pingUntilAnswered(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Every event received on port p so far, in order (forget() clears them).
  std::vector<Event> received(int port);
  // Waits until at least `count` events have been received on port p; false on timeout.
  bool waitReceived(int port, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void forget(int port);

  // Bytes one MIDI port carries in one cycle; frames per cycle.
  size_t bufferBytes() const;
  uint32_t periodFrames() const;

 private:
  struct State;
  explicit JackPeer(std::unique_ptr<State> state);
  void drain();
  std::unique_ptr<State> state_;
};
