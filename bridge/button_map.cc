#include "bridge/button_map.h"

#include "bridge/hui_switch.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"

#include <algorithm>

namespace ButtonMap {
namespace {

constexpr const char* kFileName = "button-map.json";

std::string normalised(std::string_view name) {
  std::string s = toLower(name);
  std::erase(s, ' ');
  return s;
}

}  // namespace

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

std::expected<void, std::string> save(const std::filesystem::path& folder, std::span<const ButtonLink> rows) {
  return writeFileAtomic(folder / kFileName, encode(rows));
}

std::vector<const ButtonLink*> forHUI(std::span<const ButtonLink> rows, int zone, int key) {
  std::vector<const ButtonLink*> out;
  for (const auto& r : rows)
    if (r.huiSwitch() == HUISwitch{zone, key}) out.push_back(&r);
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
