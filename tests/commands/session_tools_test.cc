// Markers and session editing, against the pretend Pro Tools' scripting server.

#include "tests/support/commands_rig.h"

namespace cmdtest {
namespace {

// `start` is text, as the peer's `playhead` is, so the two can be compared directly after a jump.
json marker(int number, const std::string& name, const std::string& start) {
  return {{"number", number}, {"name", name}, {"start_time", start}};
}

// One track and the given markers; the list is taken by value and moved into the session.
json withMarkers(json markers) {
  json session = tracksNamed({"Kick In"});
  session["markers"] = std::move(markers);
  return session;
}

// Names in session order, which the rename test relies on to see that the other tracks stayed as
// they were.
std::vector<std::string> trackNames(const json& state) {
  std::vector<std::string> names;
  for (const auto& t : state["tracks"]) names.push_back(t["name"].get<std::string>());
  return names;
}

// The new number is the highest plus one, not the count plus one: markers 1, 2 and 7 give 8, where
// counting would give 4. The second call sees the first one's marker and gives 9.
TEST(AddMarker, NumbersAfterTheHighestAndDefaultName) {
  CommandsRig rig(withMarkers({marker(1, "Intro", "0"), marker(2, "Verse", "100"), marker(7, "Chorus", "200")}));
  EXPECT_EQ(rig.call("add_marker"), json({{"ok", true}, {"marker", "Marker"}, {"number", 8}}));
  EXPECT_EQ(rig.call("add_marker", {{"name", "Bridge"}}), json({{"ok", true}, {"marker", "Bridge"}, {"number", 9}}));
  const json markers = rig.peer.state()["markers"];
  ASSERT_EQ(markers.size(), 5u);
  // New markers come after the three from the start, so they sit at indexes 3 and 4.
  EXPECT_EQ(markers[3]["name"], "Marker");
  EXPECT_EQ(markers[3]["number"], 8);
  EXPECT_EQ(markers[4]["name"], "Bridge");

  // Without markers the numbering starts at 1, and an empty name gets the same default as a
  // missing one.
  CommandsRig empty(withMarkers(json::array()));
  EXPECT_EQ(empty.call("add_marker", {{"name", ""}}), json({{"ok", true}, {"marker", "Marker"}, {"number", 1}}));
}

TEST(GoToMarker, ExactThenContainsThenNumber) {
  // "Chorus 2" stands before "Chorus" on purpose: a search that took the first name containing
  // "chorus" would go to 2000 instead of 3000. Bridge has number 2, so the query "2" shows that a
  // name with that digit comes before the number.
  const json markers = {marker(4, "Verse", "1000"), marker(3, "Chorus 2", "2000"), marker(7, "Chorus", "3000"),
                        marker(2, "Bridge", "4000")};
  struct Case {
    const char* name;
    json arg;
    const char* chosen;
    const char* playhead;
  } cases[] = {
      {"an exact name beats one that contains it", "Chorus", "Chorus", "3000"},
      {"any case", "CHORUS", "Chorus", "3000"},
      {"the first name that contains it", "chor", "Chorus 2", "2000"},
      {"a name containing the digits beats the number", "2", "Chorus 2", "2000"},
      {"a number no name contains", "7", "Chorus", "3000"},
      {"a number with a plus sign", "+4", "Verse", "1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each row puts the playhead back at the start, so a row cannot pass on the
    // position an earlier one left.
    CommandsRig rig(withMarkers(markers));
    EXPECT_EQ(rig.call("go_to_marker", {{"name", c.arg}}), json({{"ok", true}, {"marker", c.chosen}}));
    EXPECT_EQ(rig.peer.state()["playhead"], c.playhead);
  }
}

// "4x" begins with the number of a marker but is not a number as a whole, so it must not go to
// Verse. The answer lists the names, so the caller can choose again.
TEST(GoToMarker, NoneFitsGivesEveryName) {
  CommandsRig rig(withMarkers({marker(4, "Verse", "1000"), marker(3, "Chorus", "2000")}));
  for (const char* q : {"Outro", "9", "4x", "-"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(rig.call("go_to_marker", {{"name", q}}),
              json({{"ok", false}, {"error", std::string("No marker called ") + q}, {"markers", {"Verse", "Chorus"}}}));
  }
  // Checked once after the four queries, as they share one rig: none of them may have moved the
  // playhead.
  EXPECT_EQ(rig.peer.state()["playhead"], "0");
}

// The order is the session's own, 4 before 3, and is not sorted by number. A session without
// markers is a success with an empty list, not an error.
TEST(ListMarkers, NumbersAndNamesInOrder) {
  CommandsRig rig(withMarkers({marker(4, "Verse", "1000"), marker(3, "Chorus", "2000")}));
  EXPECT_EQ(rig.call("list_markers"),
            json({{"ok", true}, {"markers", {{{"number", 4}, {"name", "Verse"}}, {{"number", 3}, {"name", "Chorus"}}}}}));
  CommandsRig none(withMarkers(json::array()));
  EXPECT_EQ(none.call("list_markers"), json({{"ok", true}, {"markers", json::array()}}));
}

// "drums" fits Kick In, Snare Top and OH L, but one new name can go to one track, so the first in
// session order takes it.
TEST(RenameTrack, OnlyTheFirstOfSeveral) {
  CommandsRig rig(tracksNamed({"Kick In", "Snare Top", "OH L", "Bass DI"}));
  EXPECT_EQ(rig.call("rename_track", {{"from", "drums"}, {"to", "Kick Out"}}),
            json({{"ok", true}, {"renamed", "Kick In"}, {"to", "Kick Out"}}));
  EXPECT_EQ(trackNames(rig.peer.state()), (std::vector<std::string>{"Kick Out", "Snare Top", "OH L", "Bass DI"}));
  EXPECT_EQ(rig.call("rename_track", {{"from", "tuba"}, {"to", "Horn"}}),
            json({{"ok", false}, {"error", "No track matches tuba"}}));
}

// The count loses its fraction and is held between 1 and 64, so 2.7 makes 2 and 100 makes 64. A
// single track keeps the bare name; with several, each gets a number, starting at "Gtr 1". The
// text "3" is read as a number, while "inf" is treated as no count.
TEST(CreateTracks, CountNameAndType) {
  struct Case {
    const char* name;
    json args;
    size_t count;
    std::string first;
    const char* type;
  } cases[] = {
      {"nothing given: one Audio track", json::object(), 1, "Audio", "TT_Audio"},
      {"0 makes one", {{"count", 0}}, 1, "Audio", "TT_Audio"},
      {"100 makes 64", {{"count", 100}}, 64, "Audio 1", "TT_Audio"},
      {"2.7 makes 2", {{"count", 2.7}, {"name", "Gtr"}}, 2, "Gtr 1", "TT_Audio"},
      {"inf is no count", {{"count", "inf"}}, 1, "Audio", "TT_Audio"},
      {"MIDI in any case", {{"count", "3"}, {"type", "MIDI"}, {"name", "Keys"}}, 3, "Keys 1", "TT_Midi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandsRig rig(tracksNamed({"Kick In"}));
    json r = rig.call("create_tracks", c.args);
    ASSERT_EQ(r["ok"], true) << r;
    ASSERT_EQ(r["created"].size(), c.count) << r;
    EXPECT_EQ(r["created"][0], c.first);
    const json state = rig.peer.state();
    // The session already holds Kick In, so the total is one more than the count and the first new
    // track has index 1.
    ASSERT_EQ(state["tracks"].size(), c.count + 1);
    EXPECT_EQ(state["tracks"][1]["name"], c.first);
    EXPECT_EQ(state["tracks"][1]["type"], c.type);
  }
}

TEST(SaveAndUndo, AskProToolsAndPassRefusalsOn) {
  CommandsRig rig(tracksNamed({"Kick In"}));
  EXPECT_EQ(rig.call("save_session"), json({{"ok", true}}));
  // The last command received shows that the tool asked Pro Tools and did not just answer ok.
  EXPECT_EQ(rig.peer.commands().back(), "SaveSession");
  EXPECT_EQ(rig.call("undo"), json({{"ok", true}}));
  EXPECT_EQ(rig.peer.commands().back(), "Undo");

  json session = tracksNamed({"Kick In"});
  // Refusals are set by command name, and the tool's error carries both that name and the message.
  session["refuse"] = {{"Undo", {{"message", "Nothing to undo"}}}, {"SaveSession", {{"message", "Disk full"}}}};
  CommandsRig refusing(session);
  EXPECT_EQ(refusing.call("undo"), json({{"ok", false}, {"error", "Pro Tools refused Undo: Nothing to undo"}}));
  EXPECT_EQ(refusing.call("save_session"), json({{"ok", false}, {"error", "Pro Tools refused SaveSession: Disk full"}}));
}

// The format is compared without regard to case. Whatever is not WAV, "aiff" and a missing format
// included, gives MP3 without an error.
TEST(BounceMix, OnlyWavGivesWav) {
  struct Case {
    json args;
    const char* file;
    const char* type;
  } cases[] = {
      {{{"format", "WAV"}}, "Vantlow Bounce", "EM_WAV"},
      {{{"format", "wav"}, {"name", "Final"}}, "Final", "EM_WAV"},
      {{{"format", "mp3"}}, "Vantlow Bounce", "EM_MP3"},
      {{{"format", "aiff"}}, "Vantlow Bounce", "EM_MP3"},
      {json::object(), "Vantlow Bounce", "EM_MP3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    json session = tracksNamed({"Kick In"});
    // With two outputs to choose from, the bounce is expected to take the first.
    session["sources"] = {"Out 1-2", "Out 3-4"};
    CommandsRig rig(session);
    EXPECT_EQ(rig.call("bounce_mix", c.args),
              json({{"ok", true}, {"file", c.file}, {"where", "the session's Bounced Files folder"}}));
    const json bounces = rig.peer.state()["bounces"];
    ASSERT_EQ(bounces.size(), 1u);
    EXPECT_EQ(bounces[0]["file_name"], c.file);
    EXPECT_EQ(bounces[0]["file_type"], c.type);
    EXPECT_EQ(bounces[0]["files_list"][0]["name"], "Out 1-2");
  }
}

TEST(BounceMix, NoOutputs) {
  json session = tracksNamed({"Kick In"});
  session["sources"] = json::array();
  CommandsRig rig(session);
  EXPECT_EQ(rig.call("bounce_mix", {{"format", "wav"}}), json({{"ok", false}, {"error", "No outputs to bounce from"}}));
  // An empty list shows that the tool stopped before asking for a bounce.
  EXPECT_EQ(rig.peer.state()["bounces"], json::array());
}

}  // namespace
}  // namespace cmdtest
