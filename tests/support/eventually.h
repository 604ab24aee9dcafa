#pragma once
// Waiting in tests for something another thread makes true, with a deadline: a test that would
// otherwise hang fails with what it was waiting for.
//
//   ASSERT_TRUE(eventually([&] { return peer.received() >= 4; }, 2s, "four messages at the peer"));
//
// The predicate runs on the caller's thread every few milliseconds; it must do its own locking.
// On a machine under load a deadline is a bound on a fault, not a measure of speed: choose it
// generously (seconds), and measure speed in bench/.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

template <class Pred>
::testing::AssertionResult eventually(Pred&& pred, std::chrono::milliseconds deadline,
                                      std::string_view what = "the condition") {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (pred()) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= until)
      return ::testing::AssertionFailure() << "still waiting for " << what << " after " << deadline.count() << " ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
