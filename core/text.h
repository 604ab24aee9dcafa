#pragma once
// Text helpers. The Unicode-aware ones (ICU) are for names people speak or type: track names,
// button names, snapshot names; they take and give UTF-8, and invalid sequences are replaced,
// never a failure. The ASCII ones are for the desk's own texts (unit names, scribble strips),
// which are ASCII on the wire; other bytes pass through them unchanged.

#include <string>
#include <string_view>
#include <vector>

// Full Unicode lower case ("ÉCHO" -> "écho"), independent of the user's locale.
std::string toLower(std::string_view utf8);

// The text cut into characters as a reader counts them (an accented letter typed as a letter
// plus a combining accent is one), each a whole UTF-8 sequence.
std::vector<std::string> characters(std::string_view utf8);

// Only a-z raised ("MainUnit" -> "MAINUNIT"), whatever the user's locale.
std::string asciiUpper(std::string_view text);

// Without the spaces (only ' ') at either end: "  Kick " -> "Kick".
std::string trimSpaces(std::string_view text);
