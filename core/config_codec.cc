// The text of "config.json": decoding and encoding, apart from the file itself (config.cc).
#include "core/config.h"

#include "core/json_fields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 3> kModeNames = {"display", "dark", "mirror"};
constexpr std::array<std::string_view, 3> kTopRowNames = {"db", "name", "blank"};

// A member that is missing or of another kind fails the whole file.
template <typename T>
bool take(std::optional<T> member, T& out) {
  if (!member) return false;
  out = std::move(*member);
  return true;
}

// A bad member: its path ("networkMidi.firstPort"), the rule it breaks ("must be true or
// false") and, for the decoder's warning, what is done instead ("using the default").
struct Problem {
  std::string path;
  std::string rule;
  std::string outcome;
};

// The members of "networkMidi.pair" that are texts; each other one is left out, a problem.
std::map<std::string, std::string> takePairs(const json& pair, std::vector<Problem>& problems) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : pair.items()) {
    if (value.is_string())
      out[key] = value.get<std::string>();
    else
      problems.push_back({"networkMidi.pair.\"" + key + "\"", "must be a text", "left out"});
  }
  return out;
}

// Reads the lenient "networkMidi" object; each bad member keeps its default and is a problem.
// False when the object is missing.
bool takeNetworkMidi(const json& object, NetworkMidiSettings& out, std::vector<Problem>& problems) {
  auto it = object.find("networkMidi");
  if (it == object.end()) return false;
  auto bad = [&](const std::string& key, const std::string& want) {
    problems.push_back({"networkMidi." + key, "must be " + want, "using the default"});
  };
  if (!it->is_object()) {
    problems.push_back({"networkMidi", "must be an object", "using the defaults"});
    return true;
  }
  const json& net = *it;
  for (auto [key, flag] : {std::pair{"enabled", &out.enabled}, std::pair{"ownSubnets", &out.ownSubnets}}) {
    if (!JsonField::find(net, key)) continue;
    if (auto v = JsonField::boolean(net, key))
      *flag = *v;
    else
      bad(key, "true or false");
  }
  if (JsonField::find(net, "firstPort")) {
    if (auto v = JsonField::integer(net, "firstPort", {1024, 65528}); v && *v % 2 == 0)
      out.firstPort = static_cast<int>(*v);
    else
      bad("firstPort", "an even port number from 1024 to 65528");
  }
  for (auto [key, list] : {std::pair{"invite", &out.invite}, std::pair{"allow", &out.allow}}) {
    if (!JsonField::find(net, key)) continue;
    if (auto v = JsonField::texts(net, key))
      *list = std::move(*v);
    else
      bad(key, "a list of texts");
  }
  if (JsonField::find(net, "pair")) {
    if (const json* pair = JsonField::object(net, "pair"))
      out.pair = takePairs(*pair, problems);
    else
      bad("pair", "an object whose members are texts");
  }
  for (const auto& [key, value] : net.items())
    if (key != "enabled" && key != "firstPort" && key != "invite" && key != "allow" && key != "ownSubnets" &&
        key != "pair")
      problems.push_back({"networkMidi." + key, "is not a setting", "ignored"});
  return true;
}

// Reads the lenient "web" object as "networkMidi" is read; missing, the defaults.
void takeWeb(const json& object, WebSettings& out, std::vector<Problem>& problems) {
  auto it = object.find("web");
  if (it == object.end()) return;
  if (!it->is_object()) {
    problems.push_back({"web", "must be an object", "using the defaults"});
    return;
  }
  const json& web = *it;
  if (JsonField::find(web, "enabled")) {
    if (auto v = JsonField::boolean(web, "enabled"))
      out.enabled = *v;
    else
      problems.push_back({"web.enabled", "must be true or false", "using the default"});
  }
  if (JsonField::find(web, "port")) {
    if (auto v = JsonField::integer(web, "port", {1, 65535}))
      out.port = static_cast<int>(*v);
    else
      problems.push_back({"web.port", "must be a port number from 1 to 65535", "using the default"});
  }
  for (const auto& [key, value] : web.items())
    if (key != "enabled" && key != "port") problems.push_back({"web." + key, "is not a setting", "ignored"});
}

// A host or user name that ssh reads as itself and nothing else: no option ('-'), no space or
// control character, nothing that would be a second word or a user in the host.
bool plainSSHName(const std::string& name) {
  if (name.empty() || name.front() == '-') return false;
  return std::ranges::none_of(name, [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return u <= 0x20 || u == 0x7f || ch == '@' || ch == '\'' || ch == '"' || ch == '\\';
  });
}

