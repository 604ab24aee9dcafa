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
  // A Fader Pack has eight strips, each with two scribble lines of eight characters: the top
  // row at addresses 0-7, the name line at 32-39.
  static constexpr UnitTraits kFaderPack{.family = 0,
                                         .strips = 8,
                                         .scribbleWidth = 8,
                                         .nameLine = 32,
                                         .hasTopRow = true,
                                         .topRowLine = 0,
                                         .topRowWidth = 8,
                                         .counterAddress = 0x09};
  // A Main unit's strips are a Fader Pack's.
  static constexpr UnitTraits kMain = kFaderPack;
  // The Control|24 has one line of four characters per strip, at addresses 0-23.
  static constexpr UnitTraits kControl24{.family = 1,
                                         .strips = 24,
                                         .scribbleWidth = 4,
                                         .nameLine = 0,
                                         .hasTopRow = false,
                                         .topRowLine = 0,
                                         .topRowWidth = 0,
                                         .counterAddress = 0x19};
  switch (kind) {
    case UnitKind::faderPack:
      return kFaderPack;
    case UnitKind::main:
      return kMain;
    case UnitKind::control24:
      return kControl24;
  }
  // Only a value outside the enumeration gets here (a cast); it is treated as the default kind.
  return kFaderPack;
}
