// The button map as the page shows and edits it (bridge/button_map_page.h), and the HUI switch
// names it offers (bridge/hui_switch.h).
#include "bridge/button_map_page.h"

#include "bridge/button_map.h"
#include "bridge/hui_switch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>

using nlohmann::json;

namespace {

const json* rowIn(const json& view, int button, int zone) {
  for (const auto& r : view["rows"])
    if (r["deskButton"] == button && r["deskZone"] == zone) return &r;
  return nullptr;
}

const ButtonLink* linkIn(const std::vector<ButtonLink>& rows, int button, int zone) {
  const auto found =
      std::ranges::find_if(rows, [&](const ButtonLink& r) { return r.deskButton == button && r.deskZone == zone; });
  return found == rows.end() ? nullptr : &*found;
}

}  // namespace

TEST(HUISwitchNames, EachNamesOneSwitchAndEveryDefaultRowsSwitchHasOne) {
  std::set<std::string_view> names;
  std::set<HUISwitch> switches;
  std::vector<std::string_view> groupsSeen;
  for (const auto& n : HUISwitches::named()) {
    SCOPED_TRACE(std::string(n.name));
    EXPECT_TRUE(names.insert(n.name).second) << "a name twice";
    EXPECT_TRUE(switches.insert(n.sw).second) << "a switch named twice";
    EXPECT_EQ(HUISwitches::named(n.name), &n);
    EXPECT_EQ(HUISwitches::named(n.sw), &n);
    // A group's names are next to each other, so the page's lists hold each group once.
    if (groupsSeen.empty() || groupsSeen.back() != n.group) {
      EXPECT_EQ(std::ranges::count(groupsSeen, n.group), 0) << "group " << n.group << " comes back";
      groupsSeen.push_back(n.group);
    }
  }
  for (const auto& row : ButtonMap::defaults()) {
    const auto sw = row.huiSwitch();
    if (!sw) continue;
    SCOPED_TRACE(row.label);
    EXPECT_NE(HUISwitches::named(*sw), nullptr) << "the default row's switch has no name";
  }
  EXPECT_EQ(HUISwitches::named("Sollo"), nullptr);
  EXPECT_EQ(HUISwitches::named(HUISwitch{0x30, 2}), nullptr);
}

