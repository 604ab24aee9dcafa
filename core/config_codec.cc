// The text of "config.json": decoding and encoding, apart from the file itself (config.cc).
#include "core/config.h"

#include <nlohmann/json.hpp>

#include <array>
#include <type_traits>

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 3> kModeNames = {"display", "dark", "mirror"};

template <typename T>
bool take(const json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else if constexpr (std::is_same_v<T, double>) {
    if (!it->is_number()) return false;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  }
  out = it->get<T>();
  return true;
}

bool takeStrings(const json& object, const char* key, std::vector<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return false;
  out.clear();
  for (const auto& v : *it) {
    if (!v.is_string()) return false;
    out.push_back(v.get<std::string>());
  }
  return true;
}

}  // namespace

std::string_view extraUnitModeName(ExtraUnitMode mode) {
  return kModeNames[static_cast<size_t>(mode)];
}

std::optional<ExtraUnitMode> extraUnitModeNamed(std::string_view name) {
  for (size_t i = 0; i < kModeNames.size(); ++i)
    if (kModeNames[i] == name) return static_cast<ExtraUnitMode>(i);
  return std::nullopt;
}

std::optional<Config> Config::decode(std::string_view text) {
  json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  Config c;
  std::string mode;
  bool ok = takeStrings(object, "unitOrder", c.unitOrder) && take(object, "cloudURL", c.cloudURL) &&
            take(object, "deviceKey", c.deviceKey) && take(object, "extraUnits", mode) &&
            take(object, "vpotInvert", c.vpotInvert) && take(object, "jogInvert", c.jogInvert) &&
            take(object, "topRow", c.topRow) &&
            take(object, "touchReleaseDebounce", c.touchReleaseDebounce) &&
            take(object, "ptslEnabled", c.ptslEnabled);
  if (!ok) return std::nullopt;
  auto parsedMode = extraUnitModeNamed(mode);
  if (!parsedMode) return std::nullopt;
  c.extraUnits = *parsedMode;
  if (auto it = object.find("interface"); it != object.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    c.interface = it->get<std::string>();
  }
  return c;
}

std::string Config::encode() const {
  json object = {
      {"unitOrder", unitOrder},
      {"cloudURL", cloudURL},
      {"deviceKey", deviceKey},
      {"extraUnits", std::string(extraUnitModeName(extraUnits))},
      {"vpotInvert", vpotInvert},
      {"jogInvert", jogInvert},
      {"topRow", topRow},
      {"touchReleaseDebounce", touchReleaseDebounce},
      {"ptslEnabled", ptslEnabled},
  };
  if (interface) object["interface"] = *interface;
  // nlohmann::json keeps object keys sorted.
  return object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
