#pragma once
// The self-test's pretend desk unit on a LoopTransport: a PretendUnit (firmware "1.37") whose
// frames go through the loop to the host, plus what the self-test looks at: the messages it
// accepted, the host's acknowledgements of its frames, the re-sends it saw, and a way to lose
// the next data frame on purpose.
//
// Threads: every member is used on the desk queue, where the host's frames arrive through the
// loop's deskSide. Frames it sends go through the loop's deliver(), which only posts them there.
// The loop must outlive it.

#include "desk/digi_frame.h"
#include "selftest/loop_transport.h"
#include "selftest/pretend_unit.h"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

class SelfTestDesk {
 public:
  SelfTestDesk(const Mac& mac, std::string name, LoopTransport& wire);
  SelfTestDesk(const SelfTestDesk&) = delete;
  SelfTestDesk& operator=(const SelfTestDesk&) = delete;

  PretendUnit unit;
  std::vector<DigiMsg> received;   // messages the unit accepted (viewing bodies_)
  std::vector<uint32_t> hostAcks;  // counters of its data frames the host acknowledged
  bool dropNext = false;           // ignore the next data frame, as if it were lost
  int retriesSeen = 0;             // data frames received with a non-zero retry field

  void announce() { unit.announce(); }
  // One frame from the host; frames for other units are ignored.
  void fromHost(std::span<const uint8_t> bytes);
  // Queues `message` (counted as one message) for the host.
  void sendToHost(std::vector<uint8_t> message) { unit.send(std::move(message)); }

 private:
  std::deque<std::vector<uint8_t>> bodies_;  // the messages `received` views; never moved
};
