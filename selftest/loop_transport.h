#pragma once
// An in-memory wire for the desk session manager, in place of Ethernet. The host side is the
// FrameTransport the Desk is created on. Every frame the host sends is counted, kept in `sent`
// when `record` is set, and handed to `deskSide`, where pretend units (PretendUnit) take it;
// their frames come back through deliver(), which passes them through the real codec as the
// wire would. The self-test runs on it; tests and benches use it to record or count what the
// session writes.
//
// Built over another transport (`through`), it passes every frame on to that one and takes its
// MACs, its start and its received frames: a counter in front of a real wire.
//
// Bad input: a frame that does not decode is counted in `malformed` and not recorded.
//
// Threads: send() may be called on any thread (the desk queue, for a started Desk) and runs
// deskSide there. The counts and `sent` are GUARDED_BY `mutex`; `changed` is notified after
// every frame. Wiring (deskSide, interfaces, startError, record) is set before the Desk starts;
// deskSide is cleared only on the thread that sends.

#include "core/mutex.h"
#include "desk/frame_transport.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>

class LoopTransport : public FrameTransport {
 public:
  static constexpr std::string_view kInterface = "loop0";

  explicit LoopTransport(FrameTransport* through = nullptr) : through_(through) {}

  // The address the transport reports for the host on every interface, unless `interfaces`
  // lists the host's interfaces (then only those have one).
  Mac hostMAC{0x02, 0x56, 0x4C, 0x00, 0x00, 0x01};
  std::map<std::string, Mac, std::less<>> interfaces;
  std::optional<BPFError> startError;  // what start() returns, when set

  std::function<void(std::span<const uint8_t> bytes, const std::string& iface)> deskSide;

  struct Sent {
    DigiFrame frame;
    std::string iface;
  };
  bool record = false;
  Mutex mutex;
  std::condition_variable_any changed;  // waited on with a MutexLock of `mutex`
  std::deque<Sent> sent GUARDED_BY(mutex);
  uint64_t frames GUARDED_BY(mutex) = 0;  // every frame sent
  uint64_t dataFrames GUARDED_BY(mutex) = 0;  // data frames (0x00) among them
  uint32_t lastDataCounter GUARDED_BY(mutex) = 0;  // send counter of the newest data frame
  uint64_t malformed GUARDED_BY(mutex) = 0;

  // Hands a pretend unit's frame to the host side (onFrame), through the codec.
  void deliver(const DigiFrame& frame, std::string_view iface = kInterface);

  uint64_t dataFrameCount();
  // Waits until more than `seen` data frames were sent, and gives their number.
  uint64_t waitDataPast(uint64_t seen);

  void send(std::span<const uint8_t> bytes, const std::string& iface) override;
  std::optional<Mac> mac(const std::string& iface) override;
  std::expected<void, BPFError> start() override;

 private:
  FrameTransport* const through_;
};
