// The tools that press HUI switches and turn V-pots, and the meter and button readings, against
// the pretend Pro Tools and the real bridge and desk.

#include "tests/support/commands_rig.h"

namespace cmdtest {
namespace {

using Presses = std::vector<std::string>;

// The presses are the switches in the order they went out, in the pretend Pro Tools' own notation:
// 14.4 is Play in the tables below and 14.5 is Record. An empty list is a check too: nothing may
// be pressed.
struct SwitchCase {
  const char* name;
  json args;
  json want;
  Presses presses;
};

// Runs each case on one rig: the tool's result and the switches it pressed on HUI port 0.
void runCases(CommandsRig& rig, const char* tool, std::span<const SwitchCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the record so that each case sees only its own presses. The rest of the rig carries
    // over from case to case, so the order of a table can matter where a tool changes the view.
    rig.peer.forgetSwitches();
    EXPECT_EQ(rig.call(tool, c.args), c.want);
    EXPECT_EQ(rig.peer.presses(), c.presses);
  }
}

TEST(Transport, Table) {
  // Letter case is ignored and spaces stand for underscores, so "Fast Forward" becomes
  // fast_forward, but a hyphen is not translated. Recording needs the confirmed flag, and without
  // it no switch is pressed.
  const SwitchCase cases[] = {
      {"Fast Forward", {{"action", "Fast Forward"}}, {{"ok", true}, {"action", "fast_forward"}}, {"14.2"}},
      {"fast-forward is not an action", {{"action", "fast-forward"}},
       {{"ok", false}, {"error", "Unknown transport action fast-forward"}}, {}},
      {"record confirmed", {{"action", "record"}, {"confirmed", true}}, {{"ok", true}, {"action", "record"}}, {"14.5"}},
      {"record unconfirmed", {{"action", "Record"}},
       {{"ok", false}, {"needs_confirmation", true}, {"say", "Ask the user to confirm recording first."}}, {}},
      {"go to start", {{"action", "go to start"}}, {{"ok", true}, {"action", "go_to_start"}}, {"15.0"}},
      {"audition", {{"action", "AUDITION"}}, {{"ok", true}, {"action", "audition"}}, {"16.0"}},
      {"no action", json::object(), {{"ok", false}, {"error", "Unknown transport action "}}, {}},
  };
  CommandsRig rig(numberedSession(4));
  runCases(rig, "transport", cases);
}

TEST(Bank, Table) {
  auto n = [](int count, const char* press) { return Presses(size_t(count), press); };
  // The count is held between 1 and 32 and its fraction is cut off, so 0 gives one press, 2.9
  // gives two and 100 gives 32. Numbers sent as text are accepted, but inf and nan have no usable
  // value and fall back to the default of one. The answer reports the presses really made, not the
  // number asked for.
  const SwitchCase cases[] = {
      {"times 0 presses once", {{"times", 0}}, {{"ok", true}, {"banked", "right"}, {"times", 1}}, n(1, "10.3")},
      {"times 100 presses 32 times", {{"times", 100}}, {{"ok", true}, {"banked", "right"}, {"times", 32}}, n(32, "10.3")},
      {"times 2.9 presses twice", {{"times", 2.9}}, {{"ok", true}, {"banked", "right"}, {"times", 2}}, n(2, "10.3")},
      {"Left", {{"direction", "Left"}}, {{"ok", true}, {"banked", "left"}, {"times", 1}}, n(1, "10.1")},
      {"any other direction is right", {{"direction", "up"}}, {{"ok", true}, {"banked", "right"}, {"times", 1}},
       n(1, "10.3")},
      {"channel right", {{"step", "Channel"}, {"times", "2"}}, {{"ok", true}, {"banked", "right"}, {"times", 2}},
       n(2, "10.2")},
      {"channel left", {{"step", "channel"}, {"direction", "left"}}, {{"ok", true}, {"banked", "left"}, {"times", 1}},
       n(1, "10.0")},
      {"times inf is absent", {{"times", "inf"}}, {{"ok", true}, {"banked", "right"}, {"times", 1}}, n(1, "10.3")},
      {"times nan is absent", {{"times", "nan"}}, {{"ok", true}, {"banked", "right"}, {"times", 1}}, n(1, "10.3")},
  };
  CommandsRig rig(numberedSession(48));
  runCases(rig, "bank", cases);

  // The wait after each press (0.25 s, scaled) separates the presses.
  rig.peer.forgetSwitches();
  rig.call("bank", {{"times", 3}});
  auto at = rig.peer.pressTimes();
  ASSERT_EQ(at.size(), 3u);
  // Three presses leave two gaps to check. The wait is a minimum, so a slow machine cannot make
  // this fail, while presses sent without a pause would.
  for (size_t k = 1; k < at.size(); ++k) EXPECT_GE(at[k] - at[k - 1], std::chrono::duration<double>(0.25 * kTimeScale));
}

TEST(FlipSends, Table) {
  // The first character decides, in either case. "sends" starts with S, which is no send, so it
  // selects pan just like empty text, a number or an accented letter. None of these is treated as
  // an error.
  const SwitchCase cases[] = {
      {"b", {{"send", "b"}}, {{"ok", true}, {"knobs_now_control", "send B"}}, {"11.6"}},
      {"E", {{"send", "E"}}, {{"ok", true}, {"knobs_now_control", "send E"}}, {"11.3"}},
      {"sends begins with S", {{"send", "sends"}}, {{"ok", true}, {"knobs_now_control", "pan"}}, {"11.2"}},
      {"empty", {{"send", ""}}, {{"ok", true}, {"knobs_now_control", "pan"}}, {"11.2"}},
      {"a number is no text", {{"send", 1}}, {{"ok", true}, {"knobs_now_control", "pan"}}, {"11.2"}},
      {"an accented letter", {{"send", "é"}}, {{"ok", true}, {"knobs_now_control", "pan"}}, {"11.2"}},
  };
  CommandsRig rig(numberedSession(4));
  runCases(rig, "flip_sends", cases);
}

TEST(ShowTrack, BanksUntilTheTrackIsInView) {
  CommandsRig rig(numberedSession(48));
  // The hidden track stays in the session but never shows up on a strip. That allows a search that
  // can only end by running out of presses, and it moves every later track one place forward.
  rig.peer.hide("T20");
  const SwitchCase cases[] = {
      {"in view", {{"track", "T03"}}, {{"ok", true}, {"track", "T03"}, {"fader", 3}}, {}},
      // Without T20, T40 is the 39th track shown: on strip 31 after one bank of 8.
      {"after banking right", {{"track", "t40"}}, {{"ok", true}, {"track", "T40"}, {"fader", 31}}, {"10.3"}},
      {"no such track", {{"track", "Tuba"}}, {{"ok", false}, {"error", "Could not find Tuba on the desk"}}, {}},
      {"empty reference", json::object(), {{"ok", false}, {"error", "Could not find  on the desk"}}, {}},
  };
  runCases(rig, "show_track", cases);

  rig.peer.forgetSwitches();
  // T20 is known to Pro Tools, so the tool does go looking, unlike with Tuba, where it answers
  // without pressing anything. It gives up after 32 presses.
  EXPECT_EQ(rig.call("show_track", {{"track", "T20"}}),
            json({{"ok", false}, {"error", "Could not find T20 on the desk"}}));
  EXPECT_EQ(rig.peer.presses().size(), 32u);
}

TEST(Pan, TurnsTheVPotUntilTheRingShowsThePosition) {
  struct PanCase {
    const char* name;
    json position;  // null: left out
    json want;      // "pan" in the answer
    int ring;       // where the ring ends
  };
  // The ring has 11 places with 6 in the centre, and the cases fit steps of 20: -50 gives 6 - 2.5
  // = 3.5, shown as 4, and 12.5 gives 6.625, shown as 7. Values beyond the range are held at its
  // end, so 250 becomes 100. The answer keeps the exact value asked for, even where the ring can
  // only come near it.
  const PanCase cases[] = {
      {"250 is hard right", 250, 100, 11},
      {"-50 aims at ring 4", -50, -50, 4},
      {"-100 hard left", -100.0, -100, 1},
      {"absent is centre", nullptr, 0, 6},
      {"nan is centre", "nan", 0, 6},
      {"a fraction stays", 12.5, 12.5, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case means that every turn starts from ring 8. No case ends there, so the
    // knob has to be turned each time.
    CommandsRig rig(tracksNamed({"Kick In", "Bass DI"}));
    rig.peer.setPan("Bass DI", 30);  // ring 8
    rig.peer.paint();
    rig.settle();
    json args = {{"track", "bass"}};
    // Null stands for leaving the argument out altogether, which is a different request from
    // sending a null position.
    if (!c.position.is_null()) args["position"] = c.position;
    EXPECT_EQ(rig.call("pan", args), json({{"ok", true}, {"track", "Bass DI"}, {"pan", c.want}}));
    // The same switch that flip_sends uses for pan. It has to come first, because the knobs may be
    // controlling a send, and turning them would then change that instead.
    EXPECT_EQ(rig.peer.presses(), Presses{"11.2"});
    EXPECT_EQ(rig.peer.ringOf("Bass DI"), c.ring);
    // The remainder after 16 keeps only the ring's place and drops whatever else the value carries
    // in its higher bits.
    EXPECT_EQ(rig.strip(1).ring % 16, c.ring);
  }
}

TEST(Pan, GivesUpAfterEightyTurns) {
  CommandsRig rig(tracksNamed({"Kick In", "Bass DI"}));
  // The tool watches the ring to know when to stop, so a ring that never changes would keep it
  // turning without the limit of 80. The answer still names the position asked for, not what the
  // ring shows.
  rig.peer.freezePan(true);  // the ring never answers
  EXPECT_EQ(rig.call("pan", {{"track", "Bass DI"}, {"position", 100}}),
            json({{"ok", true}, {"track", "Bass DI"}, {"pan", 100}}));
  EXPECT_EQ(rig.peer.vpotTurns(), 80);
  EXPECT_EQ(rig.strip(1).ring % 16, 6);
}

TEST(Pan, TrackNotFound) {
  CommandsRig rig(tracksNamed({"Kick In"}));
  EXPECT_EQ(rig.call("pan", {{"track", "tuba"}}), json({{"ok", false}, {"error", "Could not find tuba"}}));
}

TEST(ShowPlugins, OnlyOnTheFirstEightFaders) {
  CommandsRig rig(numberedSession(12));
  // The tool presses the insert switch of the track's own strip, so fader 3 gives 2.6, with strips
  // counted from zero. T09 is on the desk but beyond the eighth fader, so the user gets an
  // explanation and nothing is pressed.
  const SwitchCase cases[] = {
      {"fader 3 presses its insert switch", {{"track", "T03"}}, {{"ok", true}, {"track", "T03"}, {"fader", 3}}, {"2.6"}},
      {"fader 9", {{"track", "T09"}},
       {{"ok", false},
        {"error", "Pro Tools only allows plug-in editing on the first 8 faders. Say \"put T09 on the first pack\" first."}},
       {}},
      {"not found", {{"track", "Tuba"}}, {{"ok", false}, {"error", "Could not find Tuba"}}, {}},
  };
  runCases(rig, "show_plugins", cases);
}

TEST(Meters, ReportsAndResetsPeaks) {
  CommandsRig rig(tracksNamed({"Kick", "Snare", "Bass"}));
  // Each strip has two sides, and the louder one counts: Kick gets 12 and 5 and is reported as 12.
  rig.peer.meter(0, false, 12);  // a clip
  rig.peer.meter(0, true, 5);
  rig.peer.meter(1, false, 2);
  rig.peer.meter(5, false, 13);  // a clip on a strip without a track
  rig.settle();
  const std::string note = "Pro Tools only sends meters for the 32 faders on the desk.";
  // A strip without a track is missing from the meter list, but its clip is still reported, under
  // an empty name. Snar at 2 and Bass at 0 never reached 3, so they count as quiet.
  EXPECT_EQ(rig.call("meters"),
            json({{"ok", true},
                  {"note", note},
                  {"clipped_recently", {"Kick", ""}},
                  {"quiet_since_last_check", {"Snar", "Bass"}},
                  {"meters_0_to_12",
                   {{{"name", "Kick"}, {"level", 12}, {"peak", 12}},
                    {{"name", "Snar"}, {"level", 2}, {"peak", 2}},
                    {{"name", "Bass"}, {"level", 0}, {"peak", 0}}}}}));

  // Right after: no strip reached 3 since the last call.
  rig.peer.meter(2, true, 4);
  rig.settle();
  // The first call reset the peaks but not the levels. Kick still shows level 12 with peak 0 and
  // now counts as quiet, while Bass has just reached 4 and does not. Clips are remembered by time,
  // so reading them does not clear them.
  EXPECT_EQ(rig.call("meters"),
            json({{"ok", true},
                  {"note", note},
                  {"clipped_recently", {"Kick", ""}},
                  {"quiet_since_last_check", {"Kick", "Snar"}},
                  {"meters_0_to_12",
                   {{{"name", "Kick"}, {"level", 12}, {"peak", 0}},
                    {{"name", "Snar"}, {"level", 2}, {"peak", 0}},
                    {{"name", "Bass"}, {"level", 4}, {"peak", 4}}}}}));

  // Moves past the default time for recent clips, so they drop out. They are not forgotten: asking
  // for the last 60 seconds brings both back.
  rig.advance(31s);
  EXPECT_EQ(rig.call("meters")["clipped_recently"], json::array());
  EXPECT_EQ(rig.call("meters", {{"seconds", 60}})["clipped_recently"], json({"Kick", ""}));
}

TEST(Press, Table) {
  // Button names ignore case and allow short forms, so rec finds Record. Both record buttons need
  // the confirmed flag. A name without a HUI switch gets the same answer as an unknown one, and
  // the text is repeated untrimmed, which is why the single blank leaves two spaces at the end.
  const SwitchCase cases[] = {
      {"rec is Record and needs confirmation", {{"button", "rec"}}, {{"ok", false}, {"needs_confirmation", true}}, {}},
      {"confirmed", {{"button", "rec"}, {"confirmed", true}}, {{"ok", true}, {"pressed", "Record"}}, {"14.5"}},
      {"Rec Ready All needs confirmation", {{"button", "rec ready all"}}, {{"ok", false}, {"needs_confirmation", true}},
       {}},
      {"play", {{"button", "play"}}, {{"ok", true}, {"pressed", "Play"}}, {"14.4"}},
      {"Nudge has no HUI switch", {{"button", "Nudge"}}, {{"ok", false}, {"error", "No button called Nudge"}}, {}},
      {"no such button", {{"button", "Tuba"}}, {{"ok", false}, {"error", "No button called Tuba"}}, {}},
      {"an empty name presses nothing", {{"button", " "}}, {{"ok", false}, {"error", "No button called  "}}, {}},
  };
  CommandsRig rig(numberedSession(4));
  runCases(rig, "press", cases);
}

TEST(LastButton, BeforeAndAfterADeskButton) {
  CommandsRig rig(numberedSession(4));
  // Before any button has been pressed the answer holds null and has no seconds_ago, since there
  // is no time to count from.
  EXPECT_EQ(rig.call("last_button"), json({{"ok", true}, {"last_button", nullptr}}));
  rig.fromUnit(0, "90 10 5c");  // Play down on the Main unit
  rig.fromUnit(0, "90 10 1c");
  // Two and a half seconds are reported as 2: the age is cut to whole seconds, not rounded.
  rig.advance(2500ms);
  EXPECT_EQ(rig.call("last_button"), json({{"ok", true}, {"last_button", "Play"}, {"seconds_ago", 2}}));
}

TEST(Dispatch, UnknownNames) {
  CommandsRig rig(numberedSession(4));
  // Tool names must match exactly, with no change of case and no trimming, even though many
  // arguments are forgiving. The error repeats the name as it was sent, so the empty one ends in a
  // space.
  for (const char* name : {"Set_Level", "set_level ", "SET_LEVEL", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rig.call(name, {{"tracks", "T01"}}),
              json({{"ok", false}, {"error", std::string("Vantlow does not know ") + name}}));
  }
  EXPECT_EQ(rig.peer.presses(), Presses{});
}

}  // namespace
}  // namespace cmdtest
