// The rows of "button-map.json": decoding and encoding, apart from the file itself
// (button_map.cc).
#include "bridge/button_map.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace ButtonMap {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::optional<int> optionalInt(const json& row, const char* key, bool& ok) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) {
    ok = false;
    return std::nullopt;
  }
  // Held to the range of int, so a huge value stays unsendable instead of wrapping into range.
  if (it->is_number_unsigned())
    return static_cast<int>(std::min<uint64_t>(it->get<uint64_t>(), std::numeric_limits<int>::max()));
  return static_cast<int>(std::clamp<int64_t>(it->get<int64_t>(), std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

std::optional<ButtonLink> decodeRow(const json& row) {
  if (!row.is_object()) return std::nullopt;
  auto label = row.find("label");
  auto button = row.find("deskButton");
  auto zone = row.find("deskZone");
  auto byte = [](json::const_iterator it, const json& r) {
    return it != r.end() && it->is_number_integer() && it->get<int64_t>() >= 0 && it->get<int64_t>() <= 255;
  };
  if (label == row.end() || !label->is_string() || !byte(button, row) || !byte(zone, row)) return std::nullopt;
  ButtonLink link;
  link.label = label->get<std::string>();
  link.deskButton = static_cast<uint8_t>(button->get<int>());
  link.deskZone = static_cast<uint8_t>(zone->get<int>());
  bool ok = true;
  link.huiZone = optionalInt(row, "huiZone", ok);
  link.huiPort = optionalInt(row, "huiPort", ok);
  if (auto it = row.find("local"); it != row.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    link.local = it->get<std::string>();
  }
  if (!ok) return std::nullopt;
  return link;
}

}  // namespace

std::optional<std::vector<ButtonLink>> decode(std::string_view text) {
  json rows = json::parse(text, nullptr, false);
  if (!rows.is_array()) return std::nullopt;
  std::vector<ButtonLink> out;
  for (const auto& row : rows) {
    auto link = decodeRow(row);
    if (!link) return std::nullopt;
    out.push_back(std::move(*link));
  }
  return out;
}

std::string encode(std::span<const ButtonLink> rows) {
  ordered_json out = ordered_json::array();
  for (const auto& r : rows) {
    ordered_json row = {{"label", r.label}, {"deskButton", r.deskButton}, {"deskZone", r.deskZone}};
    if (r.huiZone) row["huiZone"] = *r.huiZone;
    if (r.huiPort) row["huiPort"] = *r.huiPort;
    if (r.local) row["local"] = *r.local;
    out.push_back(std::move(row));
  }
  return out.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace ButtonMap
