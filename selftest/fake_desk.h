#pragma once
// A pretend desk unit on a LoopTransport: it announces itself, answers the host's wake-up,
// acknowledges the host's data frames (or drops one on purpose), records what the host sends
// it, and sends data frames of its own. It behaves as a unit does on the wire, so the real
// session manager and bridge can be run against it.
//
// Threads: every member is used on the desk queue, where the host's frames arrive through the
// loop's deskSide. Frames it sends go through the loop's onFrame, which only posts them there.
// The loop must outlive it.

#include "desk/digi_frame.h"
#include "selftest/loop_transport.h"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

class FakeDesk {
 public:
  FakeDesk(const Mac& mac, std::string name, LoopTransport& wire);
  FakeDesk(const FakeDesk&) = delete;
  FakeDesk& operator=(const FakeDesk&) = delete;

  const Mac mac;
  const std::string name;  // "MAINUNIT" or "FADERPAK"
  LoopTransport& wire;
  uint32_t counter = 0;              // send counter of its next data frame
  Mac host{};                        // in session with; all zero when idle
  std::vector<DigiMsg> received;     // messages of every data frame it accepted (viewing bodies_)
  int acked = 0;                     // data frames it acknowledged
  int wakes = 0;                     // wake frames received
  std::vector<uint32_t> hostAcks;    // ack counters of the host's acknowledgements
  bool dropNext = false;             // ignore the next data frame, as if it were lost
  int retriesSeen = 0;               // data frames received with a non-zero retry field

  // Its announcement: 0xE0 while idle, 0xE1 naming `host` while in session.
  DigiFrame announcement() const;
  // Sends announcement() to the host.
  void announce();
  // One frame from the host; frames for other units are ignored.
  void fromHost(std::span<const uint8_t> bytes);
  // Sends `bytes`, holding `n` messages, in one data frame, and counts them in `counter`.
  void sendToHost(const std::vector<uint8_t>& bytes, int n);

 private:
  void acknowledge(const DigiFrame& frame);
  // Passes the frame through the real codec, as the wire would, then to the host.
  void deliver(const DigiFrame& frame);

  std::deque<std::vector<uint8_t>> bodies_;  // the accepted bodies `received` views; never moved
};
