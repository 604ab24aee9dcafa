#pragma once
// Unicode text helpers (ICU), for names people speak or type: track names, button names,
// snapshot names. They take and give UTF-8, and invalid sequences are replaced, never a failure.
// The ASCII helpers, for the desk's texts and protocol words, are in core/ascii.h.

#include <string>
#include <string_view>
#include <vector>

// Full Unicode lower case ("ÉCHO" -> "écho"), independent of the user's locale.
std::string toLower(std::string_view utf8);

// The text cut into characters as a reader counts them (an accented letter typed as a letter
// plus a combining accent is one), each a whole UTF-8 sequence.
std::vector<std::string> characters(std::string_view utf8);
