// Levels and track states, against the pretend Pro Tools (scripting and HUI) and the real
// bridge and desk.

#include "bridge/taper.h"
#include "commands/tool_results.h"
#include "tests/support/commands_rig.h"

namespace cmdtest {
namespace {

using ToolResults::tenth;

// The order matters: with all tracks shown, a track's place here gives its fader, so Bass DI at
// index 3 is on fader 4. The group words used below, such as "drums" and "vocals", resolve against
// these names.
const std::vector<std::string> kStudio = {"Kick In", "Snare Top", "OH L", "Bass DI", "Lead Vox"};

// Builds one expected entry of "moved". to is a fader position, turned back into dB here, so to_db
// is the level of the position reached and may differ slightly from the level asked for.
json moved(const std::string& track, int fader, double from, int to) {
  const Taper& t = Taper::standard();
  return {{"track", track}, {"fader", fader}, {"from_db", tenth(from)}, {"to_db", tenth(t.db(to))}};
}

struct LevelCase {
  const char* name;
  json args;
  int start;   // the track's fader before
  double target;  // the level the fader must reach
};

// Position 835 is 0 dB, so a change of -3 from there ends at -3. From the bottom the change is
// added to -20, giving -17 for +3, and a request for +20 stops at +12. In the "nan" case the
// target is the level of position 500 itself, so converting it back must give 500 again.
TEST(SetLevel, OneTrack) {
  const Taper& t = Taper::standard();
  const LevelCase cases[] = {
      {"db", {{"db", -6}}, 835, -6},
      {"change_db from unity", {{"change_db", -3}}, 835, -3},
      {"change_db as text", {{"change_db", "-3"}}, 835, -3},
      {"change_db from the bottom starts at -20", {{"change_db", 3}}, 0, -17},
      {"+20 limited to +12", {{"db", 20}}, 835, 12},
      {"db wins over change_db", {{"db", -10}, {"change_db", 5}}, 835, -10},
      {"nan is no level: the fader stays", {{"db", "nan"}}, 500, t.db(500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandsRig rig(tracksNamed(kStudio));
    // The fader is set, painted and settled before the call, so that the command starts from this
    // position and from_db can be predicted.
    rig.peer.setLevel("Bass DI", c.start);
    rig.peer.paint();
    rig.settle();
    json args = c.args;
    args["tracks"] = "bass";
    const int to = t.position(c.target);
    EXPECT_EQ(rig.call("set_level", args),
              json({{"ok", true}, {"moved", {moved("Bass DI", 4, t.db(c.start), to)}}, {"not_found_on_desk", json::array()}}));
    EXPECT_EQ(rig.peer.level("Bass DI"), to);
    // Strips count from 0 and faders from 1, so strip(3) is fader 4. The bridge is given time to
    // catch up, since it may learn the position after the call has returned.
    EXPECT_TRUE(rig.waitUntil([&] { return rig.bridge->strip(3).hostFader == to; }));
  }
  // Ties the +12 dB limit to position 1023, the one the limited case above has to reach.
  EXPECT_EQ(t.position(12), 1023);
}

// The hidden track leaves no gap on the desk: OH L moves up from fader 3 to fader 2. One missing
// track does not fail the call; the others still move and the missing one is listed by name.
TEST(SetLevel, GroupWithOneTrackOffTheDesk) {
  CommandsRig rig(tracksNamed(kStudio));
  rig.peer.hide("Snare Top");
  rig.peer.paint();
  rig.settle();
  const Taper& t = Taper::standard();
  const int to = t.position(-3);
  EXPECT_EQ(rig.call("set_level", {{"tracks", "drums"}, {"change_db", -3}}),
            json({{"ok", true},
                  {"moved", {moved("Kick In", 1, 0, to), moved("OH L", 2, 0, to)}},
                  {"not_found_on_desk", {"Snare Top"}}}));
  EXPECT_EQ(rig.peer.level("Kick In"), to);
  EXPECT_EQ(rig.peer.level("OH L"), to);
}

// A track that exists but has no fader is reported in not_found_on_desk without an error text. A
// name that matches nothing gives an error quoting it, and a call without "tracks" is treated as
// an empty name.
TEST(SetLevel, NothingOnTheDeskOrNothingResolved) {
  CommandsRig rig(tracksNamed(kStudio));
  rig.peer.hide("Lead Vox");
  rig.peer.paint();
  rig.settle();
  EXPECT_EQ(rig.call("set_level", {{"tracks", "vocals"}, {"db", 0}}),
            json({{"ok", false}, {"moved", json::array()}, {"not_found_on_desk", {"Lead Vox"}}}));
  EXPECT_EQ(rig.call("set_level", {{"tracks", "tuba"}, {"db", 0}}),
            json({{"ok", false}, {"error", "No track matches \"tuba\""}}));
  EXPECT_EQ(rig.call("set_level", {{"db", 0}}), json({{"ok", false}, {"error", "No track matches \"\""}}));
}

TEST(SetLevel, ScriptingFailureIsTheError) {
  // "refuse" makes the pretend Pro Tools answer the named command with an error. Track names are
  // looked up in that list, so the call cannot get as far as moving a fader.
  CommandsRig rig({{"tracks", json::array()}, {"refuse", {{"GetTrackList", {{"message", "Busy"}}}}}});
  json r = rig.call("set_level", {{"tracks", "bass"}, {"db", 0}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("Busy"), std::string::npos) << r;
}

// flagged is the full set of tracks carrying the flag, in session order, so a change to a track
// nobody asked for fails the case too.
struct StateCase {
  const char* name;
  const char* tool;
  json args;
  json want;
  const char* key;        // the session's track flag that must change
  std::vector<std::string> flagged;  // tracks with that flag set afterwards
};

// A missing "on" means true, but an explicit null means false. Arming is stricter: only the
// boolean true confirms it, so the text "yes" still gets the request to confirm.
TEST(TrackStates, Table) {
  const StateCase cases[] = {
      {"mute without on", "set_mute", {{"tracks", "bass"}},
       {{"ok", true}, {"tracks", {"Bass DI"}}, {"mute", true}}, "muted", {"Bass DI", "Lead Vox"}},
      {"mute on false", "set_mute", {{"tracks", "vocals"}, {"on", false}},
       {{"ok", true}, {"tracks", {"Lead Vox"}}, {"mute", false}}, "muted", {}},
      {"mute on the text true", "set_mute", {{"tracks", "bass"}, {"on", "true"}},
       {{"ok", true}, {"tracks", {"Bass DI"}}, {"mute", true}}, "muted", {"Bass DI", "Lead Vox"}},
      {"mute on null unmutes", "set_mute", {{"tracks", "Lead Vox"}, {"on", nullptr}},
       {{"ok", true}, {"tracks", {"Lead Vox"}}, {"mute", false}}, "muted", {}},
      {"solo a group", "set_solo", {{"tracks", "the drums"}},
       {{"ok", true}, {"tracks", {"Kick In", "Snare Top", "OH L"}}, {"solo", true}}, "soloed",
       {"Kick In", "Snare Top", "OH L"}},
      {"arm confirmed", "set_record_arm", {{"tracks", "bass"}, {"confirmed", true}},
       {{"ok", true}, {"tracks", {"Bass DI"}}, {"arm", true}}, "armed", {"Bass DI"}},
      {"arm unconfirmed, even for a name that matches nothing", "set_record_arm", {{"tracks", "tuba"}},
       {{"ok", false}, {"needs_confirmation", true}, {"say", "Ask the user to confirm record-arming first."}},
       "armed", {}},
      {"arm confirmed only by true", "set_record_arm", {{"tracks", "bass"}, {"confirmed", "yes"}},
       {{"ok", false}, {"needs_confirmation", true}, {"say", "Ask the user to confirm record-arming first."}},
       "armed", {}},
      {"nothing resolved", "set_solo", {{"tracks", "tuba"}},
       {{"ok", false}, {"error", "No track matches \"tuba\""}}, "soloed", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json session = tracksNamed(kStudio);
    // One track starts out muted, so the unmute cases have something to change and the mute cases
    // show that Lead Vox is left alone.
    session["tracks"][4]["muted"] = true;  // Lead Vox
    CommandsRig rig(session);
    const size_t before = rig.peer.commands().size();
    EXPECT_EQ(rig.call(c.tool, c.args), c.want);
    std::vector<std::string> flagged;
    // The named copy keeps the tracks alive for the whole loop and holds the state of a single
    // moment.
    const json after = rig.peer.state();
    for (const auto& t : after["tracks"])
      if (t.value(c.key, false)) flagged.push_back(t["name"].get<std::string>());
    EXPECT_EQ(flagged, c.flagged);
    // Confirmation is checked before anything is sent, even the request for the track list. That
    // is why "tuba" gets the confirmation answer and not "No track matches".
    if (c.want.contains("needs_confirmation")) {
      EXPECT_EQ(rig.peer.commands().size(), before);
    }
  }
}

// Mute goes to Pro Tools by scripting and needs no fader, unlike set_level, which can only list a
// hidden track as not found. The empty list of presses shows that no desk button was used.
TEST(TrackStates, StatesReachTracksOffTheDesk) {
  CommandsRig rig(tracksNamed(kStudio));
  rig.peer.hide("Bass DI");
  EXPECT_EQ(rig.call("set_mute", {{"tracks", "bass"}}), json({{"ok", true}, {"tracks", {"Bass DI"}}, {"mute", true}}));
  EXPECT_TRUE(rig.peer.state()["tracks"][3]["muted"]);
  EXPECT_EQ(rig.peer.presses(), std::vector<std::string>{});
}

// The answer names only the tracks that were soloed, in session order, not the whole session.
TEST(UnsoloAll, UnsolosEverySoloedTrack) {
  json session = tracksNamed(kStudio);
  session["tracks"][1]["soloed"] = true;
  session["tracks"][3]["soloed"] = true;
  CommandsRig rig(session);
  EXPECT_EQ(rig.call("unsolo_all"), json({{"ok", true}, {"unsoloed", {"Snare Top", "Bass DI"}}}));
  const json state = rig.peer.state();
  for (const auto& t : state["tracks"]) EXPECT_FALSE(t.value("soloed", false)) << t;

  // Nothing soloed: nothing to ask Pro Tools beyond the list.
  const size_t before = rig.peer.commands().size();
  EXPECT_EQ(rig.call("unsolo_all"), json({{"ok", true}, {"unsoloed", json::array()}}));
  auto after = rig.peer.commands();
  // Exactly one more command may appear, the list itself; a solo command sent for an empty set of
  // tracks would make it two.
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), "GetTrackList");
}

// The two parts name tracks differently: the desk part has short names such as "Kick", the session
// part the full "Kick In". A fader at position 0 reads as -200 dB.
TEST(ListTracks, DeskAndSession) {
  json session = tracksNamed({"Kick In", "Bass DI", "Lead Vox"});
  session["tracks"][0]["muted"] = true;
  session["tracks"][1]["soloed"] = true;
  session["tracks"][2]["armed"] = true;
  CommandsRig rig(session);
  rig.peer.setLevel("Bass DI", 0);
  rig.peer.paint();
  rig.settle();
  const json onDesk = {
      {{"fader", 1}, {"name", "Kick"}, {"level_db", 0}, {"mute", true}, {"solo", false}, {"rec", false}},
      {{"fader", 2}, {"name", "Bass"}, {"level_db", -200}, {"mute", false}, {"solo", true}, {"rec", false}},
      {{"fader", 3}, {"name", "Lead"}, {"level_db", 0}, {"mute", false}, {"solo", false}, {"rec", true}},
  };
  EXPECT_EQ(rig.call("list_tracks"),
            json({{"on_desk", onDesk},
                  {"session_tracks",
                   {{{"name", "Kick In"}, {"mute", true}, {"solo", false}, {"rec", false}},
                    {{"name", "Bass DI"}, {"mute", false}, {"solo", true}, {"rec", false}},
                    {{"name", "Lead Vox"}, {"mute", false}, {"solo", false}, {"rec", true}}}}}));

  // Pro Tools' list refused: the desk part alone, no "ok".
  session["refuse"] = {{"GetTrackList", {{"message", "Busy"}}}};
  CommandsRig refusing(session);
  // This rig has its own pretend Pro Tools, so the fader must be set and painted again before the
  // same onDesk can be expected.
  refusing.peer.setLevel("Bass DI", 0);
  refusing.peer.paint();
  refusing.settle();
  EXPECT_EQ(refusing.call("list_tracks"), json({{"on_desk", onDesk}}));
}

}  // namespace
}  // namespace cmdtest
