// The text of "config.json": decoding and encoding, apart from the file itself (config.cc).
#include "core/config.h"

#include "core/json_fields.h"
#include "core/settings_table.h"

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

// Indexed by the numeric value of ExtraUnitMode: extraUnitModeName and extraUnitModeNamed cast
// between the enum and the position here, so the order must follow the enum's. The texts are also
// what the settings file stores; a file holding a text that is no longer listed fails to decode.
constexpr std::array<std::string_view, 3> kModeNames = {"display", "dark", "mirror"};
// Indexed by TopRowMode in the same way, but an unlisted text in a file costs a warning, not the
// whole file.
constexpr std::array<std::string_view, 3> kTopRowNames = {"db", "name", "blank"};

// A bad member: its path ("networkMidi.firstPort"), the rule it breaks ("must be true or
// false"), for the decoder's warning what was found (a choice's text) and what is done instead
// ("using the default"). `setAside`: the whole file is.
struct Problem {
  std::string path;
  std::string rule;
  std::string found;
  std::string outcome;
  bool setAside = false;
};

// Reads `row` from `parent` into `c`, each break of its rules one problem (see
// settings_table.h for what each strictness does with it).
void readRow(const Setting& row, const json& parent, Config& c, std::vector<Problem>& problems) {
  const std::string path(row.key);
  const json* v = JsonField::find(parent, row.member());
  if (!v || (row.strictness == Strictness::optional && v->is_null())) {
    if (row.strictness == Strictness::required)
      problems.push_back({path, "missing (without it no setting in the file is used)", "", "", true});
    return;
  }
  const std::string rule = "must be " + std::string(row.want);
  if (row.kind == SettingKind::textMap && v->is_object()) {
    // Each member that is not a text is left out, the others kept.
    for (const auto& [key, value] : v->items())
      if (!value.is_string()) problems.push_back({path + ".\"" + key + "\"", "must be a text", "", "left out"});
  }
  if (settingFits(row, parent, row.member())) {
    row.set(c, *v);
    return;
  }
  const bool lenient = row.strictness == Strictness::lenient ||
                       (!row.outcome.empty() && settingHasType(row, parent, row.member()));
  const std::string found = row.kind == SettingKind::choice && v->is_string()
                                ? ", not \"" + v->get<std::string>() + "\""
                                : std::string();
  problems.push_back({path, rule, found, std::string(row.outcome), !lenient});
}

// Reads every row of the table from `object`: the top-level members, then each section (a
// section that is missing keeps its defaults). False when `object` has no "networkMidi".
bool readAll(const json& object, Config& c, std::vector<Problem>& problems) {
  for (const Setting& row : settingsTable())
    if (row.section().empty()) readRow(row, object, c, problems);
  bool hasNetworkMidi = false;
  for (const SettingsSection& section : settingsSections()) {
    const json* value = JsonField::find(object, section.key);
    if (section.key == "networkMidi") hasNetworkMidi = value != nullptr;
    if (!value || (section.nullMeansAbsent && value->is_null())) continue;
    if (!value->is_object()) {
      problems.push_back({std::string(section.key), "must be an object", "", std::string(section.outcome)});
      continue;
    }
    for (const Setting& row : settingsTable())
      if (row.section() == section.key) readRow(row, *value, c, problems);
    for (const auto& [key, member] : value->items())
      if (!settingNamed(std::string(section.key) + "." + key))
        problems.push_back({std::string(section.key) + "." + key, "is not a setting", "", "ignored"});
  }
  return hasNetworkMidi;
}

}  // namespace

// The value indexes the table unchecked, so `mode` must be one of the listed modes.
std::string_view extraUnitModeName(ExtraUnitMode mode) {
  return kModeNames[static_cast<size_t>(mode)];
}

// Compares exactly, case included: "dark" is found at index 1, while "Dark" gives nothing.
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
  std::vector<Problem> problems;
  const bool hasNetworkMidi = readAll(object, c, problems);
  if (std::ranges::any_of(problems, [](const Problem& p) { return p.setAside; })) return std::nullopt;
  // A bad host leaves none: never half a destination.
  if (c.scripting.host.empty()) c.scripting = {};
  if (notes) {
    notes->networkMidiMissing = !hasNetworkMidi;
    for (const auto& p : problems)
      notes->warnings.push_back("Settings: " + p.path + " " + p.rule + p.found + "; " + p.outcome + ".");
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
  Config ignored;
  std::vector<Problem> found;
  readAll(object, ignored, found);
  std::vector<std::string> out;
  for (const auto& p : found) out.push_back(p.path + ": " + p.rule);
  for (const auto& item : object.items()) {
    const std::string& key = item.key();
    const bool known = settingNamed(key) || std::ranges::any_of(settingsSections(), [&](const SettingsSection& s) {
                         return s.key == key;
                       });
    if (!known) out.push_back(key + ": is not a setting");
  }
  return out;
}

std::string Config::encode() const {
  json object = json::object();
  for (const Setting& row : settingsTable()) {
    if (!row.section().empty()) {
      const auto& sections = settingsSections();
      auto section = std::ranges::find_if(sections, [&](const SettingsSection& s) { return s.key == row.section(); });
      if (section != sections.end() && !section->written(*this)) continue;
    }
    json value = row.get(*this);
    if (row.strictness == Strictness::optional && value.is_null()) continue;
    if (row.section().empty())
      object[std::string(row.key)] = std::move(value);
    else
      object[std::string(row.section())][std::string(row.member())] = std::move(value);
  }
  // nlohmann::json keeps object keys sorted.
  return object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
