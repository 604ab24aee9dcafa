// Finding a track on the desk: Pro Tools (pretend, over scripting and HUI) selects it and lights
// the select LED of its strip; the executor banks until it sees the LED.

#include "tests/support/commands_rig.h"

namespace cmdtest {
namespace {

// Table rows spell out the exact run of presses, so a search that presses too often, or in the
// wrong direction, fails the comparison.
std::vector<std::string> times(const std::string& press, int n) { return std::vector<std::string>(size_t(n), press); }

// Keeps the order of the two runs: `a` is a copy that `b` is added to, so the right presses come
// before the left ones.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every gap between two bank presses holds the wait after a press (0.3 s, scaled).
void expectPaced(const ProToolsPeer& peer) {
  // Only a lower bound is checked, so a slow machine cannot fail it. With no press or one there is
  // no gap, and the loop does not run.
  auto at = peer.pressTimes();
  for (size_t k = 1; k < at.size(); ++k)
    EXPECT_GE(at[k] - at[k - 1], std::chrono::duration<double>(0.3 * kTimeScale)) << "press " << k;
}

// `want` without a value is a search that ended normally and found nothing. An error from `locate`
// is a different outcome and fails the test before `want` is compared.
struct LocateCase {
  const char* name;
  int offset;                   // the first track on strip 0 before the search
  std::vector<std::string> selectedBefore;
  std::string track;
  std::optional<int> want;      // slot
  std::vector<std::string> presses;
  std::vector<std::string> selectedAfter;
  int selects;                  // select requests sent (the track's, and the restore's)
};

// The slot is the track's index less the offset after banking. T45 has index 44, and two presses
// right from offset 0 give 16, so it is on slot 28. T02 has index 1 and is expected on slot 1, so
// that search ends at offset 0.
const LocateCase kLocate[] = {
    {"already in view: one look, no press", 0, {}, "T03", 2, {}, {"T03"}, 1},
    {"found after banking right; the selection restored", 0, {"T01", "T07"}, "T45", 28,
     times("10.3", 2), {"T01", "T07"}, 2},
    {"found only banking left", 15, {"T30"}, "T02", 1, concat(times("10.3", 16), times("10.1", 2)),
     {"T30"}, 2},
    {"never found: 16 presses each way, selection restored", 0, {"T05"}, "T20", std::nullopt,
     concat(times("10.3", 16), times("10.1", 16)), {"T05"}, 2},
    {"only that track was selected: no restore", 0, {"T03"}, "T03", 2, {}, {"T03"}, 1},
};

TEST(Locate, Table) {
  for (const auto& c : kLocate) {
    SCOPED_TRACE(c.name);
    json session = numberedSession(48);
    for (auto& t : session["tracks"])
      t["selected"] = std::find(c.selectedBefore.begin(), c.selectedBefore.end(), t["name"]) != c.selectedBefore.end();
    CommandsRig rig(session);
    // T20 is hidden in each row, but just the "never found" row searches for it.
    rig.peer.hide("T20");
    rig.peer.setOffset(c.offset);
    rig.peer.paint();
    rig.settle();
    // Recorded switches are dropped after the desk has settled and before the search, so
    // `presses()` holds what `locate` itself sent.
    rig.peer.forgetSwitches();

    auto slot = rig.await(rig.commands->locate(c.track));
    ASSERT_TRUE(slot) << slot.error().description();
    EXPECT_EQ(*slot, c.want);
    EXPECT_EQ(rig.peer.presses(), c.presses);
    expectPaced(rig.peer);
    EXPECT_EQ(rig.peer.selected(), c.selectedAfter);
    auto commands = rig.peer.commands();
    // Two requests mean select and restore. One means there was nothing to put back: either
    // nothing was selected before, or just the wanted track was.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "SelectTracksByName"), c.selects);
  }
}

// A refused selection is an error, not an empty slot, and it comes before any banking.
TEST(Locate, FailsWhenProToolsRefusesTheSelection) {
  CommandsRig rig(numberedSession(4));
  auto slot = rig.await(rig.commands->locate("Ghost"));
  ASSERT_FALSE(slot);
  EXPECT_NE(slot.error().description().find("No track named Ghost"), std::string::npos) << slot.error().description();
  EXPECT_EQ(rig.peer.presses(), std::vector<std::string>{});
}

// The names are as short as the strip shows them, "Kick" for "Kick In". Position 835 reads as 0 dB
// and position 0 as -200 dB, the bottom of the scale. Strips without a track still have an entry
// with their own slot number.
TEST(DeskView, AllThirtyTwoStripsNamedOrNot) {
  CommandsRig rig(tracksNamed({"Kick In", "Bass DI"}));
  rig.peer.setLevel("Bass DI", 0);
  rig.peer.paint();
  rig.settle();
  auto views = rig.await(rig.commands->view());
  ASSERT_EQ(views.size(), 32u);
  EXPECT_EQ(views[0].name, "Kick");
  EXPECT_EQ(views[0].pos, 835);
  EXPECT_EQ(views[0].db, 0);
  EXPECT_EQ(views[1].name, "Bass");
  EXPECT_EQ(views[1].db, -200);
  for (int k = 2; k < 32; ++k) {
    EXPECT_EQ(views[size_t(k)].slot, k);
    EXPECT_EQ(views[size_t(k)].name, "") << k;
  }
}

// The second rig refuses the track list, and the refusal's text must reach the caller instead of
// an empty list of names.
TEST(Resolve, AsksProToolsForTheTrackList) {
  CommandsRig rig(tracksNamed({"Kick In", "Kick Out", "Snare Top", "OH L", "Bass DI", "Lead Vox"}));
  auto names = rig.await(rig.commands->resolve("the drums"));
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"Kick In", "Kick Out", "Snare Top", "OH L"}));

  CommandsRig refusing({{"tracks", json::array()}, {"refuse", {{"GetTrackList", {{"message", "Busy"}}}}}});
  auto failed = refusing.await(refusing.commands->resolve("drums"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().description().find("Busy"), std::string::npos) << failed.error().description();
}

}  // namespace
}  // namespace cmdtest
