#pragma once
// The tray menu as plain data, built from a snapshot of the program's state. The Qt view only
// renders it; tests check it without a display.
//
// Items, top to bottom: the product line; a separator; the start-up problem (when there is
// one); one line per desk unit in fader order (or the "not heard yet" line); the HUI line;
// one line per network MIDI session and the "Seen on the network" line (when network MIDI is
// on); the scripting, voice-link and link-code lines; a separator; one "Pair with …" per
// pairing offered (checked when in force); "Open the Vantlow phone app", "Save a snapshot of
// every fader", "Show the data folder", "Start Vantlow at login" (with a check mark while the
// autostart entry is on); a separator; "Quit Vantlow".
// Status lines are disabled items that only show text; actions are enabled.

#include "core/config.h"
#include "desk/desk_unit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class MenuAction { none, openWeb, snapshot, openFolder, startAtLogin, pairWith, quit };

struct MenuItem {
  enum class Kind { status, separator, action };
  Kind kind = Kind::status;
  std::string text;
  bool enabled = false;
  MenuAction action = MenuAction::none;
  std::optional<bool> checked;  // set for an action that is a switch: shown with a check mark when true
  int argument = 0;             // pairWith: which of MenuState::pairOffers
  bool operator==(const MenuItem&) const = default;
};

// What the menu shows, gathered on the main thread (the unit list with one synchronous call
// onto the desk queue).
struct MenuState {
  struct Unit {
    std::string label;
    UnitState state = UnitState::heard;
    // The Pro Tools faders the bridge gives its strips, first and last, from 1
    // (Bridge::proToolsSlots); absent for a unit wholly past them, which is extra.
    struct Faders {
      int first = 0, last = 0;
      bool operator==(const Faders&) const = default;
    };
    std::optional<Faders> faders{};
    int extraStrips = 0;  // its strips past the faders Pro Tools reaches (the extraUnits setting's)
  };
  std::optional<std::string> problem;
  std::vector<Unit> units;       // Desk::ordered(); empty when there is no desk
  int huiPortsConnected = 0;     // ports pinged by Pro Tools in the last 3 s; 0 without ports
  // The local MIDI system the HUI ports are on ("ALSA sequencer", "JACK"); absent when they
  // are on network MIDI only, or not up. Not a menu line: `vantlow status` shows it.
  std::optional<std::string> localMidi;
  // What the local MIDI system has not taken yet, where it keeps that (JACK: hui/midi_backend.h's
  // MidiOutputBacklog): messages waiting now, and since start those that waited and those lost.
  // Not a menu line either.
  struct MidiBacklog {
    uint64_t waiting = 0, delayed = 0, dropped = 0;
  };
  std::optional<MidiBacklog> localMidiBacklog;
  ExtraUnitMode extraUnits = ExtraUnitMode::display;
  bool scriptingConnected = false;
  // Pro Tools on another computer (the "scripting" setting): the SSH tunnel's sentence
  // ("Pro Tools scripting: connected through engineer@studio-mac.local", or why not) and the
  // host key it pinned there ("SHA256:… (ED25519)"); absent with Pro Tools on this computer.
  struct Tunnel {
    std::string sentence;
    std::optional<std::string> hostKey;
    bool connected = false;
  };
  std::optional<Tunnel> tunnel;
  bool voiceLinkOnline = false;  // false when there is no link
  std::string linkCode;
  bool startAtLogin = false;  // the autostart entry is on
  // One line per network MIDI session ("Vantlow 1 — connected to …"); empty when it is off.
  std::vector<std::string> networkSessions;
  // The network MIDI sessions other computers publish ("Seen on the network: …", seen_session.h);
  // absent when network MIDI is off.
  std::optional<std::string> seen;
  // One-click pairings offered for them (netmidi/pairing.h): "Pair with Studio-Mac (4 sessions)",
  // checked when it is the pairing in force.
  struct PairOffer {
    std::string text;
    bool inForce = false;
  };
  std::vector<PairOffer> pairOffers;
};

struct MenuModel {
  static constexpr const char* kMark = "🎚";

  std::string title;   // the mark, followed by "·" while no unit is online
  bool anyOnline = false;
  std::vector<MenuItem> items;

  static MenuModel build(const MenuState& state);
};

// The state in one line, for a service manager's status and a log: the start-up problem (when
// there is one), then "Desk: 2 of 3 units online; Pro Tools HUI: 1 of 4 connected; network
// MIDI: 1 of 4 sessions connected" (the last part only with network MIDI on; "Desk: not heard
// yet" while no unit is known).
std::string statusSummary(const MenuState& state);

// The assistant service's web page for pairing the phone app: the cloudURL setting with
// "wss://" made "https://" and then "/link" made "/". Nothing when the result is not a valid
// web address.
std::optional<std::string> phoneAppPage(const std::string& cloudURL);
