/*
 * Builds sd_notify assignments and sends them through one helper, which logs a failed send and
 * lets the caller carry on; caller text passes through oneLine() first.
 */
#include "app/systemd_notify.h"

#include "core/log.h"

#include <systemd/sd-daemon.h>

#include <cstring>

namespace SystemdNotify {
namespace {

// A status line is one line: a newline would start another assignment.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

void notify(const std::string& state) {
  // sd_notify returns a negative errno on failure and 0 without NOTIFY_SOCKET, so only a real
  // failure is logged.
  if (int r = sd_notify(0, state.c_str()); r < 0)
    Log::warn("Could not tell systemd how the service is (" + std::string(std::strerror(-r)) + ").");
}

}  // namespace

void ready(const std::string& line) { notify("READY=1\nSTATUS=" + oneLine(line)); }
void status(const std::string& line) { notify("STATUS=" + oneLine(line)); }
void watchdog() { notify("WATCHDOG=1"); }
void stopping(const std::string& line) { notify("STOPPING=1\nSTATUS=" + oneLine(line)); }

std::optional<std::chrono::microseconds> watchdogPeriod() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
  return std::chrono::microseconds(usec);
}

}  // namespace SystemdNotify
