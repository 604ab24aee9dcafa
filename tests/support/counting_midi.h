#pragma once
// A MIDI system for benches that hands nothing on: it counts the message groups Vantlow sends
// and lets the bench inject arrivals on "Vantlow 1". It allocates nothing per group.
//
// Threads: sources are called on the HUI ports' sending thread (the desk queue); `onGroup`,
// set before the ports are made, runs there after each group is counted. `receiver` is set
// when the ports are made and called by the bench on the thread standing in for MIDI input.

#include "hui/midi_backend.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bench {

struct CountingMidi : MidiBackend {
  std::atomic<uint64_t> groups{0};
  std::function<void()> onGroup;
  MidiReceiver receiver;  // "Vantlow 1"'s destination

  struct Source : MidiSource {
    CountingMidi& midi;
    explicit Source(CountingMidi& m) : midi(m) {}
    void send(std::span<const uint8_t>) override {
      midi.groups.fetch_add(1);
      if (midi.onGroup) midi.onGroup();
    }
  };
  struct Destination : MidiDestination {};
  struct Client : MidiClient {
    CountingMidi& midi;
    explicit Client(CountingMidi& m) : midi(m) {}
    std::expected<std::unique_ptr<MidiSource>, HUIError> createSource(const std::string&) override {
      return std::make_unique<Source>(midi);
    }
    std::expected<std::unique_ptr<MidiDestination>, HUIError> createDestination(const std::string& name,
                                                                                MidiReceiver r) override {
      if (name == "Vantlow 1") midi.receiver = std::move(r);
      return std::make_unique<Destination>();
    }
  };
  std::expected<std::unique_ptr<MidiClient>, HUIError> createClient(const std::string&) override {
    return std::make_unique<Client>(*this);
  }
};

}  // namespace bench
