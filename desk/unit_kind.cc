#include "desk/unit_kind.h"

#include "core/ascii.h"

#include <string>

UnitKind unitKindOf(std::string_view announcedName) {
  const std::string name = asciiUpper(announcedName);
  if (name == "MAINUNIT") return UnitKind::main;
  if (name.find("CNTRL") != std::string::npos) return UnitKind::control24;
  return UnitKind::faderPack;
}

const UnitTraits& traitsOf(UnitKind kind) {
  // A Main unit's strips are a Fader Pack's: eight of them, two scribble lines of eight.
  static constexpr UnitTraits kProControl{
      .family = 0, .strips = 8, .scribbleWidth = 8, .nameLine = 32, .hasTopRow = true, .counterAddress = 0x09};
  // The Control|24 has one line of four characters per strip, at addresses 0-23.
  static constexpr UnitTraits kControl24{
      .family = 1, .strips = 24, .scribbleWidth = 4, .nameLine = 0, .hasTopRow = false, .counterAddress = 0x19};
  return kind == UnitKind::control24 ? kControl24 : kProControl;
}
