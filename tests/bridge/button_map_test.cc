#include "bridge/button_map.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>

using nlohmann::json;

namespace {
int rowNumber(const ButtonLink* link) {
  return link ? static_cast<int>(link - ButtonMap::defaults().data()) + 1 : 0;
}
}  // namespace

TEST(ButtonMapFile, MissingFileGetsTheDefaultRows) {
  TempFolder dir;
  auto rows = ButtonMap::load(dir.path());
  EXPECT_EQ(rows, ButtonMap::defaults());
  ASSERT_EQ(rows.size(), 104u);

  auto saved = nlohmann::ordered_json::parse(dir.read("button-map.json"));
  ASSERT_EQ(saved.size(), 104u);
  // Row 15 in decimal, keys in the row's own order.
  EXPECT_EQ(saved[14].dump(), R"({"label":"Play","deskButton":16,"deskZone":28,"huiZone":14,"huiPort":4})");
  for (int row : {30, 97, 104}) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(saved[row - 1].contains("local"));
    EXPECT_FALSE(saved[row - 1].contains("huiZone"));
    EXPECT_FALSE(saved[row - 1].contains("huiPort"));
  }
  EXPECT_EQ(saved[103]["local"], "snapshot");
}

TEST(ButtonMapFile, Table) {
  struct Case {
    const char* name;
    const char* file;
    size_t rows;          // rows in force afterwards
    bool keptAside;       // the old file was moved aside
  };
  const Case cases[] = {
      {"empty array is replaced", "[]", 104, false},
      {"not JSON", "[{\"label\":", 104, true},
      {"missing deskZone", R"([{"label":"A","deskButton":1}])", 104, true},
      {"deskButton above 255", R"([{"label":"A","deskButton":256,"deskZone":1}])", 104, true},
      {"huiPort not a number", R"([{"label":"A","deskButton":1,"deskZone":1,"huiPort":"2"}])", 104, true},
      {"a user's own row, extra keys ignored",
       R"([{"label":"Go","deskButton":1,"deskZone":2,"huiZone":14,"huiPort":4,"colour":"red"}])", 1, false},
      {"null optional keys", R"([{"label":"Go","deskButton":1,"deskZone":2,"huiZone":null,"local":null}])", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    dir.write("button-map.json", c.file);
    auto rows = ButtonMap::load(dir.path());
    EXPECT_EQ(rows.size(), c.rows);
    auto aside = dir.namesStartingWith("button-map.json.unreadable-");
    EXPECT_EQ(aside.size(), c.keptAside ? 1u : 0u);
    if (c.keptAside) {
      EXPECT_EQ(dir.read(aside[0]), c.file);
    }
    if (c.rows == 104) {
      EXPECT_EQ(json::parse(dir.read("button-map.json")).size(), 104u);
    }
  }
}

TEST(ButtonMapFile, ValuesPastTheRangeOfIntStayUnsendable) {
  // 4294967301 is 5 once wrapped to 32 bits: it must not become a sendable zone 5.
  auto rows = ButtonMap::decode(
      R"([{"label":"A","deskButton":1,"deskZone":1,"huiZone":4294967301,"huiPort":4},)"
      R"({"label":"B","deskButton":2,"deskZone":1,"huiZone":14,"huiPort":-4294967292},)"
      R"({"label":"C","deskButton":3,"deskZone":1,"huiZone":18446744073709551615,"huiPort":1}])");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  for (const auto& row : *rows) {
    SCOPED_TRACE(row.label);
    EXPECT_FALSE(row.sendable());
  }
}

TEST(ButtonMapLookup, ByName) {
  struct Case {
    const char* name;
    int row;
  };
  const Case cases[] = {
      {"fast forward", 13}, {"FASTFORWARD", 13}, {"  Fast   Forward ", 13},
      {"bank", 29},       // first label containing it
      {"rec", 16},        // "Record", not "Rec Ready All"
      {"plug-in bypass", 100},
      {"5", 48},
      {"no such button", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowNumber(ButtonMap::byName(ButtonMap::defaults(), c.name)), c.row);
  }
}

TEST(ButtonMapLookup, ForHUI) {
  auto rows = ButtonMap::forHUI(ButtonMap::defaults(), 0x08, 2);
  std::vector<int> numbers;
  for (auto* r : rows) numbers.push_back(rowNumber(r));
  EXPECT_EQ(numbers, (std::vector<int>{19, 20, 21, 22}));
  EXPECT_TRUE(ButtonMap::forHUI(ButtonMap::defaults(), 0x0A, 2).empty());
  EXPECT_EQ(ButtonMap::forHUI(ButtonMap::defaults(), 0x1B, 6).size(), 2u);

  std::vector<ButtonLink> halfLinked = {{"Half", 1, 1, 5, std::nullopt, std::nullopt}};
  for (int port = 0; port < 8; ++port) EXPECT_TRUE(ButtonMap::forHUI(halfLinked, 5, port).empty());
}

namespace {

// The desk's strip buttons and the HUI channel switches they press, typed from the two protocols:
// HUI channel keys are 0 fader touch, 1 select, 2 mute, 3 solo, 4 automation, 5 V-pot select,
// 6 insert, 7 record ready; desk strip buttons are 00 Rec, 01 Pan/Send, 02 EQ, 03 Dynamics,
// 05 Auto, 06 Select, 07 Solo, 08 Mute, 09 the touch sensor, 0A Inserts.
struct StripRow {
  const char* name;
  uint8_t deskButton;
  std::optional<uint8_t> huiKey;
};
const StripRow kStripRows[] = {
    {"Rec is record ready", 0x00, 7},
    {"Pan/Send is V-pot select", 0x01, 5},
    {"EQ has no HUI switch", 0x02, {}},
    {"Dynamics has no HUI switch", 0x03, {}},
    {"04 is no button", 0x04, {}},
    {"Auto is automation", 0x05, 4},
    {"Select", 0x06, 1},
    {"Solo", 0x07, 3},
    {"Mute", 0x08, 2},
    {"the touch sensor is no switch", 0x09, {}},
    {"Inserts is insert", 0x0A, 6},
};

TEST(ButtonMapStrip, ButtonsPressTheirHUISwitchesAndLEDsLightThem) {
  for (const auto& row : kStripRows) {
    SCOPED_TRACE(row.name);
    auto found = ButtonMap::stripToHUI.find(row.deskButton);
    ASSERT_EQ(found != ButtonMap::stripToHUI.end(), row.huiKey.has_value());
    if (!row.huiKey) continue;
    EXPECT_EQ(found->second, *row.huiKey);
    // The LED Pro Tools lights on that port is the same button's.
    auto back = ButtonMap::huiToStrip.find(*row.huiKey);
    ASSERT_NE(back, ButtonMap::huiToStrip.end());
    EXPECT_EQ(back->second, row.deskButton);
  }
  // Fader touch (port 0) has no desk LED; seven ports light seven buttons.
  EXPECT_FALSE(ButtonMap::huiToStrip.contains(0));
  EXPECT_EQ(ButtonMap::huiToStrip.size(), 7u);
}

// Section buttons (desk button, desk zone) and the HUI switch (zone, port) or local action each
// default row gives them, typed from the two protocols; the shared switches and the out-of-order
// keypad are here on purpose.
struct SectionRow {
  const char* label;
  uint8_t deskButton, deskZone;
  std::optional<int> huiZone, huiKey;
  std::optional<std::string> local;
};
const SectionRow kSectionRows[] = {
    {"Play", 0x10, 0x1C, 0x0E, 4, {}},
    {"Stop", 0x0F, 0x1C, 0x0E, 3, {}},
    {"Record", 0x11, 0x1C, 0x0E, 5, {}},
    {"Rewind", 0x0D, 0x1C, 0x0E, 1, {}},
    {"Go To Start", 0x06, 0x1C, 0x0F, 0, {}},
    {"Audition", 0x00, 0x1C, 0x10, 0, {}},
    // The four edit modes share one HUI switch, as do the four tools.
    {"Shuffle", 0x00, 0x1B, 0x08, 2, {}},
    {"Grid", 0x03, 0x1B, 0x08, 2, {}},
    {"Trim Tool", 0x0D, 0x1B, 0x08, 6, {}},
    {"Pencil Tool", 0x10, 0x1B, 0x08, 6, {}},
    {"Bank Left", 0x0A, 0x1B, 0x0A, 1, {}},
    {"Bank Right", 0x0C, 0x1B, 0x0A, 3, {}},
    {"Nudge", 0x0B, 0x1B, {}, {}, "nudge"},
    // The keypad's HUI ports do not follow its digits: 4 comes before 2.
    {"4", 0x04, 0x1A, 0x12, 2, {}},
    {"2", 0x02, 0x1A, 0x12, 3, {}},
    {".", 0x10, 0x1A, 0x12, 5, {}},
    {"Enter", 0x11, 0x1A, 0x13, 0, {}},
    // Sends A-E count down the assign zone's ports.
    {"Send A", 0x0E, 0x08, 0x0B, 7, {}},
    {"Send E", 0x11, 0x08, 0x0B, 3, {}},
    {"F2", 0x02, 0x08, 0x1A, 1, {}},
    {"Undo", 0x06, 0x19, 0x08, 3, {}},
    // Plug-in bypass and master bypass are one HUI switch.
    {"Plug-In Bypass", 0x06, 0x15, 0x1B, 6, {}},
    {"Master Bypass", 0x0A, 0x15, 0x1B, 6, {}},
    {"Counter Mode", 0x00, 0x15, {}, {}, "counterMode"},
    {"Snapshot", 0x28, 0x17, {}, {}, "snapshot"},
};

TEST(ButtonMapDefaults, SectionRowsAgainstTheProtocols) {
  const auto& rows = ButtonMap::defaults();
  for (const auto& want : kSectionRows) {
    SCOPED_TRACE(want.label);
    auto found = std::find_if(rows.begin(), rows.end(), [&](const ButtonLink& r) {
      return r.deskButton == want.deskButton && r.deskZone == want.deskZone;
    });
    ASSERT_NE(found, rows.end());
    EXPECT_EQ(found->label, want.label);
    EXPECT_EQ(found->huiZone, want.huiZone);
    EXPECT_EQ(found->huiKey, want.huiKey);
    EXPECT_EQ(found->local, want.local);
    // One row per desk button.
    EXPECT_EQ(std::count_if(
                  rows.begin(), rows.end(),
                  [&](const ButtonLink& r) { return r.deskButton == want.deskButton && r.deskZone == want.deskZone; }),
              1);
  }
}

}  // namespace
