#include "app/menu_model.h"

#include <gtest/gtest.h>

#include <tuple>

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
const std::string kFolder = "Show the data folder";
const std::string kLogin = "Start Vantlow at login";

// A state with the link code ABCD-EFGH and whatever `edit` sets.
template <typename F>
MenuState state(F edit) {
  MenuState s;
  s.linkCode = "ABCD-EFGH";
  edit(s);
  return s;
}

}  // namespace

TEST(MenuModel, StatesToItems) {
  struct Case {
    const char* name;
    MenuState state;
    std::string title;
    std::vector<std::string> items;
  };
  using U = MenuState::Unit;
  using F = MenuState::Unit::Faders;
  const Case cases[] = {
      {"no desk heard",
       state([](MenuState&) {}),
       "🎚·",
       {"Vantlow — Orvek", "---", kNoDesk, kNoHUI, kWaiting, kOffline, kCode, "---", kWeb, kSave, kFolder, kLogin,
        "---", "Quit Vantlow"}},
      {"Main online, a pack waking, HUI pinged on two ports",
       state([](MenuState& s) {
         s.units = {U{"Main", UnitState::online, F{1, 8}}, U{"Fader Pack", UnitState::waking, F{9, 16}}};
         s.huiPortsConnected = 2;
         s.scriptingConnected = true;
         s.voiceLinkOnline = true;
       }),
       "🎚",
       {"Vantlow — Orvek", "---", "🟢 1. Main — Pro Tools faders 1–8", "🟡 2. Fader Pack — Pro Tools faders 9–16",
        "🟢 Pro Tools HUI: 2 of 4 connected", "🟢 Pro Tools scripting: connected", "🟢 Voice link: online", kCode,
        "---", kWeb, kSave, kFolder, kLogin, "---", "Quit Vantlow"}},
      {"Pro Tools elsewhere: the tunnel's refusal in place of the client's line",
       state([](MenuState& s) {
         s.tunnel = MenuState::Tunnel{"Pro Tools scripting: Remote Login is off on mac", std::nullopt, false};
       }),
       "🎚·",
       {"Vantlow — Orvek", "---", kNoDesk, kNoHUI, "⚪️ Pro Tools scripting: Remote Login is off on mac", kOffline,
        kCode, "---", kWeb, kSave, kFolder, kLogin, "---", "Quit Vantlow"}},
      {"Pro Tools elsewhere: the tunnel up, Pro Tools not answering, and the host key",
       state([](MenuState& s) {
         s.tunnel =
             MenuState::Tunnel{"Pro Tools scripting: connected through engineer@mac", "SHA256:abc (ED25519)", true};
       }),
       "🎚·",
       {"Vantlow — Orvek", "---", kNoDesk, kNoHUI,
        "⚪️ Pro Tools scripting: connected through engineer@mac (waiting for Pro Tools)",
        "Pro Tools computer's host key: SHA256:abc (ED25519)", kOffline, kCode, "---", kWeb, kSave, kFolder, kLogin,
        "---", "Quit Vantlow"}},
      {"Pro Tools elsewhere: the tunnel up and Pro Tools answering",
       state([](MenuState& s) {
         s.tunnel = MenuState::Tunnel{"Pro Tools scripting: connected through engineer@mac", std::nullopt, true};
         s.scriptingConnected = true;
       }),
       "🎚·",
       {"Vantlow — Orvek", "---", kNoDesk, kNoHUI, "🟢 Pro Tools scripting: connected through engineer@mac", kOffline,
        kCode, "---", kWeb, kSave, kFolder, kLogin, "---", "Quit Vantlow"}},
      {"a fifth unit with dark extra units, one offline",
       state([](MenuState& s) {
         s.units = {U{"Main", UnitState::online, F{1, 8}}, U{"A", UnitState::online, F{9, 16}},
                    U{"B", UnitState::online, F{17, 24}}, U{"C", UnitState::offline, F{25, 32}},
                    U{"Control|24", UnitState::heard, std::nullopt, 24}};
         s.huiPortsConnected = 4;
         s.extraUnits = ExtraUnitMode::dark;
       }),
       "🎚",
       {"Vantlow — Orvek", "---", "🟢 1. Main — Pro Tools faders 1–8", "🟢 2. A — Pro Tools faders 9–16",
        "🟢 3. B — Pro Tools faders 17–24", "⚪️ 4. C — Pro Tools faders 25–32", "⚪️ 5. Control|24 — extra (dark)",
        "🟢 Pro Tools HUI: 4 of 4 connected", kWaiting, kOffline, kCode, "---", kWeb, kSave, kFolder, kLogin, "---",
        "Quit Vantlow"}},
      {"network MIDI on: the sessions, what the network publishes, and a pairing for each host",
       state([](MenuState& s) {
         s.networkSessions = {"Vantlow 1 — connected to Studio-Mac (192.168.1.20), 0.4 ms",
                              "Vantlow 2 — waiting for Pro Tools' computer"};
         s.seen = "Seen on the network: Studio-Mac — Pro Tools 1, Pro Tools 2";
         s.pairOffers = {{"Pair with Studio-Mac (2 sessions)", true}, {"Pair with Studio-PC (4 sessions)", false}};
       }),
       "🎚·",
       {"Vantlow — Orvek", "---", kNoDesk, kNoHUI, "🟢 Vantlow 1 — connected to Studio-Mac (192.168.1.20), 0.4 ms",
        "⚪️ Vantlow 2 — waiting for Pro Tools' computer", "Seen on the network: Studio-Mac — Pro Tools 1, Pro Tools 2",
        kWaiting, kOffline, kCode, "---", "Pair with Studio-Mac (2 sessions)", "Pair with Studio-PC (4 sessions)", kWeb,
        kSave, kFolder, kLogin, "---", "Quit Vantlow"}},
      {"HUI ports failed: the problem on top",
       state([](MenuState& s) { s.problem = "No MIDI system: no ALSA sequencer and no JACK server."; }),
       "🎚·",
       {"Vantlow — Orvek", "---", "⚠️ No MIDI system: no ALSA sequencer and no JACK server.", kNoDesk, kNoHUI, kWaiting,
        kOffline, kCode, "---", kWeb, kSave, kFolder, kLogin, "---", "Quit Vantlow"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MenuModel m = MenuModel::build(c.state);
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(texts(m), c.items);
  }
}

// A unit's line names the faders the bridge gives its strips, which its place in line does not
// tell: a Control|24 carries 24, a unit past the 32 is extra.
TEST(MenuModel, UnitLinesNameTheirFaders) {
  struct Case {
    const char* name;
    std::vector<MenuState::Unit> units;
    ExtraUnitMode extra;
    std::vector<std::string> lines;
  };
  using U = MenuState::Unit;
  using F = MenuState::Unit::Faders;
  const auto on = UnitState::online;
  const Case cases[] = {
      {"Control|24 first, a pack after it, a pack past the slots",
       {U{"Control|24", on, F{1, 24}}, U{"Fader Pack", on, F{25, 32}}, U{"Fader Pack", on, std::nullopt, 8}},
       ExtraUnitMode::mirror,
       {"🟢 1. Control|24 — Pro Tools faders 1–24", "🟢 2. Fader Pack — Pro Tools faders 25–32",
        "🟢 3. Fader Pack — extra (mirror)"}},
      {"Main and packs",
       {U{"Main", on, F{1, 8}}, U{"Fader Pack", on, F{9, 16}}, U{"Fader Pack", on, F{17, 24}}},
       ExtraUnitMode::display,
       {"🟢 1. Main — Pro Tools faders 1–8", "🟢 2. Fader Pack — Pro Tools faders 9–16",
        "🟢 3. Fader Pack — Pro Tools faders 17–24"}},
      {"a second Control|24 reaches the last eight, the rest extra",
       {U{"Control|24", on, F{1, 24}}, U{"Control|24", on, F{25, 32}, 16}},
       ExtraUnitMode::display,
       {"🟢 1. Control|24 — Pro Tools faders 1–24",
        "🟢 2. Control|24 — Pro Tools faders 25–32; 16 strips extra (display)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState s;
    s.units = c.units;
    s.extraUnits = c.extra;
    const auto items = texts(MenuModel::build(s));
    ASSERT_GE(items.size(), 2 + c.lines.size());
    EXPECT_EQ(std::vector<std::string>(items.begin() + 2, items.begin() + 2 + long(c.lines.size())), c.lines);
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
                                              MenuAction::startAtLogin, MenuAction::quit}));
}

// The login switch is the one item with a check mark, and the mark follows the entry.
TEST(MenuModel, StartAtLoginCarriesTheSwitchState) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    MenuState state;
    state.startAtLogin = on;
    std::vector<std::pair<std::string, bool>> switches;
    for (const auto& i : MenuModel::build(state).items)
      if (i.checked) switches.emplace_back(i.text, *i.checked);
    EXPECT_EQ(switches, (std::vector<std::pair<std::string, bool>>{{kLogin, on}}));
  }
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

// Each pairing offered is an action that says which offer it is, checked while in force.
TEST(MenuModel, PairOffersSayWhichAndWhetherInForce) {
  MenuState state;
  state.pairOffers = {{"Pair with Studio-Mac (4 sessions)", false}, {"Pair with Studio-PC (4 sessions)", true}};
  std::vector<std::tuple<std::string, int, bool>> offers;
  for (const auto& i : MenuModel::build(state).items)
    if (i.action == MenuAction::pairWith) offers.emplace_back(i.text, i.argument, i.checked.value_or(false));
  EXPECT_EQ(offers, (std::vector<std::tuple<std::string, int, bool>>{{"Pair with Studio-Mac (4 sessions)", 0, false},
                                                                     {"Pair with Studio-PC (4 sessions)", 1, true}}));
}

TEST(MenuModel, StatusSummaryInOneLine) {
  using U = MenuState::Unit;
  const std::pair<MenuState, std::string> cases[] = {
      {state([](MenuState&) {}), "Desk: not heard yet; Pro Tools HUI: 0 of 4 connected"},
      {state([](MenuState& s) {
         s.units = {U{"Main", UnitState::online}, U{"Fader Pack", UnitState::waking},
                    U{"Fader Pack", UnitState::online}};
         s.huiPortsConnected = 1;
         s.networkSessions = {"Vantlow 1 — connected to Studio Mac (10.0.0.5), 1 ms", "Vantlow 2 — waiting"};
       }),
       "Desk: 2 of 3 units online; Pro Tools HUI: 1 of 4 connected; network MIDI: 1 of 2 sessions connected"},
      {state([](MenuState& s) { s.problem = "The interface en9 does not exist."; }),
       "Problem: The interface en9 does not exist.; Desk: not heard yet; Pro Tools HUI: 0 of 4 connected"},
  };
  for (const auto& [s, line] : cases) EXPECT_EQ(statusSummary(s), line);
}
