// Tools that change the studio run one at a time, in the order they were started; tools that
// only read run beside them. Calls start the way the assistant link starts them: one after
// another on one strand of the worker pool, without waiting for the one before.

#include "bridge/taper.h"
#include "commands/tool_results.h"
#include "tests/support/commands_rig.h"

#include <boost/asio/strand.hpp>

namespace cmdtest {
namespace {

struct Call {
  std::string tool;
  json args;
};

// Registers with Pro Tools first, as a running program has: two first calls at once would
// each register, and the later registration refuses the earlier one's requests.
std::vector<std::future<json>> startInOrder(CommandsRig& rig, const std::vector<Call>& calls) {
  EXPECT_TRUE(rig.await(rig.ptsl.sessionName()));
  auto link = boost::asio::make_strand(rig.pool);
  std::vector<std::future<json>> started;
  for (const auto& c : calls)
    started.push_back(boost::asio::co_spawn(link, rig.commands->run(c.tool, c.args), boost::asio::use_future));
  return started;
}

bool finishes(std::future<json>& f) { return f.wait_for(60s) == std::future_status::ready; }

json movedTo(const std::string& track, int fader, double db) {
  const Taper& t = Taper::standard();
  json moved = {
      {"track", track}, {"fader", fader}, {"from_db", 0}, {"to_db", ToolResults::tenth(t.db(t.position(db)))}};
  return {{"ok", true}, {"moved", {moved}}, {"not_found_on_desk", json::array()}};
}

json onFader(const std::string& track, int fader) { return {{"ok", true}, {"track", track}, {"fader", fader}}; }

struct OrderCase {
  const char* name;
  Call first, second;
  json wantFirst, wantSecond;
  std::string stripZero;  // the track on strip 0 when both are done
  std::map<std::string, double> levels = {};  // dB, as Pro Tools has them when both are done
};

// 48 tracks from strip 0: T01-T32 in view, T45 two banks to the right (then on fader 29).
// Interleaved, one call's search sees the other's selection or bank and reports or moves the
// wrong strip.
const OrderCase kOrder[] = {
    {"show_track far, then near",
     {"show_track", {{"track", "T45"}}},
     {"show_track", {{"track", "T03"}}},
     onFader("T45", 29),
     onFader("T03", 3),
     "T01"},
    {"show_track near, then far",
     {"show_track", {{"track", "T03"}}},
     {"show_track", {{"track", "T45"}}},
     onFader("T03", 3),
     onFader("T45", 29),
     "T17"},
    {"set_level on two tracks",
     {"set_level", {{"tracks", "T45"}, {"db", -6}}},
     {"set_level", {{"tracks", "T03"}, {"db", -10}}},
     movedTo("T45", 29, -6),
     movedTo("T03", 3, -10),
     "T01",
     {{"T45", -6}, {"T03", -10}}},
    {"show_track, then bank left",
     {"show_track", {{"track", "T45"}}},
     {"bank", {{"direction", "left"}}},
     onFader("T45", 29),
     {{"ok", true}, {"banked", "left"}, {"times", 1}},
     "T09"},
    {"bank right, then show_track",
     {"bank", {{"times", 2}}},
     {"show_track", {{"track", "T03"}}},
     {{"ok", true}, {"banked", "right"}, {"times", 2}},
     onFader("T03", 3),
     "T01"},
};

TEST(ToolOrder, DeskToolsRunOneAfterAnotherInArrivalOrder) {
  for (const auto& c : kOrder) {
    SCOPED_TRACE(c.name);
    CommandsRig rig(numberedSession(48));
    auto calls = startInOrder(rig, {c.first, c.second});
    ASSERT_TRUE(finishes(calls[0]) && finishes(calls[1])) << "the calls did not finish";
    EXPECT_EQ(calls[0].get(), c.wantFirst);
    EXPECT_EQ(calls[1].get(), c.wantSecond);
    rig.settle();
    EXPECT_EQ(rig.await(rig.commands->view())[0].name, c.stripZero);
    for (const auto& [track, db] : c.levels) EXPECT_EQ(rig.peer.level(track), Taper::standard().position(db)) << track;
  }
}

// A desk that stops taking work holds the turn's tool at its first press: the next desk tool
// waits behind it without sending Pro Tools anything, and a reading runs and answers.
TEST(ToolOrder, ReadingsDoNotWaitForTheTurn) {
  json session = numberedSession(48);
  session["markers"] = {{{"number", 1}, {"name", "Verse"}, {"start_time", "0"}}};
  CommandsRig rig(session);
  std::promise<void> release;
  rig.queue.post([held = release.get_future().share()] { held.wait(); });

  auto calls = startInOrder(rig, {{"bank", {{"times", 1}}}, {"show_track", {{"track", "T03"}}}, {"list_markers", {}}});
  const bool read = finishes(calls[2]);
  const bool heldBank = calls[0].wait_for(0s) != std::future_status::ready;
  const bool heldShow = calls[1].wait_for(0s) != std::future_status::ready;
  const std::vector<std::string> sent = rig.peer.commands();
  release.set_value();

  ASSERT_TRUE(read) << "list_markers waited for the desk";
  EXPECT_EQ(calls[2].get(), json({{"ok", true}, {"markers", {{{"number", 1}, {"name", "Verse"}}}}}));
  EXPECT_TRUE(heldBank);
  EXPECT_TRUE(heldShow);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "GetTrackList"), 0) << "show_track started before bank ended";

  ASSERT_TRUE(finishes(calls[0]) && finishes(calls[1]));
  EXPECT_EQ(calls[0].get(), json({{"ok", true}, {"banked", "right"}, {"times", 1}}));
  EXPECT_EQ(calls[1].get(), onFader("T03", 3));
}

}  // namespace
}  // namespace cmdtest
