#include "app/service_mode.h"

#include "app/app_core.h"
#include "app/menu_model.h"
#include "app/run_mode.h"
#include "app/service_folders.h"
#include "app/stop_signal.h"
#include "app/systemd_notify.h"
#include "core/log.h"
#include "core/paths.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

namespace {

// The status that asks systemd for a restart (EX_TEMPFAIL; the unit restarts on failure).
constexpr int kRestartStatus = 75;

// The installed service's data folder (the unit's StateDirectory=vantlow).
const std::filesystem::path kServiceDataFolder = "/var/lib/vantlow";

// Sends WATCHDOG=1 each time both watched threads have run a heartbeat since the last one,
// and asks them for the next. Main thread; the beats land on the desk and netmidi threads.
class Watchdog {
 public:
  Watchdog(boost::asio::io_context& io, std::shared_ptr<AppCore> core, std::chrono::microseconds period)
      : timer_(io), core_(std::move(core)), every_(period / 4) {}

  void start() {
    beats_->desk = true;
    beats_->net = true;
    tick();
  }

 private:
  struct Beats {
    std::atomic<bool> desk{false}, net{false};
  };

  void tick() {
    if (beats_->desk.exchange(false) && beats_->net.exchange(false)) {
      SystemdNotify::watchdog();
      core_->heartbeat([beats = beats_] { beats->desk = true; }, [beats = beats_] { beats->net = true; });
    }
    timer_.expires_after(every_);
    timer_.async_wait([this](boost::system::error_code ec) {
      if (!ec) tick();
    });
  }

  boost::asio::steady_timer timer_;
  std::shared_ptr<AppCore> core_;
  std::chrono::microseconds every_;
  std::shared_ptr<Beats> beats_ = std::make_shared<Beats>();
};

}  // namespace

void printServiceUsage(std::ostream& out) {
  out << "usage: vantlow-service [--data DIR] [--check-config [FILE]]\n"
         "Runs the Vantlow bridge as a system service (no tray, no Qt); systemd starts it as vantlow.service.\n"
         "--check-config names every unknown key and bad value in FILE (DIR/config.json, else\n"
         "/var/lib/vantlow/config.json) and ends: status 0 when there are none, else 1.\n";
}

int runService(const std::vector<std::string>& args) {
  const auto environment = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  const auto folders =
      ServiceFolders::from({args, environment("STATE_DIRECTORY"), environment("RUNTIME_DIRECTORY"), ::geteuid() == 0});
  if (!folders) {
    std::cerr << "vantlow-service: " << folders.error() << "\n";
    printServiceUsage(std::cerr);
    return 2;
  }
  const auto& folder = folders->data;
  if (std::find(args.begin(), args.end(), "--check-config") != args.end()) {
    const auto file = wordAfter(args, "--check-config");
    return checkConfig(file ? *file : (folder.value_or(kServiceDataFolder) / "config.json").string(), std::cout,
                       std::cerr);
  }
  if (folder) Paths::setSupport(*folder);

  // Before any part starts, so no signal finds the default action (the end, with no goodbye).
  auto stopSignals = StopSignal::install();
  if (!stopSignals) Log::warn(stopSignals.error());

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  auto core = std::make_shared<AppCore>([&io](std::function<void()> job) { boost::asio::post(io, std::move(job)); });
  if (const auto& socket = folders->statusSocket) {
    core->statusSocket = *socket;
    core->statusGroupReads = true;
  }

  std::string reason = "the event loop ended";
  std::optional<boost::asio::posix::stream_descriptor> signalWatch;
  if (stopSignals) {
    signalWatch.emplace(io, *stopSignals);
    signalWatch->async_wait(boost::asio::posix::stream_descriptor::wait_read, [&](boost::system::error_code ec) {
      if (ec) return;
      reason = StopSignal::take().value_or("a stop signal");
      io.stop();
    });
  }

  // A restart asked from the page: the service ends as it does on SIGTERM, with a status that
  // systemd's Restart=on-failure starts it again for (kRestartStatus). Only under systemd
  // (INVOCATION_ID): started by hand, nothing would start it again.
  bool restart = false;
  if (const char* invocation = std::getenv("INVOCATION_ID"); invocation && *invocation)
    core->onRestart = [&] {
      reason = "a restart asked from the web page";
      restart = true;
      io.stop();
    };

  core->start();
  if (!core->bridging()) {
    Log::warn("The service cannot bridge: " + core->problem().value_or("the HUI ports did not start."));
    core->stop();
    Log::info("Vantlow stopped (start-up failed).");
    Log::flush();
    std::_Exit(1);
  }

  std::string summary = statusSummary(core->status());
  Log::info("Service ready: " + summary);
  SystemdNotify::ready(summary);

  std::optional<Watchdog> watchdog;
  if (auto period = SystemdNotify::watchdogPeriod()) {
    watchdog.emplace(io, core, *period);
    watchdog->start();
  }
  boost::asio::steady_timer refresh(io);
  std::function<void()> refreshStatus = [&] {
    if (auto now = statusSummary(core->status()); now != summary) {
      summary = now;
      SystemdNotify::status(summary);
    }
    refresh.expires_after(std::chrono::seconds(2));
    refresh.async_wait([&](boost::system::error_code ec) {
      if (!ec) refreshStatus();
    });
  };
  refreshStatus();

  io.run();
  SystemdNotify::stopping("Stopping (" + reason + ").");
  core->stop();
  Log::info("Vantlow stopped (" + reason + ").");
  Log::flush();
  // As the tray program does: the parts are not taken down one by one; the desk's queue, the
  // MIDI system's threads and the worker pool may still hold work for each other.
  std::_Exit(restart ? kRestartStatus : 0);
}
