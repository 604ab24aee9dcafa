// The hand-off of HUI events to the desk queue: one entry per target and port, the newest
// value in the place of the first arrival, and nothing lost that the desk would show.

#include "bridge/hui_inbox.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Entry = HUIInbox::Entry;

struct Case {
  const char* name;
  std::vector<Entry> arrivals;  // each added on its own
  std::vector<Entry> taken;
};

const Case kCases[] = {
    {"a second meter for the same side replaces the first",
     {{0, HUIIn::meter(3, false, 5)}, {0, HUIIn::meter(3, false, 9)}},
     {{0, HUIIn::meter(3, false, 9)}}},
    {"left and right are two targets",
     {{0, HUIIn::meter(3, false, 5)}, {0, HUIIn::meter(3, true, 9)}},
     {{0, HUIIn::meter(3, false, 5)}, {0, HUIIn::meter(3, true, 9)}}},
    {"the same strip on two ports is two targets",
     {{0, HUIIn::fader(2, 100)}, {1, HUIIn::fader(2, 200)}},
     {{0, HUIIn::fader(2, 100)}, {1, HUIIn::fader(2, 200)}}},
    {"a replaced target keeps its place before later targets",
     {{0, HUIIn::fader(0, 10)}, {0, HUIIn::led(1, 2, true)}, {0, HUIIn::fader(0, 20)}},
     {{0, HUIIn::fader(0, 20)}, {0, HUIIn::led(1, 2, true)}}},
    {"a light switched on and off ends off",
     {{0, HUIIn::led(0x0e, 3, true)}, {0, HUIIn::led(0x0e, 3, false)}, {0, HUIIn::led(0x0e, 4, true)}},
     {{0, HUIIn::led(0x0e, 3, false)}, {0, HUIIn::led(0x0e, 4, true)}}},
    {"names, display zones and rings are kept per target",
     {{0, HUIIn::scribble(1, "Kick")},
      {0, HUIIn::mainDisplay(2, "0123456789")},
      {0, HUIIn::scribble(1, "Snr ")},
      {0, HUIIn::ring(4, 0x21)},
      {0, HUIIn::ring(4, 0x25)}},
     {{0, HUIIn::scribble(1, "Snr ")}, {0, HUIIn::mainDisplay(2, "0123456789")}, {0, HUIIn::ring(4, 0x25)}}},
    {"counter digits merge, newer digits winning",
     {{0, HUIIn::timecode({{0, 1}, {1, 2}})}, {0, HUIIn::timecode({{1, 7}, {2, 3}})}},
     {{0, HUIIn::timecode({{0, 1}, {1, 7}, {2, 3}})}}},
    {"a port outside the inbox is dropped",
     {{4, HUIIn::fader(0, 10)}, {-1, HUIIn::fader(0, 10)}, {3, HUIIn::fader(0, 10)}},
     {{3, HUIIn::fader(0, 10)}}},
};

TEST(HUIInbox, OneEntryPerTargetNewestWins) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HUIInbox inbox(4);
    for (const auto& [port, event] : c.arrivals) inbox.add(port, std::span(&event, 1));
    std::vector<Entry> taken;
    inbox.take(taken);
    EXPECT_EQ(taken, c.taken);
  }
}

TEST(HUIInbox, PostsOnceUntilTakenAndStartsAfreshAfter) {
  HUIInbox inbox(4);
  const HUIIn first[] = {HUIIn::meter(0, false, 3), HUIIn::meter(1, false, 3)};
  EXPECT_TRUE(inbox.add(0, first));
  EXPECT_FALSE(inbox.add(1, first));
  EXPECT_FALSE(inbox.add(0, std::span<const HUIIn>()));
  std::vector<Entry> taken;
  inbox.take(taken);
  EXPECT_EQ(taken.size(), 4u);
  EXPECT_EQ(inbox.merged(), 0u);
  // Nothing arrived: nothing to post for, and an empty take.
  EXPECT_FALSE(inbox.add(2, std::span<const HUIIn>()));
  inbox.take(taken);
  EXPECT_TRUE(taken.empty());
  // A target taken before is new again: it does not write into the taken buffer.
  const HUIIn again[] = {HUIIn::meter(0, false, 12)};
  EXPECT_TRUE(inbox.add(0, again));
  std::vector<Entry> next;
  inbox.take(next);
  EXPECT_EQ(next, (std::vector<Entry>{{0, HUIIn::meter(0, false, 12)}}));
}

TEST(HUIInbox, AStreamThatIsNeverTakenStaysWithinItsTargets) {
  // A host streaming meters, lights and faders on four ports while the desk queue is stuck:
  // the inbox holds one entry per distinct target, however long the stream, and each holds
  // the last value sent to it.
  HUIInbox inbox(4);
  std::mt19937 random(7);
  std::set<std::pair<int, std::string>> targets;
  std::map<std::pair<int, std::string>, HUIIn> last;
  for (int n = 0; n < 200000; ++n) {
    const int port = int(random() % 4);
    const int strip = int(random() % 8);
    const int value = int(random() % 16);
    HUIIn e = n % 3 == 0   ? HUIIn::meter(strip, n % 2 == 0, value)
              : n % 3 == 1 ? HUIIn::led(strip, value, n % 2 == 0)
                           : HUIIn::fader(strip, value * 64);
    auto key = describe(e);
    key = key.substr(0, key.rfind(','));  // the target: all but the value
    targets.insert({port, key});
    last.insert_or_assign({port, key}, e);
    inbox.add(port, std::span(&e, 1));
  }
  std::vector<Entry> taken;
  inbox.take(taken);
  EXPECT_EQ(taken.size(), targets.size());
  EXPECT_EQ(inbox.merged(), 200000u - targets.size());
  for (const auto& [port, e] : taken) {
    auto key = describe(e);
    key = key.substr(0, key.rfind(','));
    EXPECT_EQ(e, last.at({port, key})) << describe(e);
  }
}

}  // namespace
