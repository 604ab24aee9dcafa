#include "app/menu_model.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> texts(const MenuModel& m) {
  std::vector<std::string> out;
  for (const auto& i : m.items) out.push_back(i.kind == MenuItem::Kind::separator ? "---" : i.text);
  return out;
}

const std::string kNoDesk = "Desk: not heard yet — check the Ethernet switch and power";
const std::string kNoHUI = "⚪️ Pro Tools HUI: not connected (Setup > Peripherals > MIDI Controllers)";
const std::string kWaiting = "⚪️ Pro Tools scripting: waiting for Pro Tools";
const std::string kOffline = "⚪️ Voice link: offline";
const std::string kCode = "Link code for the phone app: ABCD-EFGH";
const std::string kWeb = "Open the Vantlow phone app";
const std::string kSave = "Save a snapshot of every fader";

}  // namespace

TEST(MenuModel, StatesToItems) {
  struct Case {
    const char* name;
    MenuState state;
    std::string title;
    std::vector<std::string> items;
  };
  using U = MenuState::Unit;
  const Case cases[] = {
      {"no desk heard", {std::nullopt, {}, 0, ExtraUnitMode::display, false, false, "ABCD-EFGH"}, "🎚·",
       {"Vantlow — Orvek", "---", kNoDesk, kNoHUI, kWaiting, kOffline, kCode, "---", kWeb, kSave, "Show the data folder", "---", "Quit Vantlow"}},
      {"Main online, a pack waking, HUI pinged on two ports",
       {std::nullopt, {U{"Main", UnitState::online}, U{"Fader Pack", UnitState::waking}}, 2, ExtraUnitMode::display,
        true, true, "ABCD-EFGH"},
       "🎚",
       {"Vantlow — Orvek", "---", "🟢 1. Main — Pro Tools faders 1–8", "🟡 2. Fader Pack — Pro Tools faders 9–16",
        "🟢 Pro Tools HUI: 2 of 4 connected", "🟢 Pro Tools scripting: connected", "🟢 Voice link: online", kCode, "---", kWeb, kSave, "Show the data folder", "---", "Quit Vantlow"}},
      {"a fifth unit with dark extra units, one offline",
       {std::nullopt,
        {U{"Main", UnitState::online}, U{"A", UnitState::online}, U{"B", UnitState::online},
         U{"C", UnitState::offline}, U{"Control|24", UnitState::heard}},
        4, ExtraUnitMode::dark, false, false, "ABCD-EFGH"},
       "🎚",
       {"Vantlow — Orvek", "---", "🟢 1. Main — Pro Tools faders 1–8", "🟢 2. A — Pro Tools faders 9–16",
        "🟢 3. B — Pro Tools faders 17–24", "⚪️ 4. C — Pro Tools faders 25–32", "⚪️ 5. Control|24 — extra (dark)",
        "🟢 Pro Tools HUI: 4 of 4 connected", kWaiting, kOffline, kCode, "---", kWeb, kSave, "Show the data folder", "---", "Quit Vantlow"}},
      {"HUI ports failed: the problem on top",
       {std::string("No MIDI system: no ALSA sequencer and no JACK server."), {}, 0, ExtraUnitMode::display, false,
        false, "ABCD-EFGH"},
       "🎚·",
       {"Vantlow — Orvek", "---", "⚠️ No MIDI system: no ALSA sequencer and no JACK server.", kNoDesk, kNoHUI, kWaiting, kOffline, kCode, "---",
        kWeb, kSave, "Show the data folder", "---", "Quit Vantlow"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MenuModel m = MenuModel::build(c.state);
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(texts(m), c.items);
  }
}

TEST(MenuModel, OnlyActionsAreEnabled) {
  MenuModel m = MenuModel::build({});
  for (const auto& i : m.items) {
    SCOPED_TRACE(i.text);
    EXPECT_EQ(i.enabled, i.kind == MenuItem::Kind::action);
  }
  std::vector<MenuAction> actions;
  for (const auto& i : m.items)
    if (i.kind == MenuItem::Kind::action) actions.push_back(i.action);
  EXPECT_EQ(actions, (std::vector<MenuAction>{MenuAction::openWeb, MenuAction::snapshot, MenuAction::openFolder,
                                              MenuAction::quit}));
}

TEST(MenuModel, PhoneAppPage) {
  struct Case {
    const char* setting;
    std::optional<std::string> page;
  };
  const Case cases[] = {
      {"wss://assistant.example.com/link", "https://assistant.example.com/"},
      {"wss://assistant.example.com:8443/link", "https://assistant.example.com:8443/"},
      {"ws://127.0.0.1:9000/link", "ws://127.0.0.1:9000/"},
      {"wss:///link", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(phoneAppPage(c.setting), c.page);
  }
}
