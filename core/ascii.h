#pragma once
// ASCII case and spacing, whatever the user's locale (std::tolower and std::toupper follow the
// locale the tray program runs in): for the desk's own texts (unit names, scribble strips),
// which are ASCII on the wire, and for protocol words (host names, track types). Other bytes,
// UTF-8 sequences among them, pass through unchanged. Header-only, so the parsers of outside
// input use it without the Unicode library.

#include <string>
#include <string_view>

// One character: only a-z raised, only A-Z lowered; under a Turkish locale std::toupper('i')
// is not 'I'.
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Space, tab, newline, vertical tab, form feed, carriage return; never a byte of UTF-8.
constexpr bool asciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool asciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool asciiHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only a-z raised ("MainUnit" -> "MAINUNIT").
inline std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

// Only A-Z lowered ("LocalHost" -> "localhost").
inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// Without the spaces (only ' ') at either end: "  Kick " -> "Kick".
inline std::string trimSpaces(std::string_view text) {
  const size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return std::string(text.substr(start, text.find_last_not_of(' ') - start + 1));
}