// Reads the lenient "scripting" object as "web" is read; missing, Pro Tools on this computer.
void takeScripting(const json& object, ScriptingSettings& out, std::vector<Problem>& problems) {
  auto it = object.find("scripting");
  if (it == object.end() || it->is_null()) return;
  if (!it->is_object()) {
    problems.push_back({"scripting", "must be an object", "Pro Tools is reached on this computer"});
    return;
  }
  const json& s = *it;
  for (auto [key, text] : {std::pair{"host", &out.host}, std::pair{"user", &out.user}}) {
    if (!JsonField::find(s, key)) continue;
    auto v = JsonField::text(s, key);
    if (v && (v->empty() || plainSSHName(*v)))
      *text = std::move(*v);
    else
      problems.push_back({std::string("scripting.") + key,
                          "must be a name without spaces, quotes or '@' that does not start with '-'",
                          std::string(key) == "host" ? "Pro Tools is reached on this computer" : "using none"});
  }
  if (JsonField::find(s, "port")) {
    if (auto v = JsonField::integer(s, "port", {1, 65535}))
      out.port = static_cast<int>(*v);
    else
      problems.push_back({"scripting.port", "must be a port number from 1 to 65535", "using 22"});
  }
  for (const auto& [key, value] : s.items())
    if (key != "host" && key != "user" && key != "port")
      problems.push_back({"scripting." + key, "is not a setting", "ignored"});
}

// The strict members: each must be there (but "interface") and of its kind, or the whole file
// is set aside. `fits` says whether a member that is there is of the right kind.
struct Member {
  std::string_view key;
  std::string_view want;
  bool (*fits)(const json& object, std::string_view key);
  bool required = true;
};

bool isText(const json& o, std::string_view k) { return JsonField::text(o, k).has_value(); }
bool isBoolean(const json& o, std::string_view k) { return JsonField::boolean(o, k).has_value(); }

const std::array<Member, 10> kMembers = {{
    {"unitOrder", "a list of texts",
     [](const json& o, std::string_view k) { return JsonField::texts(o, k).has_value(); }},
    {"interface", "a text or null",
     [](const json& o, std::string_view k) {
       bool ok = true;
       (void)JsonField::nullableText(o, k, ok);
       return ok;
     },
     false},
    {"cloudURL", "a text", isText},
    {"deviceKey", "a text", isText},
    {"extraUnits", "one of \"display\", \"dark\", \"mirror\"",
     [](const json& o, std::string_view k) {
       auto name = JsonField::text(o, k);
       return name && extraUnitModeNamed(*name).has_value();
     }},
    {"vpotInvert", "true or false", isBoolean},
    {"jogInvert", "true or false", isBoolean},
    {"topRow", "one of \"db\", \"name\", \"blank\"",
     [](const json& o, std::string_view k) {
       auto name = JsonField::text(o, k);
       return name && topRowModeNamed(*name).has_value();
     }},
    {"touchReleaseDebounce", "a number",
     [](const json& o, std::string_view k) { return JsonField::number(o, k).has_value(); }},
    {"ptslEnabled", "true or false", isBoolean},
}};

}  // namespace

std::string_view extraUnitModeName(ExtraUnitMode mode) {
  return kModeNames[static_cast<size_t>(mode)];
}

std::optional<ExtraUnitMode> extraUnitModeNamed(std::string_view name) {
  for (size_t i = 0; i < kModeNames.size(); ++i)
    if (kModeNames[i] == name) return static_cast<ExtraUnitMode>(i);
  return std::nullopt;
}

std::string_view topRowModeName(TopRowMode mode) { return kTopRowNames[static_cast<size_t>(mode)]; }

std::optional<TopRowMode> topRowModeNamed(std::string_view name) {
  for (size_t i = 0; i < kTopRowNames.size(); ++i)
    if (kTopRowNames[i] == name) return static_cast<TopRowMode>(i);
  return std::nullopt;
}

