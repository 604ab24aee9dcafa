#include "core/post_slot.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace {

struct Order {
  std::mutex mutex;
  std::vector<int> seen;
  void add(int n) {
    std::lock_guard lock(mutex);
    seen.push_back(n);
  }
};

// While one job runs (its record already given back), the next post takes the room and the
// one after that finds it taken: it is allocated instead, and every job still runs, in order.
TEST(PostSlot, TakenRoomOrALargeJobFallsBackToTheHeapAndNothingIsLost) {
  auto slot = PostSlot::create();
  Order order;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  {
    SerialQueue queue("post-slot-test");
    slot->post(queue, [&, released] {
      started.set_value();
      released.wait();
      order.add(1);
    });
    started.get_future().wait();
    EXPECT_EQ(slot->spills(), 0u);
    slot->post(queue, [&] { order.add(2); });
    slot->post(queue, [&] { order.add(3); });
    EXPECT_EQ(slot->spills(), 1u);
    std::array<char, PostSlot::kRoom + 1> large{};
    large[0] = 4;
    slot->post(queue, [&, large] { order.add(large[0]); });
    EXPECT_EQ(slot->spills(), 2u);
    release.set_value();
    queue.sync([] {});
  }
  EXPECT_EQ(order.seen, (std::vector<int>{1, 2, 3, 4}));
  // The room is free again: the next post takes it.
  SerialQueue queue("post-slot-test");
  slot->post(queue, [&] { order.add(5); });
  queue.sync([] {});
  EXPECT_EQ(slot->spills(), 2u);
}

// A queue that ends with jobs still waiting destroys them unrun; each gives its record back to
// a slot that it keeps alive, even when the slot's owner has let go of it.
TEST(PostSlot, JobsLeftInAnEndingQueueGiveTheirRoomBack) {
  std::weak_ptr<PostSlot> watch;
  std::atomic<bool> ran{false};
  {
    SerialQueue queue("post-slot-test");
    std::promise<void> release;
    auto released = release.get_future().share();
    queue.post([released] { released.wait(); });
    {
      auto slot = PostSlot::create();
      watch = slot;
      slot->post(queue, [&ran] { ran = true; });
      slot->post(queue, [&ran] { ran = true; });  // spills
    }
    EXPECT_FALSE(watch.expired()) << "a waiting job keeps its slot";
    release.set_value();
  }
  EXPECT_TRUE(watch.expired()) << "every job, run or not, gave its room back and let go of the slot";
}

}  // namespace
