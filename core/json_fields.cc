/*
 * Parses JSON with a bound on its depth and reads typed members out of objects. Each typed reader
 * gets its member through `find`, directly or by way of `array`, checks the kind and then
 * converts, so the library's throwing conversions are not reached with a wrong kind. The readers
 * that return pointers lend a part of the caller's value, which must outlive the pointer.
 */
#include "core/json_fields.h"

#include <algorithm>

using nlohmann::json;

std::optional<json> parseJsonLimited(std::string_view text, int maxDepth) {
  bool tooDeep = false;
  // The outermost value has depth 0, so the 1 in `[[1]]` is seen at depth 2 and is refused when
  // maxDepth is 1. Once the flag is set, everything after it is dropped as well.
  auto limit = [&tooDeep, maxDepth](int depth, json::parse_event_t, json&) {
    if (depth > maxDepth) tooDeep = true;
    return !tooDeep;  // drops the deep part at once, so it never takes memory
  };
  json value = json::parse(text, limit, /*allow_exceptions=*/false);
  // The flag needs its own test: dropping the deep part can leave a shortened value that looks
  // like a good one.
  if (tooDeep || value.is_discarded()) return std::nullopt;
  return value;
}

namespace JsonField {

const json* find(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const json& object, std::string_view key) {
  const json* v = find(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> boolean(const json& object, std::string_view key) {
  const json* v = find(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> number(const json& object, std::string_view key) {
  const json* v = find(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  // Integers beyond 2^53 may be rounded here.
  return v->get<double>();
}

namespace {

std::optional<int64_t> integerValue(const json& v, IntegerRange range) {
  // 5.0 is refused as well, since the library parses it as a floating-point number.
  if (!v.is_number_integer()) return std::nullopt;
  // An unsigned value past int64_t's range is past every range's max.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return range.clamp ? std::optional(range.max) : std::nullopt;
  // Without the check above, 18446744073709551615 would turn into -1 here and could pass as in
  // range.
  const int64_t n = v.get<int64_t>();
  if (n >= range.min && n <= range.max) return n;
  if (!range.clamp) return std::nullopt;
  // With a range of 1 to 65535, 70000 becomes 65535 and -3 becomes 1. `min` must not be above
  // `max`.
  return std::clamp(n, range.min, range.max);
}

}  // namespace

std::optional<int64_t> integer(const json& object, std::string_view key, IntegerRange range) {
  const json* v = find(object, key);
  if (!v) return std::nullopt;
  return integerValue(*v, range);
}

const json* array(const json& object, std::string_view key) {
  const json* v = find(object, key);
  return v && v->is_array() ? v : nullptr;
}

const json* object(const json& object, std::string_view key) {
  const json* v = find(object, key);
  return v && v->is_object() ? v : nullptr;
}

const json* objects(const json& object, std::string_view key) {
  const json* v = array(object, key);
  if (!v || !std::all_of(v->begin(), v->end(), [](const json& e) { return e.is_object(); })) return nullptr;
  return v;
}

std::optional<std::vector<std::string>> texts(const json& object, std::string_view key) {
  const json* v = array(object, key);
  if (!v) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const json& e : *v) {
    // One wrong element refuses the whole list: ["a", 1] gives nothing, not a list with just "a".
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::string> nullableText(const json& object, std::string_view key, bool& ok) {
  const json* v = find(object, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return v->get<std::string>();
}

// A number outside `range` also clears `ok`, unless the range clamps.
std::optional<int64_t> nullableInteger(const json& object, std::string_view key, IntegerRange range, bool& ok) {
  const json* v = find(object, key);
  if (!v || v->is_null()) return std::nullopt;
  auto n = integerValue(*v, range);
  if (!n) ok = false;
  return n;
}

}  // namespace JsonField
