#pragma once
// A pretend Pro Tools on the real MIDI system the HUI ports live on: a client "VL test" that
// reads every source and writes a destination of one port name ("Vantlow 1"), found among the
// ports other clients offer, as Pro Tools finds them. On JACK the listed names carry the
// owning client ("Vantlow:Vantlow 1"), on ALSA also the client and port numbers
// ("Vantlow:Vantlow 1 128:0"); both match.
//
// Threads: send() and take() from any thread; received bytes arrive on the MIDI system's
// thread.

#include <RtMidi.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A failure of the self-test's own set-up.
struct SelfTestError {
  static constexpr std::string_view domain = "test";
  int code = 1;
  std::string text;
  std::string description() const { return text; }
};

class FakeProTools {
 public:
  static constexpr size_t kPacketLimit = 256;  // bytes kept of one arrival

  // Connects to `portName`; fails with "<portName> not visible in CoreMIDI" when no source
  // or no destination of that name is offered.
  static std::expected<std::unique_ptr<FakeProTools>, SelfTestError> create(const std::string& portName);
  ~FakeProTools();
  FakeProTools(const FakeProTools&) = delete;
  FakeProTools& operator=(const FakeProTools&) = delete;

  // Sends `bytes` to the destination, one MIDI event per complete message, in order.
  void send(std::span<const uint8_t> bytes);
  // Everything received since the last take, in order; empties `got`.
  std::vector<uint8_t> take();

  // True when a listed port name is `portName`'s.
  static bool names(const std::string& listed, const std::string& portName);

 private:
  FakeProTools() = default;
  static void deliver(double, std::vector<unsigned char>* message, void* self);

  std::mutex lock;
  std::vector<uint8_t> got;  // Guarded by lock.
  std::unique_ptr<RtMidiOut> outPort;  // output port "out", connected to the destination
  // One input port "in" per source of the name: an RtMidi input connects to one source.
  // Last, so they are destroyed first: closing their clients ends deliveries before `got` goes.
  std::vector<std::unique_ptr<RtMidiIn>> inPorts;
};
