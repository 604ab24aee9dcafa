// The settings table against the codec and the page: every row, whatever its kind, decodes,
// encodes, is checked by Config::problems and shown (or not) on the page as the row says, so a
// new row is covered here by being a row. Then the page's change merged into the file, and the
// parts a change puts in force, as tables of cases.
#include "core/settings_table.h"

#include "core/config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// The settings file of a default Config with a key: every strict member present.
json baseFile() {
  Config c;
  c.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  return json::parse(c.encode());
}

void put(json& file, const Setting& row, json value) {
  if (row.section().empty())
    file[std::string(row.key)] = std::move(value);
  else
    file[std::string(row.section())][std::string(row.member())] = std::move(value);
}

const json* at(const json& file, const Setting& row) {
  if (row.section().empty()) return file.contains(row.key) ? &file[std::string(row.key)] : nullptr;
  const std::string s(row.section()), m(row.member());
  return file.contains(s) && file[s].is_object() && file[s].contains(m) ? &file[s][m] : nullptr;
}

// A value of the row's kind other than the default.
json goodValue(const Setting& row) {
  switch (row.kind) {
    case SettingKind::boolean:
      return !row.get(Config{}).get<bool>();
    case SettingKind::integer:
      return row.min + row.step * 3;
    case SettingKind::number:
      return 1.5;
    case SettingKind::text:
      return "eth7";
    case SettingKind::sshName:
      return "studio-mac.local";
    case SettingKind::texts:
      return json::array({"one", "two"});
    case SettingKind::choice:
      return row.choices.back();
    case SettingKind::textMap:
      return {{"Vantlow 1", "Mac: Session 1"}};
  }
  return nullptr;
}

// Values the row must refuse.
std::vector<json> badValues(const Setting& row) {
  switch (row.kind) {
    case SettingKind::boolean:
      return {"yes", 1};
    case SettingKind::integer: {
      std::vector<json> out = {row.min - 1, row.max + 1, std::to_string(row.min), 1.5};
      if (row.step > 1) out.push_back(row.min + 1);
      return out;
    }
    case SettingKind::number:
      return {"1", true};
    case SettingKind::text:
      return {5, json::array()};
    case SettingKind::sshName:
      return {"-oProxyCommand=sh", "two words", "user@host", 22};
    case SettingKind::texts:
      return {"one", json::array({1})};
    case SettingKind::choice:
      return {"sideways", 3};
    case SettingKind::textMap:
      return {json::array(), "pairs"};
  }
  return {};
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::ranges::find(lines, line) != lines.end();
}

