// The link against a plain WebSocket server on 127.0.0.1.
#include "tests/support/link_harness.h"

#include "cloud/computer_name.h"
#include "cloud/link_url.h"

#include <gtest/gtest.h>

#include <thread>

using nlohmann::json;
using namespace std::chrono_literals;
using Kind = AssistantEvent::Kind;

namespace {

bool eventually(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Opens the link and waits for the upgrade; returns the request target.
std::string openLink(LinkHarness& h) {
  h.link->start();
  auto opened = h.server.nextOf(Kind::opened, kWait);
  return opened ? opened->text : "";
}

TEST(CloudLink, UpgradeCarriesKeyCodeAndHostInOrder) {
  LinkHarness h("ws://127.0.0.1:PORT/link?stale=1&key=old");
  std::string target = openLink(h);
  EXPECT_EQ(target, "/link?key=AB%2B%2F%20%26%3D%3FCDEFGHJKLMNPQRST&code=AB%2B%2F-%20%26%3D%3F"
                    "&host=" + queryValue(computerName()));
  EXPECT_TRUE(eventually([&] { return h.link->connected() && h.changes == 1; }));
}

TEST(CloudLink, AnswersCallsAndIgnoresMalformedMessages) {
  LinkHarness h("ws://127.0.0.1:PORT/link");
  openLink(h);
  // Each of these is ignored; the link must keep working after all of them.
  h.server.send(R"({"type":"call","id":"bin","tool":"desk_status"})", /*binary=*/true);
  for (const char* bad : {"not json", "[1,2]", R"("call")", R"({"id":"x"})",
                          R"({"type":"call","id":7,"tool":"desk_status"})",
                          R"({"type":"call","id":"8"})", R"({"type":"dance"})"})
    h.server.send(bad);
  h.server.send(R"({"type":"call","id":"7","tool":"desk_status"})");
  json result = h.nextMessage("result");
  EXPECT_EQ(result, json::parse(R"({"type":"result","id":"7",
                                    "result":{"ok":true,"tool":"desk_status","args":{}}})"));
  EXPECT_EQ(h.commands.calls(), 1);

  h.sendCall("9", "minus_infinity");
  EXPECT_EQ(h.nextMessage("result"),
            json::parse(R"({"type":"result","id":"9","result":{"ok":true,"level":null}})"));

  // Calls run side by side: the quick one answers first.
  h.sendCall("slow", "slow", {{"ms", 400}});
  h.sendCall("quick", "desk_status");
  EXPECT_EQ(h.nextMessage("result")["id"], "quick");
  EXPECT_EQ(h.nextMessage("result")["id"], "slow");
}

TEST(CloudLink, LogsVoiceRequestsButNeverTheKey) {
  LinkHarness h("ws://127.0.0.1:PORT/link");
  openLink(h);
  std::string marker = "track-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  h.sendCall("1", "set_level", {{"track", marker}});
  ASSERT_FALSE(h.nextMessage("result").is_null());
  std::string log = logText();
  EXPECT_NE(log.find("Voice asked: set_level {\"track\":\"" + marker + "\"}"), std::string::npos);
  EXPECT_NE(log.find("Linked to the Vantlow brain"), std::string::npos);
  EXPECT_EQ(log.find(h.key), std::string::npos);
  EXPECT_EQ(log.find(queryValue(h.key)), std::string::npos);
}

TEST(CloudLink, PingGetsPongAndLinkedSetsAccount) {
  LinkHarness h("ws://127.0.0.1:PORT/link");
  openLink(h);
  // onChange follows the state change: wait for both.
  ASSERT_TRUE(eventually([&] { return h.link->connected() && h.changes == 1; }));
  int before = h.changes;

  h.server.send(R"({"type":"linked","account":"ana@example.com"})");
  h.server.send(R"({"type":"ping"})");
  json pong = h.nextMessage("pong");
  EXPECT_EQ(pong.dump(), R"({"type":"pong"})");
  // Messages are handled in order, so the pong means "linked" has been handled too.
  EXPECT_EQ(h.link->linkedTo(), "ana@example.com");
  EXPECT_EQ(h.changes, before + 1);

  h.server.send(R"({"type":"linked"})");
  h.server.send(R"({"type":"ping"})");
  EXPECT_EQ(h.nextMessage("pong").dump(), R"({"type":"pong"})");
  EXPECT_EQ(h.link->linkedTo(), std::nullopt);
  EXPECT_EQ(h.changes, before + 2);
}

TEST(CloudLink, StatusAtOnceOnEveryOpenAndLastButtonOnlyAfterAPress) {
  LinkTiming timing;
  timing.firstBackoff = 100ms;  // the timer never ticks here: only opens push
  LinkHarness h("ws://127.0.0.1:PORT/link", timing);
  openLink(h);
  json status = h.nextMessage("status");
  EXPECT_EQ(status, json::parse(R"({"type":"status","units":[],"pro_tools":false,
                                    "snapshots":["Verse","Intro"]})"));

  h.commands.press({"Mute 3", std::chrono::steady_clock::now() - 12s});
  h.server.drop();
  ASSERT_TRUE(h.server.nextOf(Kind::opened, kWait));
  status = h.nextMessage("status");
  EXPECT_EQ(status["last_button"], "Mute 3");
  EXPECT_GE(status["last_button_seconds_ago"].get<int>(), 12);
  EXPECT_TRUE(status["last_button_seconds_ago"].is_number_integer());
}

// The period is the behaviour under test, so this one waits in real time (scaled down).
TEST(CloudLink, StatusEveryPeriodOnlyWhileConnected) {
  LinkTiming timing;
  timing.statusPeriod = 300ms;
  timing.firstBackoff = 2000ms;
  LinkHarness h("ws://127.0.0.1:PORT/link", timing);
  openLink(h);
  std::vector<std::chrono::steady_clock::time_point> at;
  while (at.size() < 4) {
    auto e = h.server.nextOf(Kind::text, kWait);
    ASSERT_TRUE(e);
    if (json::parse(e->text).value("type", "") == "status") at.push_back(e->at);
  }
  // The first comes on opening; from the second on, one per period (no more often: how much
  // later depends on the machine's load, which a unit test does not judge).
  for (size_t i = 2; i < at.size(); ++i) EXPECT_GT(at[i] - at[i - 1], 150ms);

  h.server.drop();
  ASSERT_TRUE(eventually([&] { return !h.link->connected(); }));
  int built = h.commands.statusBuilds();
  std::this_thread::sleep_for(1200ms);  // four periods, still inside the 2 s back-off
  EXPECT_EQ(h.commands.statusBuilds(), built);
}

// The schedule is read from the delays the link asks for; the real waits are only checked
// to be at least that long (scaled down: 250 ms for 1 s, capped at 800 ms).
TEST(CloudLink, DropsInARowWaitDoublingDelaysUpToTheCapAndAnOpenResets) {
  LinkTiming timing;
  timing.firstBackoff = 250ms;
  timing.maxBackoff = 800ms;
  LinkHarness h("ws://127.0.0.1:PORT/link", timing);
  h.server.refuseUpgrades(true);
  h.link->start();
  ASSERT_TRUE(h.server.nextOf(Kind::refused, kWait));
  auto droppedAt = h.server.nextOf(Kind::closed, kWait)->at;
  const std::vector<std::chrono::milliseconds> inARow = {250ms, 500ms, 800ms, 800ms};
  for (size_t i = 0; i < inARow.size(); ++i) {
    SCOPED_TRACE(i);
    if (i + 1 == inARow.size()) h.server.refuseUpgrades(false);
    auto next = h.server.nextOf(Kind::accepted, kWait);
    ASSERT_TRUE(next);
    EXPECT_GE(next->at - droppedAt, inARow[i]);
    if (i + 1 < inARow.size()) droppedAt = h.server.nextOf(Kind::closed, kWait)->at;
  }
  ASSERT_TRUE(h.server.nextOf(Kind::opened, kWait));
  ASSERT_TRUE(eventually([&] { return h.link->connected(); }));
  EXPECT_EQ(h.backoffs(), inARow);

  // From before the drop: the server notes its own close only after the link may have seen it.
  droppedAt = std::chrono::steady_clock::now();
  h.server.drop();
  ASSERT_TRUE(h.server.nextOf(Kind::closed, kWait));
  auto next = h.server.nextOf(Kind::accepted, kWait);
  ASSERT_TRUE(next);
  EXPECT_GE(next->at - droppedAt, 250ms);
  auto afterOpen = inARow;
  afterOpen.push_back(250ms);  // the open reset the delay
  EXPECT_EQ(h.backoffs(), afterOpen);
}

TEST(CloudLink, CloseFromTheServerSchedulesOneReconnection) {
  LinkTiming timing;
  timing.firstBackoff = 200ms;
  LinkHarness h("ws://127.0.0.1:PORT/link", timing);
  openLink(h);
  ASSERT_TRUE(eventually([&] { return h.link->connected() && h.changes == 1; }));
  h.server.close();  // a close frame, then the socket closes: both reach the link
  ASSERT_TRUE(h.server.nextOf(Kind::opened, kWait));
  // Long enough for a second reconnection at the first or the doubled delay.
  std::this_thread::sleep_for(800ms);
  int accepted = 0;
  while (auto e = h.server.next(0ms))
    if (e->kind == Kind::accepted) ++accepted;
  EXPECT_EQ(accepted, 0);
  EXPECT_TRUE(h.link->connected());
  EXPECT_EQ(h.changes, 3);  // online, offline, online again
  EXPECT_EQ(h.backoffs(), std::vector<std::chrono::milliseconds>{200ms});
}

TEST(CloudLink, MessageOverOneMebibyteIsRefusedAndTheLinkReconnects) {
  LinkTiming timing;
  timing.firstBackoff = 200ms;
  LinkHarness h("ws://127.0.0.1:PORT/link", timing);
  openLink(h);
  ASSERT_TRUE(eventually([&] { return h.link->connected(); }));
  // At the limit a call is still answered; one byte past it the connection is dropped.
  auto call = [&](size_t size, const std::string& id) {
    std::string head = R"({"type":"call","id":")" + id + R"(","tool":"desk_status","args":{"pad":")";
    std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  h.server.send(call(CloudLink::kMaxMessageBytes, "at-limit"));
  auto answered = h.nextMessage("result");
  ASSERT_FALSE(answered.is_null());
  EXPECT_EQ(answered["id"], "at-limit");

  h.server.send(call(CloudLink::kMaxMessageBytes + 1, "too-big"));
  ASSERT_TRUE(h.server.nextOf(Kind::closed, kWait));
  ASSERT_TRUE(h.server.nextOf(Kind::opened, kWait)) << "one reconnection after the drop";
  h.sendCall("after", "desk_status");
  auto next = h.nextMessage("result");
  ASSERT_FALSE(next.is_null());
  EXPECT_EQ(next["id"], "after") << "the oversized call never ran";
  EXPECT_EQ(h.commands.calls(), 2);
}

TEST(CloudLink, PlainWebSocketToAnotherHostNeverStarts) {
  LinkHarness h("ws://svc.example:PORT/link");
  h.link->start();
  EXPECT_FALSE(h.link->started());
  EXPECT_FALSE(h.link->connected());
  EXPECT_EQ(h.server.next(300ms), std::nullopt);
  EXPECT_NE(logText().find("the cloudURL setting uses ws:// for a host other than this computer"),
            std::string::npos);
}

}  // namespace
