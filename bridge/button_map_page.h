#pragma once
// The button map as the page shows and edits it: each section button's row with what it does
// in words, and the page's edits turned into rows of the file's format (button_map.h). A row is
// named by its desk button and zone; its label never changes here.
//
// What a row does, on the page:
//   "hui"       a HUI switch, by its name (HUISwitches::named) when it has one
//   "local"     a local action the bridge runs ("nudge", "snapshot": localActions())
//   "reported"  a local word the bridge does not run: the button is only reported
//   "none"      neither: pressing it does nothing but report it
// A HUI switch on two rows or more, and a row with no action, are shown as notes on the row,
// never refused: the desk's edit modes share one switch by design.
//
// Pure functions; any thread. Bad edits are refused whole, with a sentence naming the row.

#include "bridge/button_map.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ButtonMapPage {

struct LocalAction {
  std::string_view word;   // as the file has it
  std::string_view words;  // what it does, for the page
};
// The local actions the bridge runs.
std::span<const LocalAction> localActions();

// {"rows": [{"label", "deskButton", "deskZone", "does" (above), "hui" (the switch's name, or
// null), "group" (its group, or null), "local" (the word, or null), "text" (what it does, in
// words), "isDefault" (as the default row of that button, or a button with no default row),
// "notes": [sentences]}], "switches": [{"group", "names": […]}], "locals": [{"word", "words"}]}.
nlohmann::json view(std::span<const ButtonLink> rows);

// The page's edit, applied to `rows`:
//   {"defaults": true}                     every row back to the defaults
//   {"rows": [{"deskButton": b, "deskZone": z, and one of
//              "hui": "<switch name>" | "local": "<word>" | "none": true | "default": true}]}
// "default" takes the default row of that button (its label too). A row not in `rows`, a name
// no switch has, a word that is no local action, or a default for a button with none refuses
// the edit: "Desk button 0x0b in section 0x1b: there is no HUI switch called \"Sollo\"."
std::expected<std::vector<ButtonLink>, std::string> apply(std::span<const ButtonLink> rows, const nlohmann::json& edit);

}  // namespace ButtonMapPage
