#pragma once
// The messages waiting for one desk unit, oldest first, in bounded room. What the desk shows
// per target (a button's LED, a V-pot ring, a meter, the counter, a scribble display) needs
// only its newest message, so each target holds at most one: a message for a target that
// already has one waiting replaces it where it stands, and leaves in that one's turn with the
// newest value. A target updated faster than the desk takes messages is never starved, and a
// stream of meters costs one slot per meter however long it runs. Targets are independent on
// the desk, so the order that matters, the order per target, is kept; a newer value may so
// leave ahead of messages queued after the one it replaced.
//
// Messages of no known target wait in order, at most kMaxOthers of them; one more is dropped
// and counted in dropped(). The newest is dropped rather than the oldest, so what leaves is the
// stream as it was asked for up to the point where room ran out, never one with holes.
//
// Targets (the layouts of desk/digi_enc.h, plus the LED note the bridge sends):
//   keepalive  00
//   LED        90, button, zone (low six bits) with 0x40 for on: button and zone
//   ring       F0 13 fam 00 address (low six bits; bit 6 is LED 1) ...: family and address
//   meter      F0 13 fam 10 strip | right << 5 ...: family and that byte
//   counter    F0 13 fam 30 address ...: family and address
//   scribble   F0 13 fam 40 address ...: family and address
// A system-exclusive message has a target only when it is F0 13, family 0 or 1, one of these
// kinds, an address below 0x80 and at least one byte more, and ends with F7. Anything else,
// a fader message included (the outbox coalesces those in its own table), has none.
//
// Storage: a ring of slots that doubles when full, so it holds at most one slot per target
// plus kMaxOthers; a slot keeps its bytes' room when taken, so a steady stream allocates
// nothing once the ring has grown. push, front and pop take constant time.
//
// Threads: none of its own; used on the queue of the unit that holds it (Desk::q).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class DeskQueue {
 public:
  static constexpr size_t kMaxOthers = 256;

  // Queues a copy of `message`, or replaces the waiting message for its target. False when it
  // was dropped: it has no target and kMaxOthers such messages wait.
  bool push(std::span<const uint8_t> message);
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  // The oldest waiting message. Only when not empty; valid until the next push, pop or clear.
  const std::vector<uint8_t>& front() const { return slots_[head_].bytes; }
  // Removes the oldest waiting message. Only when not empty.
  void pop();
  // Forgets every waiting message; dropped() keeps its count.
  void clear();
  // Messages dropped for want of room since the queue was made.
  uint64_t dropped() const { return dropped_; }

 private:
  struct Slot {
    std::vector<uint8_t> bytes;
    int target = -1;  // -1: none
  };
  void grow();
  Slot& slotAt(size_t offset) { return slots_[(head_ + offset) % slots_.size()]; }

  std::vector<Slot> slots_;  // a ring: count_ slots from head_ wait, oldest first
  size_t head_ = 0;
  size_t count_ = 0;
  size_t others_ = 0;          // waiting messages without a target
  std::vector<int> slotOf_;    // target → index in slots_, -1 when none waits; sized on first use
  uint64_t dropped_ = 0;
};
