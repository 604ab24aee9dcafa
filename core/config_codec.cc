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

// Reads the lenient "networkMidi" object; each bad member keeps its default and adds a warning.
void takeNetworkMidi(const json& object, NetworkMidiSettings& out, Config::DecodeNotes& notes) {
  auto it = object.find("networkMidi");
  if (it == object.end()) {
    notes.networkMidiMissing = true;
    return;
  }
  auto warn = [&](const std::string& key, const std::string& want) {
    notes.warnings.push_back("Settings: networkMidi." + key + " must be " + want + "; using the default.");
  };
  if (!it->is_object()) {
    notes.warnings.push_back("Settings: networkMidi must be an object; using the defaults.");
    return;
  }
  const json& net = *it;
  if (auto v = net.find("enabled"); v != net.end()) {
    if (v->is_boolean())
      out.enabled = v->get<bool>();
    else
      warn("enabled", "true or false");
  }
  if (auto v = net.find("firstPort"); v != net.end()) {
    if (v->is_number_integer() && v->get<long long>() >= 1024 && v->get<long long>() <= 65528 &&
        v->get<long long>() % 2 == 0)
      out.firstPort = v->get<int>();
    else
      warn("firstPort", "an even port number from 1024 to 65528");
  }
  for (auto [key, list] : {std::pair{"invite", &out.invite}, std::pair{"allow", &out.allow}}) {
    auto v = net.find(key);
    if (v == net.end()) continue;
    std::vector<std::string> strings;
    bool good = v->is_array();
    for (const auto& e : good ? *v : json::array()) {
      if (!e.is_string()) {
        good = false;
        break;
      }
      strings.push_back(e.get<std::string>());
    }
    if (good)
      *list = std::move(strings);
    else
      warn(key, "a list of texts");
  }
  for (const auto& [key, value] : net.items())
    if (key != "enabled" && key != "firstPort" && key != "invite" && key != "allow")
      notes.warnings.push_back("Settings: networkMidi." + key + " is not a setting; ignored.");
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

std::optional<Config> Config::decode(std::string_view text, DecodeNotes* notes) {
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
  DecodeNotes ignored;
  takeNetworkMidi(object, c.networkMidi, notes ? *notes : ignored);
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
      {"networkMidi",
       {{"enabled", networkMidi.enabled},
        {"firstPort", networkMidi.firstPort},
        {"invite", networkMidi.invite},
        {"allow", networkMidi.allow}}},
  };
  if (interface) object["interface"] = *interface;
  // nlohmann::json keeps object keys sorted.
  return object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
