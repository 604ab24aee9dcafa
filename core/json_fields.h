#pragma once
// Reading the members of JSON objects that come from outside: settings files, the assistant's
// messages, Pro Tools' responses, snapshot files, tool arguments. Each reader looks a key up
// once and gives the member only when it is of the wanted kind; a member that is absent, and
// one of another kind, both read as nothing, so each caller decides what a wrong kind means
// (fail the whole input, warn and keep a default, take a default silently). The `nullable`
// readers are for members where null means "not set": they tell a wrong kind apart through
// `ok`.
//
// None of them throws, whatever the value: `object` may be of any kind (a non-object has no
// members). Pure functions, safe from any thread. Built without std::expected: the fuzz
// targets compile this file with clang 14, whose libstdc++ 12 <expected> is out of reach.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Parses `text` as one JSON value, refusing one where any member or element sits inside more
// than `maxDepth` arrays and objects (`[[1]]` needs 2; `[[]]` needs 1): copying, writing and
// destroying a value recurse once per level, so a value nested without bound would overflow
// the stack. Nothing when the text is not one JSON value or nests too deep; the deep part is
// dropped as soon as it is seen, so it never takes memory.
std::optional<nlohmann::json> parseJsonLimited(std::string_view text, int maxDepth);

namespace JsonField {

// The member `key` of `object`, or nullptr when absent (or `object` is not an object).
const nlohmann::json* find(const nlohmann::json& object, std::string_view key);

// A string member.
std::optional<std::string> text(const nlohmann::json& object, std::string_view key);
// A true or false member.
std::optional<bool> boolean(const nlohmann::json& object, std::string_view key);
// Any number member, integer or not.
std::optional<double> number(const nlohmann::json& object, std::string_view key);

// Which whole numbers `integer` takes: those in [min, max]; with `clamp`, every whole number,
// held to the nearest bound (so a huge value stays out of use instead of wrapping into range).
struct IntegerRange {
  int64_t min = std::numeric_limits<int64_t>::min();
  int64_t max = std::numeric_limits<int64_t>::max();
  bool clamp = false;
};
// A whole-number member (written without a fraction or exponent) within `range`.
std::optional<int64_t> integer(const nlohmann::json& object, std::string_view key, IntegerRange range = {});

// An array member, as it is.
const nlohmann::json* array(const nlohmann::json& object, std::string_view key);
// An object member, as it is.
const nlohmann::json* object(const nlohmann::json& object, std::string_view key);
// An array member whose every element is an object (an empty array counts).
const nlohmann::json* objects(const nlohmann::json& object, std::string_view key);
// An array member whose every element is a string, copied out (an empty array counts).
std::optional<std::vector<std::string>> texts(const nlohmann::json& object, std::string_view key);

// Members where null means "not set": nothing when absent or null; the value when of the
// wanted kind; otherwise nothing, with `ok` set to false (and left alone in the other cases,
// so several readers can share one flag).
std::optional<std::string> nullableText(const nlohmann::json& object, std::string_view key, bool& ok);
std::optional<int64_t> nullableInteger(const nlohmann::json& object, std::string_view key, IntegerRange range,
                                       bool& ok);

}  // namespace JsonField
