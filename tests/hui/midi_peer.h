#pragma once
// A pretend Pro Tools on the real MIDI system: its own RtMidi clients ("Pro Tools"), one
// reading the source and one writing the destination of a port named like "Vantlow 1", found
// among the ports other clients offer, as Pro Tools finds them. For component tests of
// anything that talks HUI over MIDI.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

class RtMidiIn;
class RtMidiOut;

class MidiPeer {
 public:
  // Connects to the port, or explains why not (in `error`).
  static std::unique_ptr<MidiPeer> connect(const std::string& portName, std::string& error);
  ~MidiPeer();

  // Pings the port (90 00 00) until an answer has come back; false when none came within
  // `timeout`. JACK may lose events sent before a fresh connection carries them, or while
  // clients coming and going change its graph; a round trip shows both directions carry.
  bool pingUntilAnswered(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Forgets what was received so far.
  void forget();

  // Sends `bytes` as one MIDI event, as given (a part of a sysex message is allowed).
  void send(std::span<const uint8_t> bytes);

  // Everything received from the port's source so far, in order.
  std::vector<uint8_t> received();
  // The same, one entry per MIDI message as it arrived.
  std::vector<std::vector<uint8_t>> messages();
  // Waits until at least `count` bytes have been received; false on timeout.
  bool waitReceived(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Names of the ports other clients offer for reading (sources) and writing (destinations).
  static std::vector<std::string> sourceNames();
  static std::vector<std::string> destinationNames();
  // True when a listed name is the port `portName` ("Vantlow:Vantlow 1" on JACK,
  // "Vantlow:Vantlow 1 128:0" on ALSA).
  static bool names(const std::string& listed, const std::string& portName);

 private:
  MidiPeer();
  static void deliver(double, std::vector<unsigned char>* message, void* self);

  std::unique_ptr<RtMidiIn> in_;
  std::unique_ptr<RtMidiOut> out_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<uint8_t> received_;                 // Guarded by lock_.
  std::vector<std::vector<uint8_t>> messages_;    // Guarded by lock_.
};
