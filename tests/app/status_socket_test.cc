#include "app/menu_model.h"
#include "app/status_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace {

MenuState withUnit(UnitState state) {
  MenuState s;
  s.units = {{"Main", state}};
  return s;
}

}  // namespace

// Healthy: a unit online, and a way for Pro Tools to reach the bridge.
TEST(StatusHealth, NeedsAUnitOnlineAndAWayToProTools) {
  struct Case {
    const char* name;
    MenuState state;
    bool healthy;
  };
  auto with = [](MenuState s, auto edit) {
    edit(s);
    return s;
  };
  const MenuState online = withUnit(UnitState::online);
  const Case cases[] = {
      {"a unit online, nothing else", online, false},
      {"a unit online, a session connected",
       with(online, [](MenuState& s) { s.networkSessions = {"Vantlow 1 — connected to Mac (10.0.0.2), 0.4 ms"}; }),
       true},
      {"a unit online, sessions waiting",
       with(online, [](MenuState& s) { s.networkSessions = {"Vantlow 1 — waiting for Pro Tools' computer"}; }), false},
      {"a unit online, ports on JACK", with(online, [](MenuState& s) { s.localMidi = "JACK"; }), true},
      {"a unit online, a HUI port pinged", with(online, [](MenuState& s) { s.huiPortsConnected = 1; }), true},
      {"a unit waking, ports on JACK", with(withUnit(UnitState::waking), [](MenuState& s) { s.localMidi = "JACK"; }),
       false},
      {"no unit, a session connected",
       with(MenuState{}, [](MenuState& s) { s.networkSessions = {"Vantlow 1 — connected to Mac (10.0.0.2), 0.4 ms"}; }),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(healthy(c.state), c.healthy);
    EXPECT_EQ(statusDocument(c.state)["healthy"], c.healthy);
  }
}

// The lines are the menu's status lines but the product line and the link code (part of the
// device key), with the local MIDI system after the HUI line.
TEST(StatusLines, AreTheMenusStatusLinesWithTheMidiSystemAndNoLinkCode) {
  MenuState state = withUnit(UnitState::online);
  state.linkCode = "ABCD-EFGH";
  state.problem = "No Ethernet interface found.";
  for (const auto& [midi, line] :
       {std::pair<std::optional<std::string>, std::string>{"ALSA sequencer", "Local MIDI system: ALSA sequencer"},
        {std::nullopt, "Local MIDI system: none (the HUI ports are on network MIDI only)"}}) {
    state.localMidi = midi;
    std::vector<std::string> menuLines;
    for (const auto& item : MenuModel::build(state).items)
      if (item.kind == MenuItem::Kind::status) menuLines.push_back(item.text);
    const auto lines = statusLines(state);
    ASSERT_EQ(lines.size(), menuLines.size() - 1);  // less the product line and the link code, plus the MIDI line
    EXPECT_EQ(lines.front(), "⚠️ No Ethernet interface found.");
    const auto hui =
        std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find("HUI") != std::string::npos; });
    ASSERT_NE(hui, lines.end());
    EXPECT_EQ(*std::next(hui), line);
    for (const auto& l : lines) EXPECT_EQ(l.find("ABCD"), std::string::npos) << l;
  }
}

// What waits for JACK follows its name in the line, and is in the document as numbers; where the
// MIDI system keeps nothing back (the ALSA sequencer), the document says null.
TEST(StatusLines, SayWhatWaitsForTheLocalMidiSystem) {
  using Backlog = MenuState::MidiBacklog;
  struct Case {
    const char* name;
    std::optional<Backlog> backlog;
    const char* line;
    const char* output;  // the document's "local_midi_output", as JSON
  };
  const Case cases[] = {
      {"nothing kept back", std::nullopt, "Local MIDI system: JACK", "null"},
      {"nothing waiting", Backlog{0, 120, 0}, "Local MIDI system: JACK", R"({"delayed":120,"dropped":0,"waiting":0})"},
      {"one waiting", Backlog{1, 1, 0}, "Local MIDI system: JACK (1 message waiting for it)",
       R"({"delayed":1,"dropped":0,"waiting":1})"},
      {"waiting and lost", Backlog{250000, 300000, 12},
       "Local MIDI system: JACK (250000 messages waiting for it; 12 lost since start)",
       R"({"delayed":300000,"dropped":12,"waiting":250000})"},
      {"lost, nothing waiting", Backlog{0, 300000, 12}, "Local MIDI system: JACK (12 lost since start)",
       R"({"delayed":300000,"dropped":12,"waiting":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState state = withUnit(UnitState::online);
    state.localMidi = "JACK";
    state.localMidiBacklog = c.backlog;
    const auto lines = statusLines(state);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << ::testing::PrintToString(lines);
    EXPECT_EQ(statusDocument(state)["local_midi_output"].dump(), c.output);
  }
}
