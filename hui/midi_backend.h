#pragma once
// The MIDI system the HUI ports sit on: a client that makes named virtual sources (what we
// send, peers read) and virtual destinations (what peers write, we read). The backends are
// RtMidiBackend (the ALSA sequencer, or JACK through RtMidi) and JackMidiBackend (JACK through
// libjack); network MIDI's NetMidi (netmidi/) is a client of the same kind, one session per
// port. Tests stand in for the MIDI system with MemoryMidi (tests/support) where Pro Tools'
// part is played in memory.

#include "hui/hui_error.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The local MIDI systems, as the program's texts name them.
inline constexpr std::string_view kAlsaSequencer = "ALSA sequencer";
inline constexpr std::string_view kJack = "JACK";

// One virtual source. send() takes a group of complete MIDI messages and hands it to the MIDI
// system at once; callable from any thread, and the messages of one group are never
// interleaved with another's.
class MidiSource {
 public:
  virtual ~MidiSource() = default;
  virtual void send(std::span<const uint8_t> group) = 0;
};

// One virtual destination. It delivers each arriving packet to the receiver given at creation,
// in order, one at a time, on the MIDI system's delivery thread, until it is destroyed. A
// client whose deliversRuns() is true follows each run of packets that arrived together (one
// JACK cycle, one network datagram) with an empty packet, so that a receiver can hand on a
// burst as one piece of work.
class MidiDestination {
 public:
  virtual ~MidiDestination() = default;
};

using MidiReceiver = std::function<void(std::span<const uint8_t> packet)>;

// What a client's sources were sent and the MIDI system has not taken yet, summed over its
// live sources, for the status report.
struct MidiOutputBacklog {
  uint64_t waiting = 0;  // messages sent, not yet taken by the MIDI system
  uint64_t delayed = 0;  // messages ever kept back because the MIDI system was not taking them
  uint64_t dropped = 0;  // messages lost because even the room kept for those was full
  bool operator==(const MidiOutputBacklog&) const = default;
};

// A client of the MIDI system. Outlives every endpoint it made.
class MidiClient {
 public:
  virtual ~MidiClient() = default;
  virtual std::expected<std::unique_ptr<MidiSource>, HUIError> createSource(const std::string& name) = 0;
  virtual std::expected<std::unique_ptr<MidiDestination>, HUIError> createDestination(
      const std::string& name, MidiReceiver receiver) = 0;
  // True when every run of packets ends with an empty one (see MidiDestination).
  virtual bool deliversRuns() const { return false; }
  // What waits for the MIDI system, for clients that keep what it does not take at once (JACK);
  // nothing for those whose send() hands every group over before it returns. Any thread.
  virtual std::optional<MidiOutputBacklog> outputBacklog() const { return std::nullopt; }
};

class MidiBackend {
 public:
  virtual ~MidiBackend() = default;
  virtual std::expected<std::unique_ptr<MidiClient>, HUIError> createClient(const std::string& name) = 0;
};
