#pragma once
// Tells systemd how the service is doing, through sd_notify: readiness, a one-line status,
// the watchdog's keep-alive, and the start of an orderly stop. Outside systemd (no
// NOTIFY_SOCKET) every call does nothing. Any thread.

#include <chrono>
#include <optional>
#include <string>

namespace SystemdNotify {

// READY=1, with the status line.
void ready(const std::string& status);
// STATUS=<line>: what `systemctl status vantlow` shows.
void status(const std::string& line);
// WATCHDOG=1: every part the watchdog watches has turned since the last one.
void watchdog();
// STOPPING=1, with the status line.
void stopping(const std::string& status);

// How often systemd wants WATCHDOG=1 at the latest (WatchdogSec=); nothing when it wants none.
std::optional<std::chrono::microseconds> watchdogPeriod();

}  // namespace SystemdNotify
