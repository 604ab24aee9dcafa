#pragma once
// Events from the HUI ports on their way from a MIDI delivery thread (ALSA, JACK's process
// thread, network MIDI) to the desk queue. A burst (one JACK period, one network datagram or
// one sequencer packet carries many events) reaches the inbox in one piece and travels in a
// single job: only the piece that finds the inbox empty posts one (through a PostSlot), and
// that job takes everything that has arrived by the time it runs.
//
// Bounded by what it holds, not by how fast Pro Tools talks: every HUI event sets a state
// (a fader's position, a light, a ring, a meter, a name, a display zone, counter digits), so
// an event for a target that is already waiting replaces the waiting one in its place
// (counter digits merge). A host that streams meters faster than the desk queue drains them
// therefore costs at most one entry per target and port, and the desk sees the newest value
// of each, which is all it would have shown. Targets keep the order of their first arrival;
// two events for different targets never swap.
//
// Thread-safe: add() from any delivery thread, take() on the desk queue. Taking and adding
// in a steady flow allocates nothing once the buffers have grown.

#include "core/mutex.h"
#include "core/post_slot.h"
#include "hui/hui_in.h"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

class HUIInbox {
 public:
  using Entry = std::pair<int, HUIIn>;  // (port, event)

  // `ports`: how many HUI ports add to this inbox (port numbers 0 to ports - 1).
  explicit HUIInbox(int ports);

  // Adds what port `port` decoded. True when the caller must post the job that takes the
  // events (the inbox went from empty to not).
  bool add(int port, std::span<const HUIIn> events);
  // Swaps what has arrived into `into` (emptied first): the two buffers keep their room.
  void take(std::vector<Entry>& into);
  // Events that replaced one already waiting, since the start.
  uint64_t merged() const;

  // Room for the job's record: posting it allocates nothing.
  PostSlot& slot() { return *slot_; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // The target's place in where_, or kNone for a port outside the inbox's range.
  uint32_t target(int port, const HUIIn& event) const;
  void put(int port, const HUIIn& event) REQUIRES(mutex_);

  const int ports_;
  mutable Mutex mutex_;
  std::vector<Entry> events_ GUARDED_BY(mutex_);
  std::vector<uint32_t> where_ GUARDED_BY(mutex_);  // target -> index into events_ + 1, 0 when not waiting
  uint64_t merged_ GUARDED_BY(mutex_) = 0;
  std::shared_ptr<PostSlot> slot_ = PostSlot::create();
};
