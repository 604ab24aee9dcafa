#pragma once
// The command executor among real parts: the real Desk (on a private queue, over pretend desk
// units that acknowledge every frame), the real HUI ports and Bridge, the real scripting
// client, and a pretend Pro Tools behind both the HUI ports and the scripting server
// (pro_tools_peer.h). The bridge's clock and the executor's are one hand-stepped clock.

#include "commands/commands.h"
#include "hui/hui_port.h"
#include "tests/support/bridge_rig.h"
#include "tests/support/pro_tools_peer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace cmdtest {

using nlohmann::json;
using namespace std::chrono_literals;

// Waits are a fiftieth of the program's: the peer answers before the sender goes on.
inline constexpr double kTimeScale = 0.02;

// A session of `count` tracks "T01", "T02", ...
inline json numberedSession(int count) {
  json tracks = json::array();
  for (int k = 1; k <= count; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "T%02d", k);
    tracks.push_back({{"name", name}});
  }
  return {{"tracks", tracks}};
}

inline json tracksNamed(const std::vector<std::string>& names) {
  json tracks = json::array();
  for (const auto& n : names) tracks.push_back({{"name", n}});
  return {{"tracks", tracks}};
}

struct RigOptions {
  std::vector<std::string> units = {"MAINUNIT", "FADER8", "FADER8", "FADER8"};
  Config config;
  int ports = 4;
  double timeScale = kTimeScale;
  // The executor's snapshots folder; tests that save must give their own.
  std::filesystem::path snapshots;
};

class CommandsRig {
 public:
  explicit CommandsRig(json session, RigOptions options = {}) : peer(std::move(session)), ptsl(peer.endpoint()) {
    bank = std::make_unique<HUIBank>(std::move(HUIBank::create(peer, options.ports).value()));
    auto nowFn = [this] { return Bridge::Time(Bridge::Time::duration(nowTicks.load())); };
    Desk::Options desk_options;
    desk_options.queue = &queue;
    desk_options.isOurs = [](const Mac& m) { return m == rig::kHost; };
    desk_options.nowFn = nowFn;
    desk = Desk::create(units.wire, options.config, std::move(desk_options));
    Bridge::Options bridge_options;
    bridge_options.nowFn = nowFn;
    bridge = Bridge::create(*desk, *bank, options.config, std::move(bridge_options));
    for (size_t k = 0; k < options.units.size(); ++k) online(int(k), options.units[k]);
    Commands::Options commands_options;
    commands_options.nowFn = nowFn;
    commands_options.timeScale = options.timeScale;
    commands_options.snapshots = options.snapshots;
    commands = std::make_unique<Commands>(*desk, *bridge, ptsl, pool.get_executor(), commands_options);
    bridge->onButton = [this](const std::string& label) { commands->noteButton(label); };
    peer.paint();
    settle();
  }
  ~CommandsRig() {
    pool.join();
    queue.sync([this] {
      bridge.reset();
      units.wire.deskSide = nullptr;
    });
  }

  // Runs a coroutine on the worker pool and waits for its result (at most a minute).
  template <typename T>
  T await(boost::asio::awaitable<T> task) {
    auto done = boost::asio::co_spawn(pool, std::move(task), boost::asio::use_future);
    if (done.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not finish";
      std::abort();
    }
    return done.get();
  }
  json call(const std::string& tool, json args = json::object()) {
    json result = await(commands->run(tool, std::move(args)));
    settle();
    return result;
  }

  // Brings desk unit k online: it announces out of session, is woken, announces in session.
  // Units announce firmware "4.1".
  void online(int k, const std::string& name) {
    queue.sync([&] { units.powerOn(k, name, "4.1"); });
    settle();
  }
  // Desk unit k sends one data frame with `body`.
  void fromUnit(int k, const char* body) {
    queue.sync([&] { units.send(k, fromHex(body).value()); });
    settle();
  }

  // Waits until every job posted to the desk queue has run (and what they sent is acknowledged,
  // and the bridge's delayed fader halves are done).
  void settle() {
    EXPECT_TRUE(eventually([this] { return rig::sessionQuiet(queue, *desk, units); }, 10s,
                           "the desk queue idle and every frame acknowledged"));
  }
  // Waits until `done` holds on the desk queue (at most 10 s); for the bridge's delayed jobs.
  template <typename F>
  bool waitUntil(F done) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (queue.sync(done)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  template <typename F>
  auto onQueue(F&& f) {
    return queue.sync(std::forward<F>(f));
  }
  StripView strip(int slot) {
    return onQueue([&] { return bridge->strip(slot); });
  }

  void advance(std::chrono::milliseconds d) { nowTicks += Bridge::Time::duration(d).count(); }
  void setNow(Bridge::Time t) { nowTicks = t.time_since_epoch().count(); }

  ProToolsPeer peer;
  SerialQueue queue{"desk-test"};
  rig::DeskUnits units;
  std::unique_ptr<HUIBank> bank;
  std::shared_ptr<Desk> desk;
  std::shared_ptr<Bridge> bridge;
  PTSL ptsl;
  std::atomic<Bridge::Time::rep> nowTicks{std::chrono::steady_clock::now().time_since_epoch().count()};
  boost::asio::thread_pool pool{2};
  std::unique_ptr<Commands> commands;
};

}  // namespace cmdtest
