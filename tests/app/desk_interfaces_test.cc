// The desk interface as the page offers and checks it: this computer's Ethernet interfaces
// with what a person chooses by (app/desk_interfaces.h), and a typed name no interface has
// refused from the page but not from the file (app/settings_meaning.h).
#include "app/desk_interfaces.h"
#include "app/settings_meaning.h"
#include "core/config.h"
#include "desk/frame_transport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

using nlohmann::json;

TEST(DeskInterfaceChoices, EachInterfaceWithItsMacLinkAndUnitsHeard) {
  const std::vector<NetInterface> all = {{"eth0", {0x52, 0x54, 0x00, 0x12, 0x34, 0x56}, true},
                                         {"enx1", {0x00, 0xa0, 0x7e, 0x00, 0x00, 0x0f}, false},
                                         {"enx2", {0x02, 0x00, 0x00, 0x00, 0x00, 0x02}, false}};
  const std::vector<NetInterface> withLink = {all[0], all[1]};
  const json got = deskInterfaceChoices(all, withLink, {"enx1", "enx1", "enx1", ""});
  const json want = json::parse(R"([
    {"name": "eth0", "mac": "52:54:00:12:34:56", "link": true, "carries_network": true, "desk_units": 0},
    {"name": "enx1", "mac": "00:a0:7e:00:00:0f", "link": true, "carries_network": false, "desk_units": 3},
    {"name": "enx2", "mac": "02:00:00:00:00:02", "link": false, "carries_network": false, "desk_units": 0}])");
  EXPECT_EQ(got, want);
  EXPECT_EQ(deskInterfaceChoices({}, {}, {"enx1"}), json::array());
}

TEST(DeskInterfaceCheck, ANameNoInterfaceHasIsRefusedFromThePage) {
  struct Case {
    const char* name;
    std::optional<std::string> before, after;
    bool fromPage;
    const char* problem;  // the one problem, or nullptr
  };
  const char* kUnknown =
      "interface: \"enx9\" is not one of this computer's Ethernet interfaces (eth0, enx1); leave it empty to choose "
      "automatically";
  const Case cases[] = {
      {"one of this computer's", std::nullopt, "enx1", true, nullptr},
      {"automatic", "enx1", std::nullopt, true, nullptr},
      {"a typed name no interface has", std::nullopt, "enx9", true, kUnknown},
      {"a typo of the one in force", "enx1", "enx9", true, kUnknown},
      {"the name the file already has, not here now", "enx9", "enx9", true, nullptr},
      {"an empty name", std::nullopt, "", true, "interface: must not be empty (null for none)"},
      {"in the file, not here yet", std::nullopt, "enx9", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config before;
    before.interface = c.before;
    Config after = before;
    after.interface = c.after;
    const PageChange page{before, {"eth0", "enx1"}};
    const auto meaning = settingsMeaning(after, c.fromPage ? &page : nullptr);
    if (!c.problem) {
      EXPECT_TRUE(meaning.problems.empty()) << meaning.problems[0];
    } else {
      ASSERT_EQ(meaning.problems.size(), 1u);
      EXPECT_EQ(meaning.problems[0], c.problem);
    }
  }
}