TEST(ButtonMapPage, ViewSaysWhatEachRowDoes) {
  std::vector<ButtonLink> rows = ButtonMap::defaults();
  rows.push_back({"Spare", 0x30, 0x1C, std::nullopt, std::nullopt, std::nullopt});
  rows.push_back({"Odd", 0x31, 0x1C, 0x30, 2, std::nullopt});
  const json view = ButtonMapPage::view(rows);
  struct Case {
    const char* name;
    int button, zone;
    const char* does;
    json hui, group;
    const char* text;
    bool isDefault;
    const char* note;  // a part of its one note, or nullptr for none
  };
  // Desk buttons as the desk sends them: Play is 0x10 in the transport section 0x1c.
  const Case cases[] = {
      {"a HUI switch", 0x10, 0x1C, "hui", "Play", "Transport", "HUI switch Play (Transport)", true, nullptr},
      {"a switch shared with three rows", 0x01, 0x1B, "hui", "Edit Mode", "Edit", "HUI switch Edit Mode (Edit)", true,
       "also on Shuffle, Spot, Grid"},
      {"a local action", 0x0B, 0x1B, "local", nullptr, nullptr,
       "Nudge: while held, the bank buttons move by one channel", true, nullptr},
      {"a word the bridge does not run", 0x00, 0x15, "reported", nullptr, nullptr, "Only reported (\"counterMode\")",
       true, nullptr},
      {"no action", 0x30, 0x1C, "none", nullptr, nullptr, "Nothing", true, "no action"},
      {"a switch with no name", 0x31, 0x1C, "hui", nullptr, nullptr, "HUI zone 0x30 key 2", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json* r = rowIn(view, c.button, c.zone);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ((*r)["does"], c.does);
    EXPECT_EQ((*r)["hui"], c.hui);
    EXPECT_EQ((*r)["group"], c.group);
    EXPECT_EQ((*r)["text"], c.text);
    EXPECT_EQ((*r)["isDefault"], c.isDefault);
    if (!c.note) {
      EXPECT_TRUE((*r)["notes"].empty()) << (*r)["notes"];
    } else {
      ASSERT_EQ((*r)["notes"].size(), 1u);
      EXPECT_NE((*r)["notes"][0].get<std::string>().find(c.note), std::string::npos) << (*r)["notes"][0];
    }
  }
  EXPECT_EQ(view["rows"].size(), rows.size());
  EXPECT_EQ(view["switches"][0]["group"], "Transport");
  EXPECT_EQ(view["locals"].size(), ButtonMapPage::localActions().size());
}

TEST(ButtonMapPage, EditsBecomeRowsOfTheFileFormat) {
  struct Case {
    const char* name;
    json edit;
    int button, zone;  // the row to look at afterwards
    std::optional<ButtonLink> want;  // that row; nothing when the edit is refused
    const char* error;
  };
  const ButtonLink audition = ButtonMap::defaults()[0];
  const Case cases[] = {
      {"a HUI switch by name",
       {{"rows", {{{"deskButton", 0x00}, {"deskZone", 0x1C}, {"hui", "Undo"}}}}},
       0x00,
       0x1C,
       ButtonLink{"Audition", 0x00, 0x1C, 0x08, 3, std::nullopt},
       nullptr},
      {"a local action",
       {{"rows", {{{"deskButton", 0x00}, {"deskZone", 0x1C}, {"local", "snapshot"}}}}},
       0x00,
       0x1C,
       ButtonLink{"Audition", 0x00, 0x1C, std::nullopt, std::nullopt, "snapshot"},
       nullptr},
      {"no action",
       {{"rows", {{{"deskButton", 0x00}, {"deskZone", 0x1C}, {"none", true}}}}},
       0x00,
       0x1C,
       ButtonLink{"Audition", 0x00, 0x1C, std::nullopt, std::nullopt, std::nullopt},
       nullptr},
      {"two rows at once, the second back to its default",
       {{"rows",
         {{{"deskButton", 0x10}, {"deskZone", 0x1C}, {"hui", "Stop"}},
          {{"deskButton", 0x00}, {"deskZone", 0x1C}, {"default", true}}}}},
       0x00,
       0x1C,
       audition,
       nullptr},
      {"every row back to the defaults", {{"defaults", true}}, 0x00, 0x1C, audition, nullptr},
      {"a name no switch has",
       {{"rows", {{{"deskButton", 0x10}, {"deskZone", 0x1C}, {"hui", "Sollo"}}}}},
       0,
       0,
       std::nullopt,
       "Desk button 0x10 in section 0x1c: there is no HUI switch called \"Sollo\"."},
      {"a button not in the map",
       {{"rows", {{{"deskButton", 0x7F}, {"deskZone", 0x1C}, {"hui", "Play"}}}}},
       0,
       0,
       std::nullopt,
       "Desk button 0x7f in section 0x1c is not in the button map."},
      {"a word that is no local action",
       {{"rows", {{{"deskButton", 0x10}, {"deskZone", 0x1C}, {"local", "counterMode"}}}}},
       0,
       0,
       std::nullopt,
       "Desk button 0x10 in section 0x1c: \"counterMode\" is not a local action."},
      {"a default for a button with none",
       {{"rows", {{{"deskButton", 0x30}, {"deskZone", 0x1C}, {"default", true}}}}},
       0,
       0,
       std::nullopt,
       "Desk button 0x30 in section 0x1c has no default row."},
      {"a row that says nothing",
       {{"rows", {{{"deskButton", 0x10}, {"deskZone", 0x1C}}}}},
       0,
       0,
       std::nullopt,
       "Desk button 0x10 in section 0x1c: say what it does (hui, local, none or default)."},
      {"a row without its button",
       {{"rows", {{{"hui", "Play"}}}}},
       0,
       0,
       std::nullopt,
       "Each changed row names its deskButton and deskZone."},
      {"nothing", {{"rows", json::array()}}, 0, 0, std::nullopt, "Nothing was changed."},
  };
  // The user's own map: Audition already moved off its default, and a spare row of their own.
  std::vector<ButtonLink> before = ButtonMap::defaults();
  before[0].huiZone = 0x0E;
  before[0].huiKey = 4;
  before.push_back({"Spare", 0x30, 0x1C, std::nullopt, std::nullopt, std::nullopt});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto after = ButtonMapPage::apply(before, c.edit);
    if (!c.want) {
      ASSERT_FALSE(after);
      EXPECT_EQ(after.error(), c.error);
      continue;
    }
    ASSERT_TRUE(after) << after.error();
    const ButtonLink* row = linkIn(*after, c.button, c.zone);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(*row, *c.want);
    // The rows come back from the file as they went in: its format holds every edit.
    EXPECT_EQ(ButtonMap::decode(ButtonMap::encode(*after)), *after);
    if (c.edit.contains("defaults")) continue;
    // Every row the edit does not name stays as it was, in its place.
    ASSERT_EQ(after->size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      bool named = false;
      for (const auto& e : c.edit["rows"])
        named = named || (e["deskButton"] == before[i].deskButton && e["deskZone"] == before[i].deskZone);
      if (!named) {
        EXPECT_EQ((*after)[i], before[i]) << "row " << i + 1;
      }
    }
  }
}