std::optional<Config> Config::decode(std::string_view text, DecodeNotes* notes) {
  json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  Config c;
  std::string mode;
  std::string topRow;
  bool ok =
      take(JsonField::texts(object, "unitOrder"), c.unitOrder) &&
      take(JsonField::text(object, "cloudURL"), c.cloudURL) &&
      take(JsonField::text(object, "deviceKey"), c.deviceKey) && take(JsonField::text(object, "extraUnits"), mode) &&
      take(JsonField::boolean(object, "vpotInvert"), c.vpotInvert) &&
      take(JsonField::boolean(object, "jogInvert"), c.jogInvert) && take(JsonField::text(object, "topRow"), topRow) &&
      take(JsonField::number(object, "touchReleaseDebounce"), c.touchReleaseDebounce) &&
      take(JsonField::boolean(object, "ptslEnabled"), c.ptslEnabled);
  c.interface = JsonField::nullableText(object, "interface", ok);
  if (!ok) return std::nullopt;
  auto parsedMode = extraUnitModeNamed(mode);
  if (!parsedMode) return std::nullopt;
  c.extraUnits = *parsedMode;
  std::vector<Problem> problems;
  // Any other text always showed the dB readout; it still does, now with a warning.
  if (auto parsedTopRow = topRowModeNamed(topRow))
    c.topRow = *parsedTopRow;
  else
    problems.push_back(
        {"topRow", "must be one of \"db\", \"name\", \"blank\", not \"" + topRow + "\"", "the level in dB is shown"});
  const bool hasNetworkMidi = takeNetworkMidi(object, c.networkMidi, problems);
  takeWeb(object, c.web, problems);
  takeScripting(object, c.scripting, problems);
  // A bad host leaves none: never half a destination.
  if (c.scripting.host.empty()) c.scripting = {};
  if (notes) {
    notes->networkMidiMissing = !hasNetworkMidi;
    for (const auto& p : problems)
      notes->warnings.push_back("Settings: " + p.path + " " + p.rule + "; " + p.outcome + ".");
  }
  return c;
}

std::vector<std::string> Config::problems(std::string_view text) {
  json object;
  try {
    object = json::parse(text);
  } catch (const json::parse_error& e) {
    // What follows nlohmann's "[json.exception.parse_error.101] ": where and what.
    std::string what = e.what();
    if (auto at = what.find("] "); at != std::string::npos) what.erase(0, at + 2);
    return {"not JSON: " + what};
  }
  if (!object.is_object()) return {"the settings must be one JSON object"};
  std::vector<std::string> out;
  for (const auto& m : kMembers) {
    if (!JsonField::find(object, m.key)) {
      if (m.required) out.push_back(std::string(m.key) + ": missing (without it no setting in the file is used)");
    } else if (!m.fits(object, m.key)) {
      out.push_back(std::string(m.key) + ": must be " + std::string(m.want));
    }
  }
  NetworkMidiSettings ignored;
  std::vector<Problem> found;
  takeNetworkMidi(object, ignored, found);
  WebSettings ignoredWeb;
  takeWeb(object, ignoredWeb, found);
  ScriptingSettings ignoredScripting;
  takeScripting(object, ignoredScripting, found);
  for (const auto& p : found) out.push_back(p.path + ": " + p.rule);
  for (const auto& item : object.items()) {
    const std::string& key = item.key();
    const bool known = key == "networkMidi" || key == "web" || key == "scripting" ||
                       std::any_of(kMembers.begin(), kMembers.end(), [&](const Member& m) { return m.key == key; });
    if (!known) out.push_back(key + ": is not a setting");
  }
  return out;
}

std::string Config::encode() const {
  json object = {
      {"unitOrder", unitOrder},
      {"cloudURL", cloudURL},
      {"deviceKey", deviceKey},
      {"extraUnits", std::string(extraUnitModeName(extraUnits))},
      {"vpotInvert", vpotInvert},
      {"jogInvert", jogInvert},
      {"topRow", std::string(topRowModeName(topRow))},
      {"touchReleaseDebounce", touchReleaseDebounce},
      {"ptslEnabled", ptslEnabled},
      {"networkMidi",
       {{"enabled", networkMidi.enabled},
        {"firstPort", networkMidi.firstPort},
        {"invite", networkMidi.invite},
        {"allow", networkMidi.allow},
        {"ownSubnets", networkMidi.ownSubnets},
        {"pair", networkMidi.pair}}},
      {"web", {{"enabled", web.enabled}, {"port", web.port}}},
  };
  if (interface) object["interface"] = *interface;
  if (!scripting.host.empty())
    object["scripting"] = {{"host", scripting.host}, {"user", scripting.user}, {"port", scripting.port}};
  // nlohmann::json keeps object keys sorted.
  return object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
