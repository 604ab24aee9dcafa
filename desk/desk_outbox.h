#pragma once
// What the host sends to the desk units, once a session is up: each unit's messages wait in
// its queue (desk/desk_queue.h: the newest message per LED, ring, meter and display, and a
// bounded number of others, the rest dropped and counted) and its newest fader targets in a
// table (the newest target per strip wins), and leave packed into data frames, stop-and-wait:
// one frame in flight per unit until the unit acknowledges it. An unacknowledged frame is
// re-sent every 100 ms with its counters kept and its retry count raised; after five re-sends
// the outbox gives up and says so (the session then takes the unit offline). While a burst is
// open (beginBurst) nothing leaves; when the last one ends every unit sent to is flushed once,
// so the burst shares a frame.
//
// A frame carries the waiting fader targets first (lowest strip first), then queued messages
// oldest first, at most kMaxMessages messages and kMaxBody body bytes. The keepalive message
// (a lone 0x00) only travels as a frame of its own: behind another message it would be read as
// running-status data.
//
// State: the per-unit part lives in the unit's private fields (queue_, faderPending_,
// inFlight_, inFlightSent_, spareBody_, and the shared sendCounter_, which a wake also takes a
// number from); only the outbox writes them, except sendCounter_. Others read them through
// DeskUnit's accessors (busy(), queued(), dropped(), inFlightCounter()). The outbox itself
// holds the burst and a reused write buffer, so sending allocates nothing once the buffers
// have grown.
//
// The outbox does not decide who may be sent to: the session (Desk) drops messages for units
// that are not online and in listen-only mode before they get here. flush() sends nothing to a
// unit that is not online.
//
// Threads: none of its own. Every call on the desk's queue (or a test's thread driving the
// Desk), like the units it reads and writes. `transport` and `nowFn` outlive it.

#include "desk/desk_unit.h"
#include "desk/frame_transport.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class DeskOutbox {
 public:
  using Time = DeskUnit::Time;
  using NowFn = std::function<Time()>;

  static constexpr size_t kMaxMessages = 48;
  static constexpr size_t kMaxBody = 314;

  DeskOutbox(FrameTransport& transport, NowFn nowFn);
  DeskOutbox(const DeskOutbox&) = delete;
  DeskOutbox& operator=(const DeskOutbox&) = delete;

  // Adds encoded messages (DigiEnc) to the unit's queue, sending nothing. A sysex whose kind
  // byte is 0x70 or above is dropped; a message longer than kMaxBody is dropped with a
  // warning; a fader message becomes its strip's newest target; a message the full queue has
  // no room for is counted in the queue's dropped(), with a warning at the 1st, 2nd, 4th, ...
  void add(DeskUnit& unit, const std::vector<std::vector<uint8_t>>& messages);
  // A motor target for `strip` (masked to 0-31), `position` clamped to 0-1023.
  void addFader(DeskUnit& unit, int strip, int position);
  // The session's keepalive, queued as it is.
  void addKeepalive(DeskUnit& unit);

  // Something was added for the unit: flushes it now and returns true, or, while a burst is
  // open, notes the unit for the burst's end and returns false.
  bool queued(DeskUnit& unit);
  void beginBurst();
  // Closes one burst; when it was the last one, flushes each unit noted during it. True when
  // that flushed any unit.
  bool endBurst();

  // Sends the unit's next frame when it is online, nothing is in flight and anything waits.
  void flush(DeskUnit& unit);
  // An acknowledgement from the unit: true when it was for the frame in flight, which is then
  // done (its body's room kept for the next), and the next frame has been sent.
  bool acknowledged(DeskUnit& unit, uint32_t ackCounter);
  // Re-sends the frame in flight once it has waited 100 ms. False when it has been re-sent
  // five times already: the frame is dropped and the unit counts as no longer answering.
  bool resendDue(DeskUnit& unit, Time now);
  // Forgets everything waiting and in flight (the unit's session starts or ends).
  static void clear(DeskUnit& unit);
  // Anything waiting or in flight.
  static bool busy(const DeskUnit& unit);
  // When the tick next has work here: the frame in flight's re-send time (its acknowledgement
  // sends what waits behind it, not the tick), `now` when messages wait with nothing in flight,
  // Time::max() when idle.
  static Time due(const DeskUnit& unit, Time now);

 private:
  void send(const DeskUnit& unit, const DigiFrame& frame);

  FrameTransport& transport_;
  const NowFn nowFn_;
  int bursts_ = 0;                     // bursts open
  std::vector<DeskUnit*> burstUnits_;  // sent to while a burst is open, flushed when it ends
  std::vector<DeskUnit*> flushing_;    // burstUnits_ of the burst that just ended
  std::vector<uint8_t> wire_;          // the frame being written; reused
};
