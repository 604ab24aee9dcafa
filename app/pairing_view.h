#pragma once
// Our sessions' partners as the page shows them: for each of our network MIDI sessions, the
// remote session it is paired with, where that one was last seen, and how far it got. Pure.

#include "netmidi/net_midi_report.h"

#include <nlohmann/json.hpp>

#include <vector>

// Per session of `sessions`, in order: {"session" (its published name, from `report`),
// "paired_with" ("Studio-Mac: Session 1", or ""), "seen_at" (where the partner was last seen
// and is invited, "10.0.0.2 port 5004", or ""), "state", "since" (the report's, while
// connected)}. The state: "connected" while `report` (networkMidiReport of the same sessions)
// says so, whoever the participant is; else, when paired, "invited" once the partner has been
// seen and "not seen" before; else "unpaired".
nlohmann::json partnersView(const std::vector<NetSessionStatus>& sessions, const nlohmann::json& report);
