// The status report from the real desk, HUI ports and bridge, with the pretend Pro Tools.

#include "hui/hui_in.h"
#include "tests/support/commands_rig.h"

namespace cmdtest {
namespace {

// Builds one expected entry of desk_units. The position is the unit's place in fader order, while
// k is its index in the rig's list of units and sets the last digit of the MAC address: k = 1
// gives an address ending in 02. That keeps units with the same name apart.
json unit(int position, const std::string& label, const std::string& name, int k, const std::string& faders) {
  return {{"position", position}, {"unit", label},     {"name", name},
          {"firmware", "4.1"},    {"state", "online"}, {"mac", "00:a0:7e:00:00:0" + std::to_string(k + 1)},
          {"faders", faders},     {"dropped", 0}};
}

TEST(Status, NoDeskUnits) {
  RigOptions options;
  // Without any desk unit the report must still list all four HUI ports and the named faders,
  // since those come from the Pro Tools side.
  options.units = {};
  CommandsRig rig(tracksNamed({"Kick"}), options);
  json r = rig.await(rig.commands->status());
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["desk_units"], json::array());
  EXPECT_EQ(r["pro_tools_hui"], json({{{"port", "Vantlow 1"}, {"connected", false}},
                                      {{"port", "Vantlow 2"}, {"connected", false}},
                                      {{"port", "Vantlow 3"}, {"connected", false}},
                                      {{"port", "Vantlow 4"}, {"connected", false}}}));
  EXPECT_TRUE(r["counter"].is_string());
  ASSERT_EQ(r["pro_tools_display"].size(), 2u);
  EXPECT_EQ(r["pro_tools_display"][0].get<std::string>().size(), 40u);
  EXPECT_EQ(r["faders"], json({{{"fader", 1}, {"name", "Kick"}, {"db", 0}, {"mute", false}, {"solo", false}, {"rec", false}}}));
  // Counting the keys makes the test fail when a field is added to the report without a check
  // here. The seventh, scripting_connected, has its own test below.
  EXPECT_EQ(r.size(), 7u) << r;
  // The report asks Pro Tools nothing.
  EXPECT_EQ(rig.peer.commands(), std::vector<std::string>{});
}

TEST(Status, UnitsInFaderOrderAndAFifthInMirrorMode) {
  RigOptions options;
  // The Main unit is second in this list but must be reported first. The four units in fader order
  // cover 32 faders, eight each, so the fifth has none of its own and is shown with the mode set
  // for extra units.
  options.units = {"FADER8", "MAINUNIT", "FADER8", "FADER8", "FADER8"};
  options.config.extraUnits = ExtraUnitMode::mirror;
  CommandsRig rig(tracksNamed({}), options);
  json r = rig.await(rig.commands->status());
  // The Main unit comes first in fader order, whatever order the units were heard in.
  EXPECT_EQ(r["desk_units"], json({unit(1, "Main", "MAINUNIT", 1, "Pro Tools faders 1-8"),
                                   unit(2, "Fader8", "FADER8", 0, "Pro Tools faders 9-16"),
                                   unit(3, "Fader8", "FADER8", 2, "Pro Tools faders 17-24"),
                                   unit(4, "Fader8", "FADER8", 3, "Pro Tools faders 25-32"),
                                   unit(5, "Fader8", "FADER8", 4, "extra (mirror)")}));
  EXPECT_EQ(r["faders"], json::array());
}

// The assistant service reads "faders" by the unit's place in line, one HUI port each: a
// Control|24 first still reports 1-8 there (the menu and the page show the bridge's 1-24).
TEST(Status, FadersTextGoesByPlaceInLine) {
  RigOptions options;
  options.units = {"CNTRL24", "FADERPCK", "FADERPCK", "FADERPCK", "FADERPCK"};
  options.config.extraUnits = ExtraUnitMode::dark;
  CommandsRig rig(tracksNamed({}), options);
  json r = rig.await(rig.commands->status());
  std::vector<std::string> faders;
  for (const auto& u : r["desk_units"]) faders.push_back(u["faders"]);
  EXPECT_EQ(faders, (std::vector<std::string>{"Pro Tools faders 1-8", "Pro Tools faders 9-16", "Pro Tools faders 17-24",
                                              "Pro Tools faders 25-32", "extra (dark)"}));
}

TEST(Status, PingAges) {
  CommandsRig rig(tracksNamed({}));
  rig.peer.ping(0);
  const auto pinged = rig.bank->port(0).lastPing();
  // The earliest possible time stands for "never pinged". Adding ages to it would make the cases
  // below meaningless, so the test stops if the ping did not arrive.
  ASSERT_NE(pinged, HUIPort::Clock::time_point::min());
  struct Case {
    std::chrono::milliseconds age;
    bool connected;
  };
  // The limit is just under three seconds: 2900 ms still counts as connected and exactly 3000 ms
  // does not. The clock is set by hand, so no case has to wait.
  for (Case c : {Case{0ms, true}, Case{2900ms, true}, Case{3000ms, false}, Case{10000ms, false}}) {
    SCOPED_TRACE(c.age.count());
    rig.setNow(pinged + c.age);
    json ports = rig.await(rig.commands->status())["pro_tools_hui"];
    EXPECT_EQ(ports[0]["connected"], c.connected);
    EXPECT_EQ(ports[1]["connected"], false);  // never pinged
  }
}

TEST(Status, NamedFadersTrimmedWithLevelsAndLights) {
  json session = tracksNamed({"Kick", "Bass"});
  session["tracks"][0]["muted"] = true;
  session["tracks"][1]["soloed"] = true;
  session["tracks"][1]["armed"] = true;
  CommandsRig rig(session);
  // Position 0 is reported as -200 dB, the bottom of the scale, while Kick's untouched fader reads
  // 0 dB.
  rig.peer.setLevel("Bass", 0);
  rig.peer.paint();
  rig.peer.name(2, "    ");  // blanks only: left out
  rig.peer.name(3, " Kik");
  rig.settle();
  // A name no HUI message can carry (Unicode blanks around it), put in as a decoded event.
  rig.onQueue([&] {
    rig.bridge->fromHUI(0, HUIIn::scribble(6, "\u00A0Pad\u3000"));
    rig.bridge->fromHUI(0, HUIIn::fader(6, 835));
  });
  rig.settle();
  json r = rig.await(rig.commands->status());
  // Fader numbers count from 1 and keep their gaps: the blank strip 2 is left out, yet strip 3 is
  // still fader 4 and strip 6 is fader 7. Blanks around a name are removed, Unicode ones included.
  EXPECT_EQ(r["faders"],
            json({{{"fader", 1}, {"name", "Kick"}, {"db", 0}, {"mute", true}, {"solo", false}, {"rec", false}},
                  {{"fader", 2}, {"name", "Bass"}, {"db", -200}, {"mute", false}, {"solo", true}, {"rec", true}},
                  {{"fader", 4}, {"name", "Kik"}, {"db", -200}, {"mute", false}, {"solo", false}, {"rec", false}},
                  {{"fader", 7}, {"name", "Pad"}, {"db", 0}, {"mute", false}, {"solo", false}, {"rec", false}}}));
}

TEST(Status, ScriptingConnectedOnlyOnceProToolsAnswered) {
  CommandsRig rig(tracksNamed({"Kick"}));
  json before = rig.await(rig.commands->status());
  EXPECT_EQ(before["scripting_connected"], false);
  EXPECT_EQ(before["faders"].size(), 1u);
  // The first request that goes to Pro Tools' scripting side. Before it the flag is false although
  // the faders are already known, because those arrive over HUI.
  rig.call("list_tracks");
  EXPECT_EQ(rig.await(rig.commands->status())["scripting_connected"], true);
  // The status tool answers the same report.
  json viaTool = rig.call("desk_status");
  EXPECT_EQ(viaTool["scripting_connected"], true);
  EXPECT_EQ(viaTool["faders"], before["faders"]);
}

}  // namespace
}  // namespace cmdtest
