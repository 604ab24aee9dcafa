// The pretend Pro Tools (fake-ptsl) driven by the real client over gRPC: it answers from its
// session description and applies what it is told.
#include "tests/ptsl/ptsl_harness.h"

#include "tools/fake-ptsl/fake_session.h"

#include "ptsl/pb.h"

namespace ptsltest {
namespace {

// The tests rely on details here. The "Markers" entry takes index 1 without being returned as a
// track, so Kick has index 2. The marker numbers have a gap, which shows how the next one is
// chosen. Commands under "refuse" fail with the given status and message, and those under "hold"
// get no answer.
const char* kSession = R"({
  "session_name": "Demo",
  "tracks": [
    {"name": "Markers", "type": "Markers"},
    {"name": "Kick", "type": "TT_Audio"},
    {"name": "Snare", "type": "TT_Audio", "muted": true},
    {"name": "Keys", "type": "TT_Instrument", "selected": true}
  ],
  "markers": [{"number": 1, "name": "Verse", "start_time": "96000"},
              {"number": 4, "name": "Chorus", "start_time": "480000"}],
  "playhead": "1000",
  "sources": ["Out 1-2", "Out 3-4"],
  "refuse": {"Undo": {"status": 4, "message": "Nothing to undo"},
             "SaveSession": {"status": 7, "message": "Disk full"}},
  "hold": ["GetSessionPath"]
})";

// Each test gets its own fixture, and with it a fresh session, server and client, so changes made
// in one test do not reach the next.
class FakeProTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port; the client then asks the server for its real
    // address.
    server = PTSLServer::start("127.0.0.1:0", [this](const PTSLRequest& r, PTSLServer::Answer a) {
      // For a held command the fake returns nothing and the answer callback is not called, so the
      // client is left waiting.
      if (auto reply = fake.answer(r)) a(std::move(*reply));
    });
    // Fatal, because the next line dereferences the server; a fatal failure in SetUp also skips
    // the test body.
    ASSERT_TRUE(server);
    client = std::make_unique<PTSL>(endpoint(*server));
  }
  // Runs a client coroutine on the pool and returns its result, so the tests read as plain
  // sequential code.
  template <typename T>
  T go(boost::asio::awaitable<T> task) {
    return run(pool.get_executor(), std::move(task));
  }
  std::vector<std::string> names() {
    auto ts = go(client->tracks());
    // Only EXPECT works in a function that returns a value; a failed request then gives an empty
    // list.
    EXPECT_TRUE(ts);
    std::vector<std::string> out;
    for (const auto& t : ts.value_or(std::vector<PTSL::Track>{})) out.push_back(t.name);
    return out;
  }

  // Members are destroyed in reverse order: client, server, pool and last the fake. The server's
  // handler uses the fake, so the fake has to be declared before the server.
  FakeSession fake{json::parse(kSession)};
  boost::asio::thread_pool pool{2};
  std::unique_ptr<PTSLServer> server;
  std::unique_ptr<PTSL> client;
};

TEST_F(FakeProTools, AnswersFromTheSessionFile) {
  EXPECT_EQ(go(client->sessionName()), "Demo");
  auto tracks = go(client->tracks());
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 3u);
  // The four flags at the end are muted, soloed, armed for recording and selected.
  EXPECT_EQ((*tracks)[0], (PTSL::Track{"Kick", 2, "TT_Audio", false, false, false, false}));
  EXPECT_TRUE((*tracks)[1].muted);
  EXPECT_TRUE((*tracks)[2].selected);
  auto markers = go(client->markers());
  ASSERT_TRUE(markers);
  EXPECT_EQ(*markers, (std::vector<PTSL::Marker>{{1, "Verse", "96000"}, {4, "Chorus", "480000"}}));
  EXPECT_EQ(go(client->playheadSamples()), "1000");
}

TEST_F(FakeProTools, AppliesChanges) {
  ASSERT_TRUE(go(client->setState("solo", {"Kick"}, true)));
  ASSERT_TRUE(go(client->setState("mute", {"Snare"}, false)));
  ASSERT_TRUE(go(client->setState("arm", {"Keys"}, true)));
  // Selecting replaces the old selection: Keys, selected in the session text, has its last flag
  // false below.
  ASSERT_TRUE(go(client->select({"Kick", "Snare"})));
  auto tracks = go(client->tracks()).value();
  EXPECT_EQ(tracks[0], (PTSL::Track{"Kick", 2, "TT_Audio", false, true, false, true}));
  EXPECT_EQ(tracks[1], (PTSL::Track{"Snare", 3, "TT_Audio", false, false, false, true}));
  EXPECT_EQ(tracks[2], (PTSL::Track{"Keys", 4, "TT_Instrument", false, false, true, false}));

  ASSERT_TRUE(go(client->rename("Kick", "Kick In")));
  EXPECT_EQ(go(client->createTracks(2, "Vox", false, "audio")),
            (std::vector<std::string>{"Vox 1", "Vox 2"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"Kick In", "Snare", "Keys", "Vox 1", "Vox 2"}));

  // The new number is one above the highest, 4 + 1 = 5, not the count plus one. The marker lands
  // at the playhead, still at 1000 here.
  EXPECT_EQ(go(client->addMarker("Bridge")), 5);
  ASSERT_TRUE(go(client->goToMarker(4)));
  EXPECT_EQ(go(client->playheadSamples()), "480000");
  // Going to marker 4 has moved the playhead to 480000, so this marker is placed there.
  EXPECT_EQ(go(client->addMarker("Outro")), 6);
  auto markers = go(client->markers()).value();
  ASSERT_EQ(markers.size(), 4u);
  EXPECT_EQ(markers[2], (PTSL::Marker{5, "Bridge", "1000"}));
  EXPECT_EQ(markers[3], (PTSL::Marker{6, "Outro", "480000"}));

  ASSERT_TRUE(go(client->bounce("Mix", true)));
  // Read from the fake's own state, which shows what the request brought about on the other side.
  auto bounces = fake.state()["bounces"];
  ASSERT_EQ(bounces.size(), 1u);
  // The first entry of "sources" in the session text.
  EXPECT_EQ(bounces[0]["files_list"][0]["name"], "Out 1-2");
  EXPECT_EQ(bounces[0]["file_type"], "EM_MP3");
}

