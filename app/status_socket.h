#pragma once
// `vantlow status`: what the running program's menu shows, asked over a local socket.
//
// Where the socket is: a user's tray program serves $XDG_RUNTIME_DIR/vantlow/status.sock, or,
// without XDG_RUNTIME_DIR, status.sock in its data folder; the service serves
// $RUNTIME_DIRECTORY/status.sock (systemd's RuntimeDirectory=vantlow: /run/vantlow). The
// server (status_server.h) writes one JSON document, statusDocument()'s, and closes.
//
// The document: "healthy" (healthy()), "summary" (statusSummary()), "lines" (the menu's status
// lines, then the local MIDI system's, with what waits for it; the product line and the link code left out: a reader
// of the socket need not see part of the device key), "problem" (text or null), "desk_units"
// ([{"position", "unit", "state"}]), "units_online", "pro_tools_hui_connected" (of 4),
// "local_midi" ("ALSA sequencer", "JACK" or null), "local_midi_output" ({"waiting", "delayed",
// "dropped"}: messages the local MIDI system has not taken yet, and since start those that
// waited and those lost; null where it keeps none, as the ALSA sequencer), "scripting_connected",
// "scripting_tunnel" (with Pro Tools on another computer: {"connected", "sentence", "host_key"}),
// "voice_link_online";
// the core adds "network_midi" and "seen_on_network" as the assistant's status report has them.

#include "app/menu_model.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iosfwd>
#include <vector>

// The bridge does its work: a desk unit online, and Pro Tools can reach it (a network MIDI
// session connected, the HUI ports on a local MIDI system, or a HUI port pinged).
bool healthy(const MenuState& state);

// The status lines for `state`, one per entry, as described above.
std::vector<std::string> statusLines(const MenuState& state);

// The document above, from `state`. Pure.
nlohmann::json statusDocument(const MenuState& state);

// This user's tray program's socket, from the environment, creating nothing. `dataFolder` is
// the fallback's folder.
std::filesystem::path userStatusSocket(const std::filesystem::path& dataFolder);
// Where the installed service's socket is.
inline const std::filesystem::path kServiceStatusSocket = "/run/vantlow/status.sock";

// `vantlow status [--json]`: asks this user's program first, then the service, and prints the
// lines (or, with `json`, the document) on `out`. Opens no desk socket and no MIDI port.
// Returns 0 when healthy, 1 when not, 2 when no program answered (said in a sentence on `err`:
// none running, or not allowed to ask).
int runStatus(bool json, std::ostream& out, std::ostream& err);

// `vantlow scripting-key`: asks the running program as `vantlow status` does and prints the
// line to add to ~/.ssh/authorized_keys on the Pro Tools computer (its "scripting_key"). 0 when
// printed, 1 while it has no key, 2 when no program answered or it reaches Pro Tools on its own
// computer (said on `err`).
int runScriptingKey(std::ostream& out, std::ostream& err);
// `vantlow scripting-trust`: forgets the Pro Tools computer's pinned host key in the running
// program's data folder, so that its next connection pins the key that computer shows now; says
// what to compare it with. Exit statuses as above (1: the file could not be changed).
int runScriptingTrust(std::ostream& out, std::ostream& err);
