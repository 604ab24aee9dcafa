#pragma once
// Unicode-aware text helpers (ICU) for names people speak or type: track names, button names,
// snapshot names. All take and give UTF-8; invalid sequences are replaced, never a failure.

#include <string>
#include <string_view>
#include <vector>

// Full Unicode lower case ("ÉCHO" -> "écho"), independent of the user's locale.
std::string toLower(std::string_view utf8);

// The text cut into characters as a reader counts them (an accented letter typed as a letter
// plus a combining accent is one), each a whole UTF-8 sequence.
std::vector<std::string> characters(std::string_view utf8);