TEST_F(FakeProTools, RefusesAsToldAndOnUnknownNames) {
  // `op` creates the coroutine only when its row is run. The table outlives each run, which the
  // lambda that is itself a coroutine needs, as its captured `this` lives in the lambda object and
  // not in the coroutine.
  struct Case { const char* name; std::function<boost::asio::awaitable<std::expected<void, PTSLError>>()> op; std::string want; };
  const Case cases[] = {
      {"status 4 from the file", [this] { return client->undo(); },
       "Pro Tools refused Undo: Nothing to undo"},
      {"status 7 from the file", [this]() -> boost::asio::awaitable<std::expected<void, PTSLError>> {
         auto r = co_await client->call("SaveSession", std::nullopt, 30);
         // Drops the reply of a successful call and keeps the error, so that this row fits the
         // common type of `op`.
         if (!r) co_return std::unexpected(r.error());
         co_return std::expected<void, PTSLError>{};
       },
       "Pro Tools refused SaveSession: Disk full"},
      {"unknown track", [this] { return client->select({"Nobody"}); },
       "Pro Tools refused SelectTracksByName: No track named Nobody"},
      {"unknown marker", [this] { return client->goToMarker(9); },
       "Pro Tools refused SelectMemoryLocation: No memory location 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = go(c.op());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description(), c.want);
  }
}

TEST_F(FakeProTools, StaleSessionIsRefusedAndTheClientRegistersAgain) {
  // The first request also registers the client, so there is a session id to compare with
  // afterwards.
  ASSERT_TRUE(go(client->sessionName()));
  auto first = client->sessionID();
  // Another client registers: ours now holds a stale id.
  PTSL other(endpoint(*server));
  ASSERT_TRUE(go(other.sessionName()));
  // The refusal is passed on to the caller rather than retried unseen; the next call registers
  // again and succeeds under a new id.
  auto stale = go(client->sessionName());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().description(), "Pro Tools refused GetSessionName: Invalid session ID");
  EXPECT_EQ(go(client->sessionName()), "Demo");
  EXPECT_NE(client->sessionID(), first);
}

TEST_F(FakeProTools, HeldCommandRunsIntoTheDeadline) {
  // The session text holds this command back, so only the short limit of 0.3 ends the call.
  auto r = go(client->call("GetSessionPath", std::nullopt, 0.3));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().description().find("Pro Tools is not answering"), std::string::npos);
}

// A hand-written session file may be odd; the fake answers rather than falling over.
TEST(FakeSessionFile, OddEntriesAreToleratedOrRefused) {
  // A track that is not an object, a marker number given as text, and a refusal without status or
  // message.
  FakeSession fake(json::parse(R"({"tracks": ["x", {"name": "A"}], "markers": [{"number": "1"}],
                                   "refuse": {"Undo": "no"}})"));
  // Calls the fake directly, without server or client, and unpacks the reply by field number: 1 is
  // the header, with the status as its field 3, 2 the result and 3 the error. An absent field
  // reads as 0 or empty text.
  auto reply = [&](const std::string& command, std::string session, json body) {
    PTSLRequest r;
    r.command = command;
    r.sessionID = std::move(session);
    r.body = std::move(body);
    auto answer = fake.answer(r);
    EXPECT_TRUE(answer);
    auto fields = PB::parse(answer.value_or(PTSLReply{}).bytes);
    auto header = PB::parse(PB::data(fields, 1).value_or(PB::Bytes{}));
    auto result = PB::data(fields, 2).value_or(PB::Bytes{});
    auto error = PB::data(fields, 3).value_or(PB::Bytes{});
    return json{{"status", PB::number(header, 3).value_or(0)},
                {"result", std::string(result.begin(), result.end())},
                {"error", std::string(error.begin(), error.end())}};
  };
  // Registration works without a session id and returns the one that the later requests have to
  // carry.
  auto registered = reply("RegisterConnection", "", json::object());
  auto id = json::parse(registered["result"].get<std::string>())["session_id"].get<std::string>();
  // The malformed entry still refuses the command, with status 4.
  EXPECT_EQ(reply("Undo", id, json::object())["status"], 4);
  // The text entry "x" is skipped and takes no index, so A is number 1; its missing type becomes
  // TT_Audio and its flags are off.
  EXPECT_EQ(reply("GetTrackList", id, json::object())["result"],
            R"({"track_list":[{"index":1,"name":"A","track_attributes":{"is_muted":false,)"
            R"("is_record_enabled":false,"is_selected":"None","is_soloed":false},"type":"TT_Audio"}]})");
  EXPECT_EQ(reply("GetMemoryLocations", id, json::object())["status"], 3);
  // The file's marker number is text, so no marker 1 exists.
  EXPECT_EQ(reply("SelectMemoryLocation", id, {{"number", 1}})["status"], 4);
  // A body that is an array where an object is expected is refused like an unknown name.
  EXPECT_EQ(reply("RenameTargetTrack", id, json::array({1}))["status"], 4);
  EXPECT_EQ(reply("GetSessionName", "stale", json::object())["error"],
            R"({"command_error_message":"Invalid session ID"})");
  EXPECT_EQ(reply("", id, json::object())["status"], 7);
}

}  // namespace
}  // namespace ptsltest
