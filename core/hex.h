#pragma once
// Byte arrays as text: `hex` gives two lower-case hexadecimal digits per byte joined by single
// blanks ("00 0a ff"); `fromHex` reads such text back (blanks anywhere are ignored) and gives
// nothing for an odd digit count or a character that is not a hexadecimal digit.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

std::string hex(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> fromHex(std::string_view text);
