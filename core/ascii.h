#pragma once
// ASCII case and spacing, whatever the user's locale (std::tolower and std::toupper follow the
// locale the tray program runs in): for the desk's own texts (unit names, scribble strips),
// which are ASCII on the wire, and for protocol words (host names, track types). Other bytes,
// UTF-8 sequences among them, pass through unchanged. Header-only, so the parsers of outside
// input use it without the Unicode library.

#include <string>
#include <string_view>

// Only a-z raised ("MainUnit" -> "MAINUNIT").
inline std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Only A-Z lowered ("LocalHost" -> "localhost").
inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Without the spaces (only ' ') at either end: "  Kick " -> "Kick".
inline std::string trimSpaces(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return std::string(text.substr(start, text.find_last_not_of(' ') - start + 1));
}
