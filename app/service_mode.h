#pragma once
// The service: the bridge (AppCore) on a plain event loop, with no Qt and no desktop, as
// systemd runs it on a computer nobody logs in to (packaging/vantlow.service).
//
//   vantlow-service [--data DIR]
//   vantlow-service [--data DIR] --check-config [FILE]
//
// The second checks a settings file (checkConfig in run_mode.h: FILE, else the data folder's
// config.json) and ends; nothing starts.
//
// The data folder (settings, logs, snapshots) is DIR, else $STATE_DIRECTORY (what systemd's
// StateDirectory= names), else the user's, as for the tray program. The log also goes to
// standard error, which systemd keeps in its journal.
//
// With systemd (NOTIFY_SOCKET): READY=1 once the HUI ports and the desk transport are up, a
// STATUS= line whenever the state's one-line summary changes (checked every 2 s), and, when
// the unit asks for a watchdog, WATCHDOG=1 each time both the desk queue and the network MIDI
// thread have run a heartbeat since the last one: a stuck thread stops the keep-alive and
// systemd restarts the service. When the HUI ports or the desk transport cannot start, the
// service says why and ends with status 1 (systemd tries again). SIGTERM and SIGINT end it in
// order: goodbye to every network MIDI participant, STOPPING=1, the log's last line, status 0.
//
// The status socket (status_server.h) is $RUNTIME_DIRECTORY/status.sock (the unit's
// RuntimeDirectory=vantlow), else, as root, /run/vantlow/status.sock, else the user's; root
// and members of the socket's group may read it.
//
// Threads: the main thread runs the event loop and every AppCore call.

#include <iosfwd>
#include <string>
#include <vector>

// `args` holds the program path first. Returns the exit status.
int runService(const std::vector<std::string>& args);

// The usage line and a few lines on what it is.
void printServiceUsage(std::ostream& out);
