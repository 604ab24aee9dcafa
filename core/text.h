#pragma once
// Unicode-aware text helpers (ICU) for names people speak or type: track names, button names,
// snapshot names. All take and give UTF-8; invalid sequences are replaced, never a failure.

#include <string>
#include <string_view>

// Full Unicode lower case ("ÉCHO" -> "écho"), independent of the user's locale.
std::string toLower(std::string_view utf8);
