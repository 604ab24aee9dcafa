#pragma once
// What the assistant link needs from the command executor: running one tool call, building the
// status report, the last desk button press, and the snapshot names. `Commands` implements it;
// tests of the link use a fake.
//
// Threads: run() and status() are coroutines started on the worker pool; they never block a
// thread and never fail (every failure is a result {"ok": false, "error": text}). Calls that
// change the studio run one at a time in the order their run() started: a caller that starts
// calls one after another on one strand (the link does) gets them run in that order.
// lastButton() and snapshotNames() may be called from any thread.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct ButtonPress {
  std::string label;
  std::chrono::steady_clock::time_point when;
};

class Executor {
 public:
  virtual ~Executor() = default;

  virtual boost::asio::awaitable<nlohmann::json> run(std::string tool, nlohmann::json args) = 0;
  virtual boost::asio::awaitable<nlohmann::json> status() = 0;
  virtual std::optional<ButtonPress> lastButton() const = 0;
  // Names of all readable snapshots, most recently saved first.
  virtual std::vector<std::string> snapshotNames() const = 0;
};
