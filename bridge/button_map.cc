#include "bridge/button_map.h"

#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace ButtonMap {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kFileName = "button-map.json";

std::optional<int> optionalInt(const json& row, const char* key, bool& ok) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<int>();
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

std::string normalised(std::string_view name) {
  std::string s = toLower(name);
  std::erase(s, ' ');
  return s;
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

std::vector<ButtonLink> load(const std::filesystem::path& folder) {
  const auto path = folder / kFileName;
  if (auto text = readFile(path)) {
    auto rows = decode(*text);
    if (rows && !rows->empty()) return *rows;
    if (!rows) keepUnreadable(path);
  }
  if (auto written = writeFileAtomic(path, encode(defaults())); !written)
    Log::warn("The default button map was not saved: " + written.error());
  return defaults();
}

const std::vector<ButtonLink>& links() {
  static const auto& rows = *new std::vector<ButtonLink>(load(Paths::support()));
  return rows;
}

std::vector<const ButtonLink*> forHUI(std::span<const ButtonLink> rows, int zone, int port) {
  std::vector<const ButtonLink*> out;
  for (const auto& r : rows)
    if (r.huiZone == zone && r.huiPort == port) out.push_back(&r);
  return out;
}

const ButtonLink* byName(std::span<const ButtonLink> rows, std::string_view name) {
  const std::string wanted = normalised(name);
  for (const auto& r : rows)
    if (normalised(r.label) == wanted) return &r;
  for (const auto& r : rows)
    if (normalised(r.label).find(wanted) != std::string::npos) return &r;
  return nullptr;
}

}  // namespace ButtonMap
