#pragma once
// The numeric ids of Pro Tools scripting commands, by exact (case-sensitive) name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The id of `name`, or nothing when the name is not a known command.
std::optional<int64_t> ptslCommandID(std::string_view name);

// The name of command `id`, or nothing for an id no command has (for peers that read requests).
std::optional<std::string> ptslCommandName(int64_t id);
