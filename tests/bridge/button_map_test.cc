#include "bridge/button_map.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

TEST(ButtonMapLookup, StripTablesAreInverse) {
  EXPECT_EQ(ButtonMap::stripToHUI.size(), 7u);
  for (auto [desk, hui] : ButtonMap::stripToHUI) EXPECT_EQ(ButtonMap::huiToStrip.at(hui), desk);
  EXPECT_FALSE(ButtonMap::stripToHUI.contains(0x02));
  EXPECT_FALSE(ButtonMap::stripToHUI.contains(0x09));
  EXPECT_FALSE(ButtonMap::huiToStrip.contains(0));
}