TEST(SettingsTable, EveryRowDecodesEncodesAndIsShownAsItSays) {
  for (const Setting& row : settingsTable()) {
    SCOPED_TRACE(std::string(row.key));
    ASSERT_TRUE(row.get && row.set);
    ASSERT_FALSE(row.want.empty());
    ASSERT_FALSE(row.label.empty());
    if (row.strictness == Strictness::lenient) {
      EXPECT_FALSE(row.outcome.empty()) << "a lenient row says what it does";
    }
    EXPECT_EQ(settingNamed(row.key), &row);

    json file = baseFile();
    const json good = goodValue(row);
    put(file, row, good);
    // A section written only for some settings (scripting without a host is none) is written
    // for the value tried here.
    if (row.section() == "scripting" && row.member() != "host") file["scripting"]["host"] = "studio-mac.local";
    EXPECT_EQ(Config::problems(file.dump()), std::vector<std::string>{});
    Config::DecodeNotes notes;
    const auto decoded = Config::decode(file.dump(), &notes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(notes.warnings, std::vector<std::string>{});
    EXPECT_EQ(row.get(*decoded), good);
    const json encoded = json::parse(decoded->encode());
    const json* written = at(encoded, row);
    ASSERT_TRUE(written) << encoded.dump();
    EXPECT_EQ(*written, good);

    const json view = pageView(*decoded);
    const json* shown = at(view, row);
    EXPECT_EQ(shown != nullptr, row.page != OnPage::hidden) << view.dump();
    if (shown) {
      EXPECT_EQ(*shown, good);
    }
    const json form = pageForm();
    const bool inForm = std::ranges::any_of(form, [&](const json& r) { return r["key"] == row.key; });
    EXPECT_EQ(inForm, row.page != OnPage::hidden);
  }
}

TEST(SettingsTable, EveryRowRefusesWhatBreaksItsRuleAsItsStrictnessSays) {
  for (const Setting& row : settingsTable()) {
    for (const json& bad : badValues(row)) {
      SCOPED_TRACE(std::string(row.key) + " = " + bad.dump());
      json file = baseFile();
      put(file, row, bad);
      const std::string path(row.key);
      EXPECT_TRUE(hasLine(Config::problems(file.dump()), path + ": must be " + std::string(row.want)))
          << json(Config::problems(file.dump())).dump();

      Config::DecodeNotes notes;
      const auto decoded = Config::decode(file.dump(), &notes);
      const bool ofItsType =
          settingHasType(row, row.section().empty() ? file : file[std::string(row.section())], row.member());
      const bool setAside = row.strictness != Strictness::lenient && (row.outcome.empty() || !ofItsType);
      if (setAside) {
        EXPECT_FALSE(decoded) << "a bad strict member sets the whole file aside";
        continue;
      }
      ASSERT_TRUE(decoded);
      EXPECT_EQ(row.get(*decoded), row.get(Config{})) << "a bad value keeps the default";
      ASSERT_FALSE(notes.warnings.empty());
      EXPECT_TRUE(notes.warnings.back().starts_with("Settings: " + path + " must be " + std::string(row.want)))
          << notes.warnings.back();
      EXPECT_TRUE(notes.warnings.back().ends_with("; " + std::string(row.outcome) + ".")) << notes.warnings.back();
    }
  }
}

TEST(SettingsTable, AMissingMemberSetsTheFileAsideOnlyWhenRequired) {
  for (const Setting& row : settingsTable()) {
    SCOPED_TRACE(std::string(row.key));
    json file = baseFile();
    if (row.section().empty())
      file.erase(std::string(row.key));
    else if (file.contains(row.section()))
      file[std::string(row.section())].erase(std::string(row.member()));
    const auto problems = Config::problems(file.dump());
    const auto decoded = Config::decode(file.dump());
    if (row.strictness == Strictness::required) {
      EXPECT_TRUE(hasLine(problems, std::string(row.key) + ": missing (without it no setting in the file is used)"));
      EXPECT_FALSE(decoded);
    } else {
      EXPECT_EQ(problems, std::vector<std::string>{});
      ASSERT_TRUE(decoded);
      EXPECT_EQ(row.get(*decoded), row.get(Config{}));
    }
  }
}

TEST(SettingsTable, ThePagesChangeIsMergedOnlyWhereThePageMayChange) {
  const json file = baseFile();
  const std::string notHere = ": is not a setting the page changes";
  const std::string fileOnly = ": is set in the settings file on the box, not from the page";
  struct Case {
    const char* name;
    json change;
    std::vector<std::string> problems;
    const char* key = nullptr;  // where the change lands, when it does
  };
  const Case cases[] = {
      {"a bridge setting", {{"vpotInvert", true}}, {}, "vpotInvert"},
      {"a section member", {{"networkMidi", {{"allow", {"10.1.0.0/16"}}}}}, {}, "allow"},
      {"the interface cleared", {{"interface", nullptr}}, {}, "interface"},
      {"the device key", {{"deviceKey", "ZZZZZZZZZZZZZZZZZZZZZZZZ"}}, {"deviceKey" + notHere}},
      {"the pairing, which the menu writes",
       {{"networkMidi", {{"pair", json::object()}}}},
       {"networkMidi.pair" + notHere}},
      {"the Pro Tools computer", {{"scripting", {{"host", "elsewhere"}}}}, {"scripting.host" + notHere}},
      {"a key of no setting", {{"colour", "red"}}, {"colour" + notHere}},
      {"a member of no setting", {{"web", {{"theme", "dark"}}}}, {"web.theme" + notHere}},
      {"a section that is not an object", {{"networkMidi", 5}}, {"networkMidi: must be an object"}},
      {"the assistant elsewhere", {{"cloudURL", "wss://elsewhere.example/link"}}, {"cloudURL" + fileOnly}},
      {"the page's port", {{"web", {{"port", 8443}}}}, {"web.port" + fileOnly}},
      {"what the page was shown, sent back", {{"cloudURL", file["cloudURL"]}, {"web", file["web"]}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json merged = file;
    EXPECT_EQ(mergePageChange(c.change, merged), c.problems);
    if (!c.problems.empty() || !c.key) continue;
    const json& expected = c.change.begin().value();
    if (c.change.begin().key() == "networkMidi")
      EXPECT_EQ(merged["networkMidi"]["allow"], expected["allow"]);
    else
      EXPECT_EQ(merged[c.change.begin().key()], expected);
  }
}

TEST(SettingsTable, AChangeNamesThePartsThatTakeItAndWhatWaitsForARestart) {
  struct Case {
    const char* name;
    void (*change)(Config&);
    Applies parts;
    std::vector<std::string> atRestart;
  };
  const Case cases[] = {
      {"nothing", [](Config&) {}, Applies::restart, {}},
      {"V-pots", [](Config& c) { c.vpotInvert = true; }, Applies::bridge, {}},
      {"the top row and the jog",
       [](Config& c) { c.topRow = TopRowMode::name, c.jogInvert = true; },
       Applies::bridge,
       {}},
      {"an allowed range",
       [](Config& c) { c.networkMidi.allow = {"10.0.0.0/8"}; },
       Applies::netmidi | Applies::web,
       {}},
      {"the ports and the interface",
       [](Config& c) { c.networkMidi.firstPort = 6000, c.interface = "eth1"; },
       Applies::restart,
       {"the desk interface", "network MIDI's first port"}},
      {"a restart and an at-once change",
       [](Config& c) { c.ptslEnabled = false, c.extraUnits = ExtraUnitMode::dark; },
       Applies::bridge,
       {"Pro Tools scripting"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config before, after;
    c.change(after);
    const SettingsChange changed = changedParts(before, after);
    EXPECT_EQ(changed.parts, c.parts);
    EXPECT_EQ(changed.atRestart, c.atRestart);
  }
}

}  // namespace
