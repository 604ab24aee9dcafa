#pragma once
// The desk at a glance, as the page draws it: the units in fader order with the slots their
// strips take, the 32 HUI strips as the bridge holds them, the main display, the time counter,
// the automation mode Pro Tools lit and the fader curve in force. Plain data, copied out on the
// desk queue (app/app_web.cc) and turned into JSON on the web thread.

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct DeskView {
  // One unit in fader order, as the menu says it.
  struct Unit {
    std::string label;          // "1. Main", "2. Faderpak": its place in line and its kind
    std::string state;          // "online", "waking", … (unitStateText)
    int firstSlot = 0;          // the slot of its strip 0
    int strips = 0;             // its strips, each the next slot
    // The Pro Tools faders its strips carry, from 1, and the HUI ports ("Vantlow 1") those
    // lie on; nothing for a unit wholly past the 32 slots.
    std::optional<std::pair<int, int>> faders;
    std::vector<std::string> huiPorts;
    int extraStrips = 0;        // its strips past the 32 slots
    bool operator==(const Unit&) const = default;
  };
  struct Strip {
    std::string name;  // the scribble strip's four characters, blanks kept
    int fader = 0;     // 0-1023, where the desk's fader stands (or its motor was sent)
    bool touched = false;
    bool selected = false, muted = false, soloed = false, recArmed = false, automation = false;
    int ring = 0;                   // the V-pot ring's 15 LEDs, bit 0 the leftmost
    int ringMode = 0;               // bits 4-5 of the HUI ring value: dot, boost/cut, wrap, spread
    std::array<int, 2> meter{};     // left, right; the HUI level, 0-15
    std::array<int, 2> segments{};  // left, right; the desk's meter segments lit, 0-14
    int peak = 0;                   // the desk's segments of the highest level since the last reset
    bool clip = false;              // a level above 11 arrived within kClipHold
    bool operator==(const Strip&) const = default;
  };
  static constexpr int kSegments = 14;
  static constexpr double kClipHold = 2.0;  // seconds

  std::vector<Unit> units;
  std::array<Strip, 32> strips;
  std::array<std::string, 2> display;  // the main display's two 40-character lines
  std::string counter;                 // "000.123.45", as the counter shows it
  std::string automation;              // the automation mode lit ("read", "touch", …), or empty
  std::string extraUnits;              // what strips past the 32 slots show: display, dark, mirror
  std::vector<std::pair<int, double>> taper;  // the fader curve in force: position, dB
  bool operator==(const DeskView&) const = default;
};

// {"units": [{"label", "state", "firstSlot", "strips", "faders": [first, last] | null,
//             "huiPorts": [...], "extraStrips"}],
//  "strips": [{"name", "fader", "touched", "select", "mute", "solo", "rec", "auto", "ring",
//              "ringMode", "meter", "segments", "peak", "clip"}] (but for the name and the fader,
//              a member at rest, false, 0 or [0, 0], is left out),
//  "display": [line, line], "counter", "counterMode", "automation", "extraUnits"}
// The taper goes apart (taperJson): it changes only with the settings.
nlohmann::json deskViewJson(const DeskView& view);
// {"points": [[position, dB], ...]}
nlohmann::json taperJson(const DeskView& view);

// What the counter's digits are, read from where Pro Tools lights the dots between them:
// "timecode" (hh.mm.ss.ff), "bars|beats" (bars.beat.ticks), "min:secs" (m.ss.mmm), "feet"
// (feet.frames), "samples" (no dot), or empty for a blank counter or a pattern none of these
// makes. `counter` is counterText's form.
std::string counterMode(const std::string& counter);
