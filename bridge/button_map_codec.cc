// The rows of "button-map.json": decoding and encoding, apart from the file itself
// (button_map.cc).
#include "bridge/button_map.h"

#include "core/json_fields.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace ButtonMap {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Absent or null: not set. Held to the range of int, so a huge value stays unsendable instead
// of wrapping into range.
std::optional<int> optionalInt(const json& row, const char* key, bool& ok) {
  auto n = JsonField::nullableInteger(
      row, key, {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), /*clamp=*/true}, ok);
  if (!n) return std::nullopt;
  return static_cast<int>(*n);
}

std::optional<ButtonLink> decodeRow(const json& row) {
  if (!row.is_object()) return std::nullopt;
  auto label = JsonField::text(row, "label");
  // The 0-255 range is checked here so that the casts to uint8_t below cannot wrap.
  auto button = JsonField::integer(row, "deskButton", {0, 255});
  auto zone = JsonField::integer(row, "deskZone", {0, 255});
  if (!label || !button || !zone) return std::nullopt;
  ButtonLink link;
  link.label = std::move(*label);
  link.deskButton = static_cast<uint8_t>(*button);
  link.deskZone = static_cast<uint8_t>(*zone);
  // One flag gathers the outcome of the three optional fields and is tested after the last.
  bool ok = true;
  link.huiZone = optionalInt(row, "huiZone", ok);
  link.huiKey = optionalInt(row, "huiPort", ok);
  link.local = JsonField::nullableText(row, "local", ok);
  if (!ok) return std::nullopt;
  return link;
}

}  // namespace

std::optional<std::vector<ButtonLink>> decode(std::string_view text) {
  // With exceptions turned off, a syntax error gives a discarded value, which is not an array, so
  // broken text and a wrong top level leave by the same return.
  json rows = json::parse(text, nullptr, false);
  if (!rows.is_array()) return std::nullopt;
  std::vector<ButtonLink> out;
  for (const auto& row : rows) {
    auto link = decodeRow(row);
    // One bad row rejects the whole text, so a file is never loaded in part. An empty array is
    // different: it decodes to no rows.
    if (!link) return std::nullopt;
    out.push_back(std::move(*link));
  }
  return out;
}

std::string encode(std::span<const ButtonLink> rows) {
  // Keeps the keys in the order they are added, where plain json would sort them.
  ordered_json out = ordered_json::array();
  for (const auto& r : rows) {
    ordered_json row = {{"label", r.label}, {"deskButton", r.deskButton}, {"deskZone", r.deskZone}};
    // Unset fields are left out, which decodeRow reads back as unset.
    if (r.huiZone) row["huiZone"] = *r.huiZone;
    if (r.huiKey) row["huiPort"] = *r.huiKey;
    if (r.local) row["local"] = *r.local;
    out.push_back(std::move(row));
  }
  // Invalid UTF-8 in a label becomes a replacement character; the default handler would throw.
  return out.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace ButtonMap
