#pragma once
// The kinds of desk unit and what each one has, read once from the name a unit announces
// (DigiFrame's announcement): the one place that tells a Control|24 from a ProControl unit.

#include <cstdint>
#include <string_view>

enum class UnitKind : uint8_t { faderPack, main, control24 };

struct UnitTraits {
  // The family byte of every system-exclusive message to the unit (F0 13 family kind … F7).
  uint8_t family;
  // Faders, touch sensors, strip buttons and V-pots, strip 0 the leftmost: a strip button's
  // zone and a V-pot's number (0x40 + strip) lie below this.
  int strips;
  // Characters on one line of a strip's scribble display.
  int scribbleWidth;
  // The scribble address of strip 0's name line; strip s is at this + s. Pro Tools' track name
  // goes here, and on an extra unit the second line of the main display or the dark mode's word.
  int nameLine;
  // A second scribble line per strip above the name: the top row, where the bridge shows the
  // level or the name (Config::topRow), and on an extra unit the main display's first line.
  bool hasTopRow;
  // The scribble address of strip 0's top row (strip s is at this + s) and the characters it
  // holds; both 0 on a unit without one.
  int topRowLine;
  int topRowWidth;
  // Where the time counter's digits go (DigiEnc::counter).
  uint8_t counterAddress;
};

// "MAINUNIT" is the Main unit, a name with "CNTRL" in it a Control|24, any other name (the
// empty one too) a Fader Pack; case is ignored, by ASCII rules.
UnitKind unitKindOf(std::string_view announcedName);

// One row per kind; a kind without one does not compile (-Wswitch).
const UnitTraits& traitsOf(UnitKind kind);
