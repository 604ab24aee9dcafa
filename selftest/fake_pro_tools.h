#pragma once
// A pretend Pro Tools on the real MIDI system the HUI ports live on: RtMidi clients of its own
// (named "VL test" unless told otherwise) that read every source and write a destination of
// one port name ("Vantlow 1"), found among the ports other clients offer, as Pro Tools finds
// them. On JACK the listed names carry the owning client ("Vantlow:Vantlow 1"), on ALSA also
// the client and port numbers ("Vantlow:Vantlow 1 128:0"); both match. The self-test plays
// Pro Tools with it; the tests and the end-to-end benchmark do too.
//
// What arrives is kept as arrivals (one MIDI event each, with the time it came, at most
// kPacketLimit bytes of it) until take(), forget() or waitFor() drops them.
//
// Threads: every method from any thread; arrivals come on the MIDI system's thread.

#include "core/mutex.h"

#include <RtMidi.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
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
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kPacketLimit = 256;  // bytes kept of one arrival

  struct Arrival {
    Clock::time_point at;
    std::vector<uint8_t> bytes;
  };
  // Which of the port's ends to connect: a peer that only writes leaves the source alone.
  enum class Ends { both, destinationOnly };

  // Connects to `portName`; fails with "<portName> not visible in the MIDI system (JACK)" (or
  // "(ALSA sequencer)": the system RtMidi is on) when no source or no destination of that name
  // is offered.
  static std::expected<std::unique_ptr<FakeProTools>, SelfTestError> create(const std::string& portName,
                                                                            const std::string& client = "VL test",
                                                                            Ends ends = Ends::both);
  ~FakeProTools();
  FakeProTools(const FakeProTools&) = delete;
  FakeProTools& operator=(const FakeProTools&) = delete;

  // Sends `bytes` to the destination, one MIDI event per complete message, in order.
  void send(std::span<const uint8_t> bytes);
  // Sends `bytes` as one MIDI event, as given (a part of a sysex message is allowed).
  void sendEvent(std::span<const uint8_t> bytes);
  // Pings the port (90 00 00) until its answer (90 00 7F) has come; false when none came within
  // `timeout`. A new connection carries events from the MIDI system's next cycle on, and JACK
  // may lose events while clients coming and going change its graph: a round trip shows both
  // directions carry. The answers stay among the arrivals.
  bool pingUntilAnswered(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Everything received since the last take, in order; drops it.
  std::vector<uint8_t> take();
  // The same without dropping it, as bytes and as one entry per event.
  std::vector<uint8_t> received();
  std::vector<std::vector<uint8_t>> messages();
  // Drops what was received so far.
  void forget();
  // Waits until at least `count` bytes are kept; false on timeout.
  bool waitReceived(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The first kept arrival that satisfies `match`, waiting up to `timeout` for it; it and
  // every arrival before it are dropped. Nothing when none came in time.
  std::optional<Arrival> waitFor(const std::function<bool(const Arrival&)>& match, std::chrono::milliseconds timeout);

  // True when a listed port name is `portName`'s.
  static bool names(const std::string& listed, const std::string& portName);
  // Names of the ports other clients offer for reading (sources) and writing (destinations).
  static std::vector<std::string> sourceNames();
  static std::vector<std::string> destinationNames();

 private:
  FakeProTools() = default;
  // Closes an RtMidi output on JACK without the race RtMidi leaves in its destructor.
  static void closeOutput(RtMidiOut& out);
  static void deliver(double, std::vector<unsigned char>* message, void* self);

  Mutex lock;
  std::condition_variable_any changed;
  std::vector<Arrival> arrivals GUARDED_BY(lock);
  std::unique_ptr<RtMidiOut> outPort;  // output port "out", connected to the destination
  // One input port "in" per source of the name: an RtMidi input connects to one source.
  // Last, so they are destroyed first: closing their clients ends deliveries before
  // `arrivals` goes.
  std::vector<std::unique_ptr<RtMidiIn>> inPorts;
};
