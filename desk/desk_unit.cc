#include "desk/desk_unit.h"

#include "core/ascii.h"

#include <algorithm>

std::string_view unitStateText(UnitState state) {
  switch (state) {
    case UnitState::heard: return "heard";
    case UnitState::waking: return "waking";
    case UnitState::online: return "online";
    case UnitState::offline: return "offline";
  }
  return "heard";
}

std::string DeskUnit::label() const {
  const std::string up = asciiUpper(name);
  if (up == "MAINUNIT") return "Main";
  if (up.find("CNTRL") != std::string::npos) return "Control|24";
  if (name.empty()) return "Unit";
  std::string out = name;
  bool wordStart = true;
  for (char& c : out) {
    const char was = c;
    c = wordStart ? asciiUpper(c) : asciiLower(c);
    wordStart = asciiSpace(was);
  }
  return out;
}

uint8_t DeskUnit::family() const {
  // Asked for every fader move: searched in place, without an upper-case copy.
  constexpr std::string_view kControl = "CNTRL";
  auto at = std::search(name.begin(), name.end(), kControl.begin(), kControl.end(), [](char a, char b) {
    return (a >= 'a' && a <= 'z' ? char(a - 'a' + 'A') : a) == b;  // names are ASCII
  });
  return at != name.end() ? 1 : 0;
}
