// What the menu, the status socket and the page read from AppCore comes from what the parts
// pushed: main answers while the desk queue and the network MIDI thread are held, and a
// participant that connects reaches the menu without anyone asking.

#include "app/app_core.h"

#include "core/config.h"
#include "core/paths.h"
#include "tests/support/eventually.h"
#include "tests/support/own_port.h"
#include "tests/support/rtp_midi_peer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

using namespace std::chrono_literals;

namespace {

// The owner's main thread, played by the test: jobs posted from any thread run when the test
// drains them.
class MainThread {
 public:
  AppCore::Post post() {
    return [this](std::function<void()> job) {
      std::lock_guard lock(lock_);
      jobs_.push_back(std::move(job));
    };
  }
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(lock_);
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

 private:
  std::mutex lock_;
  std::deque<std::function<void()>> jobs_;
};

class AppCoreStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    Paths::setSupport(folder.path());
    Config config;
    config.interface = "vantlow-none0";  // no desk: its queue runs all the same
    config.ptslEnabled = false;
    config.cloudURL = "wss://assistant.vantlow.invalid/link";
    config.web.enabled = false;
    config.networkMidi.enabled = true;
    config.networkMidi.firstPort = ownPort(0);
    core = std::make_shared<AppCore>(main.post(), config);
    core->statusSocket = folder.path() / "status.sock";
    core->onChange = [this] { ++changes; };
    core->start();
  }
  void TearDown() override {
    if (core) core->stop();
    main.drain();
  }
  bool soon(const std::function<bool()>& pred, std::string_view what) {
    return eventually(
        [&] {
          main.drain();
          return pred();
        },
        10s, what);
  }

  TempFolder folder;
  MainThread main;
  std::shared_ptr<AppCore> core;
  int changes = 0;
};

TEST_F(AppCoreStatus, MainAnswersWhileTheDeskAndNetworkThreadsAreHeld) {
  ASSERT_TRUE(soon([&] { return core->status().networkSessions.size() == 4; }, "the sessions' first status"));

  // Each thread is held until main has answered, or for 3 s at most.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding = 0;
  auto hold = [released, &holding] {
    ++holding;
    released.wait_for(3s);
  };
  core->heartbeat(hold, hold);
  ASSERT_TRUE(eventually([&] { return holding == 2; }, 5s, "both threads held"));

  const MenuState menu = core->status();
  const auto report = core->statusReport();
  release.set_value();
  ASSERT_EQ(menu.networkSessions.size(), 4u) << "the menu shows the sessions as last pushed";
  EXPECT_EQ(menu.networkSessions[0], "Vantlow 1 — waiting for Pro Tools' computer");
  ASSERT_TRUE(report.contains("network_midi"));
  EXPECT_EQ(report["network_midi"].size(), 4u);
}

TEST_F(AppCoreStatus, AConnectionReachesTheMenuUnasked) {
  if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  std::string error;
  auto peer = RtpMidiPeer::start(error);
  ASSERT_TRUE(peer) << error;
  ASSERT_TRUE(peer->createSession("pt", "Studio Mac"));
  ASSERT_TRUE(soon([&] { return core->status().networkSessions.size() == 4; }, "the sessions' first status"));
  const int before = changes;
  ASSERT_TRUE(peer->invite("pt", "127.0.0.1", ownPort(0)));
  ASSERT_TRUE(peer->waitConnected("pt"));
  ASSERT_TRUE(
      soon([&] { return core->status().networkSessions[0].find("connected to Studio Mac") != std::string::npos; },
           "the connection in the menu"));
  EXPECT_GT(changes, before) << "the owner heard of it";
}

}  // namespace
