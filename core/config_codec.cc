// The text of "config.json": decoding and encoding, apart from the file itself (config.cc).
#include "core/config.h"

#include "core/json_fields.h"

#include <nlohmann/json.hpp>

#include <array>

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 3> kModeNames = {"display", "dark", "mirror"};

// A member that is missing or of another kind fails the whole file.
template <typename T>
bool take(std::optional<T> member, T& out) {
  if (!member) return false;
  out = std::move(*member);
  return true;
}

// The members of "networkMidi.pair" that are texts; each other one is left out with a warning.
std::map<std::string, std::string> takePairs(const json& pair, Config::DecodeNotes& notes) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : pair.items()) {
    if (value.is_string())
      out[key] = value.get<std::string>();
    else
      notes.warnings.push_back("Settings: networkMidi.pair.\"" + key + "\" must be a text; left out.");
  }
  return out;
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
  for (auto [key, flag] : {std::pair{"enabled", &out.enabled}, std::pair{"ownSubnets", &out.ownSubnets}}) {
    if (!JsonField::find(net, key)) continue;
    if (auto v = JsonField::boolean(net, key))
      *flag = *v;
    else
      warn(key, "true or false");
  }
  if (JsonField::find(net, "firstPort")) {
    if (auto v = JsonField::integer(net, "firstPort", {1024, 65528}); v && *v % 2 == 0)
      out.firstPort = static_cast<int>(*v);
    else
      warn("firstPort", "an even port number from 1024 to 65528");
  }
  for (auto [key, list] : {std::pair{"invite", &out.invite}, std::pair{"allow", &out.allow}}) {
    if (!JsonField::find(net, key)) continue;
    if (auto v = JsonField::texts(net, key))
      *list = std::move(*v);
    else
      warn(key, "a list of texts");
  }
  if (JsonField::find(net, "pair")) {
    if (const json* pair = JsonField::object(net, "pair"))
      out.pair = takePairs(*pair, notes);
    else
      warn("pair", "an object whose members are texts");
  }
  for (const auto& [key, value] : net.items())
    if (key != "enabled" && key != "firstPort" && key != "invite" && key != "allow" && key != "ownSubnets" &&
        key != "pair")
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
  bool ok =
      take(JsonField::texts(object, "unitOrder"), c.unitOrder) &&
      take(JsonField::text(object, "cloudURL"), c.cloudURL) &&
      take(JsonField::text(object, "deviceKey"), c.deviceKey) && take(JsonField::text(object, "extraUnits"), mode) &&
      take(JsonField::boolean(object, "vpotInvert"), c.vpotInvert) &&
      take(JsonField::boolean(object, "jogInvert"), c.jogInvert) && take(JsonField::text(object, "topRow"), c.topRow) &&
      take(JsonField::number(object, "touchReleaseDebounce"), c.touchReleaseDebounce) &&
      take(JsonField::boolean(object, "ptslEnabled"), c.ptslEnabled);
  c.interface = JsonField::nullableText(object, "interface", ok);
  if (!ok) return std::nullopt;
  auto parsedMode = extraUnitModeNamed(mode);
  if (!parsedMode) return std::nullopt;
  c.extraUnits = *parsedMode;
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
        {"allow", networkMidi.allow},
        {"ownSubnets", networkMidi.ownSubnets},
        {"pair", networkMidi.pair}}},
  };
  if (interface) object["interface"] = *interface;
  // nlohmann::json keeps object keys sorted.
  return object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
