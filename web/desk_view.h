#pragma once
// The desk at a glance, as the page draws it: the 32 HUI strips as the bridge holds them, the
// main display and the time counter. Plain data, copied out on the desk queue and turned into
// JSON on the web thread.

#include <nlohmann/json.hpp>

#include <array>
#include <string>

struct DeskView {
  struct Strip {
    std::string name;  // the scribble strip's four characters
    int fader = 0;     // 0-1023, where the desk's fader stands (or its motor was sent)
    bool touched = false;
    bool selected = false, muted = false, soloed = false, recArmed = false;
    int ring = 0;                // the V-pot ring's 15 LEDs, bit 0 the leftmost
    std::array<int, 2> meter{};  // left, right; 0-15
    bool operator==(const Strip&) const = default;
  };
  std::array<Strip, 32> strips;
  std::array<std::string, 2> display;  // the main display's two 40-character lines
  std::string counter;                 // "000.123.45", as the counter shows it
  bool operator==(const DeskView&) const = default;
};

// {"strips": [{"name", "fader", "touched", "select", "mute", "solo", "rec", "ring", "meter"}],
//  "display": [line, line], "counter"}
nlohmann::json deskViewJson(const DeskView& view);
