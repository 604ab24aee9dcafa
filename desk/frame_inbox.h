#pragma once
// Frames on their way from the packet readers to the desk queue. A reader copies the frame
// into a slot that keeps its room from frame to frame; only the frame that finds the inbox
// empty posts a job (through a PostSlot), and that job takes everything that has arrived by
// the time it runs, in order of arrival. Once the slots have reached the size of the largest
// burst, handing a frame over allocates nothing.
//
// Threads: add() from any reader thread; take() on the desk queue, by the job add() asked for.
// Nothing is dropped: a burst larger than any before gets more slots.

#include "core/mutex.h"
#include "core/post_slot.h"
#include "desk/digi_frame.h"

#include <string>
#include <vector>

class FrameInbox {
 public:
  struct Arrival {
    DigiFrame frame;
    std::string iface;  // an interface name fits the string's own room: no allocation
  };
  // What the desk queue took: arrivals [0, count) are new; the rest is room for later.
  struct Batch {
    std::vector<Arrival> arrivals;
    size_t count = 0;
  };

  // True when the caller must post the job that takes the frames (through slot()).
  bool add(const DigiFrameView& frame, const std::string& iface) {
    MutexLock lock(mutex_);
    if (pending_.count == pending_.arrivals.size()) pending_.arrivals.emplace_back();
    Arrival& a = pending_.arrivals[pending_.count++];
    static_cast<FrameHeader&>(a.frame) = frame;
    a.frame.body.assign(frame.body.begin(), frame.body.end());
    a.iface = iface;
    return pending_.count == 1;
  }

  // Swaps what has arrived into `into`, whose arrivals were handled; both keep their room.
  void take(Batch& into) {
    into.count = 0;
    MutexLock lock(mutex_);
    std::swap(into, pending_);
  }

  PostSlot& slot() { return *slot_; }

 private:
  Mutex mutex_;
  Batch pending_ GUARDED_BY(mutex_);
  std::shared_ptr<PostSlot> slot_ = PostSlot::create();
};
