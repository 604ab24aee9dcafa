#pragma once
// One pretend desk unit: the protocol a unit speaks on the wire, from the unit's side, as one
// state machine with no threads and no timers. Every pretend desk is built on it: the
// self-test's units (SelfTestDesk), the fake-desk program with its faults (FaultyDesk) and the
// in-process benches' unit (tests/support/pretend_desk.h).
//
// What it does with frames from the host (receive()):
//   wake (0xE2)  acknowledged (0xA0); the unit is then in session with the sender and announces
//                itself at once, 0xE1 naming it. Ignored while it claims another computer
//                (take()).
//   data (0x00)  acknowledged with the host's own counter, always (a lost acknowledgement makes
//                the host re-send; the copy is acknowledged again). Host counters count
//                messages: a frame whose counter lies before the next one expected is a copy of
//                one already taken and is not delivered again. Each message is delivered once,
//                in order (onMessage), and motor moves set `fader`.
//   ack (0xA0)   releases our data frame in flight when it names its counter; the next one goes.
//   anything else, and frames for other stations, are ignored.
// What it sends (onSend): its announcement (0xE0 broadcast, or 0xE1 naming its host), the
// acknowledgements above (carrying its own send counter), and its queued messages in data
// frames under stop-and-wait: at most 48 messages and 314 body bytes a frame, one frame in
// flight, sent only in session; tick() re-sends it every kResend with retry + 1, and gives it
// up after kMaxRetries re-sends.
//
// Bad input: receive() takes any decoded frame; send() refuses a message that can never fit a
// frame. Time is the caller's: `nowFn` is read when a frame goes in flight and tick() is
// given the time.
//
// Threads: none of its own; one thread (or queue) at a time calls everything, and the
// callbacks run inside those calls. Copyable only before wiring (the callbacks capture their
// owner).

#include "desk/digi_frame.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class PretendUnit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kResend = std::chrono::milliseconds(100);
  static constexpr int kMaxRetries = 5;
  static constexpr size_t kMaxMessages = 48;
  static constexpr size_t kMaxBody = 314;

  PretendUnit(const Mac& mac, std::string name, std::string version);

  // Set once, at wiring; called inside the calls below.
  std::function<void(const DigiFrame&)> onSend;                      // every frame it sends
  std::function<void(const DigiMsg&, uint32_t counter)> onMessage;   // each host message, once
  std::function<void(const Mac& host)> onSession;                    // a wake from a new host
  std::function<void(uint32_t counter)> onAcked;                     // our frame in flight acked
  std::function<void(uint32_t counter)> onGaveUp;                    // ... or given up
  std::function<Clock::time_point()> nowFn = [] { return Clock::now(); };

  Mac mac;
  std::string name;     // "MAINUNIT" or "FADERPAK"
  std::string version;  // firmware version text
  std::optional<Mac> host;         // in session with
  std::optional<Mac> foreignHost;  // claims a session with another computer (take())
  uint32_t sendCounter = 0;        // counter of its next data frame's first message
  uint64_t delivered = 0, resent = 0, copies = 0, gaveUp = 0;
  // The newest motor position per strip, -1 until the host moves it.
  std::array<int, 32> fader;

  // Its announcement as it stands: in session with `foreignHost`, else `host`, else idle.
  Announce announcement() const;
  DigiFrame announcementFrame() const { return announcement().encode(mac, sendCounter); }
  void announce();

  // One frame from the host; false when it is for another station.
  bool receive(const DigiFrameView& frame);

  // Queues one message (its bytes count as one message in numCommands) and sends what it can.
  // False, and nothing queued, for a message longer than a frame's body.
  bool send(std::vector<uint8_t> message);
  // Queues all of `messages`, then sends: they travel together when they fit one frame and
  // nothing is in flight (a unit's one burst of input). False, and nothing queued, when one of
  // them is longer than a frame's body.
  bool sendTogether(std::vector<std::vector<uint8_t>> messages);
  size_t queued() const { return queue_.size(); }
  bool inFlight() const { return inFlight_.has_value(); }

  // Re-sends or gives up the frame in flight when its time has come; sends what waits.
  void tick(Clock::time_point now);

  // Out of session: announces 0xE0; what is in flight is forgotten, the queue is kept.
  void leave();
  // A power cycle: out of session, counters from 0, queue and motor positions gone; announces.
  void restart();
  // Claims a session with `other`: announces 0xE1 naming it and ignores wakes until leave().
  void take(const Mac& other);

 private:
  void acknowledge(const DigiFrameView& frame);
  void pump();
  void transmit(const DigiFrame& frame) {
    if (onSend) onSend(frame);
  }

  std::deque<std::vector<uint8_t>> queue_;
  std::optional<DigiFrame> inFlight_;
  Clock::time_point inFlightSent_{};
  std::optional<uint32_t> nextHostCounter_;
  std::array<int, 32> faderCoarse_{};
};

// A message as it travels: status byte first, whatever running status its body used.
std::vector<uint8_t> messageBytes(const DigiMsg& m);
