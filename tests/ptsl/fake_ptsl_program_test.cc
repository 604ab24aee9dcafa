// The fake-ptsl program as users and the end-to-end tests run it: a session file on the
// command line, the port on its first output line, one JSON line per request, and a clean
// exit on SIGTERM.
#include "tests/ptsl/ptsl_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>

namespace ptsltest {
namespace {

class FakePTSLProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(folder.path() / "session.json")
        << R"({"session_name": "Demo", "tracks": [{"name": "Kick", "type": "TT_Audio"}]})";
    const std::string session = (folder.path() / "session.json").string();
    program = ChildProcess::start(FAKE_PTSL_PATH, {"--port", "0", session}, ChildProcess::Options());
    ASSERT_TRUE(program) << FAKE_PTSL_PATH;
  }

  // The next line of the program's output; empty when none comes within 30 seconds.
  std::string line() {
    return program->waitFor([](const std::string&) { return true; }, std::chrono::seconds(30)).value_or("");
  }

  TempFolder folder;
  std::unique_ptr<ChildProcess> program;
};

TEST_F(FakePTSLProgram, ServesTheSessionAndPrintsEachRequest) {
  const std::string prefix = "fake-ptsl listening on 127.0.0.1:";
  auto first = line();
  ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
  PTSL client("127.0.0.1:" + first.substr(prefix.size()));
  boost::asio::thread_pool pool(1);
  EXPECT_EQ(run(pool.get_executor(), client.sessionName()), "Demo");
  std::vector<std::string> kick = {"Kick"};
  ASSERT_TRUE(run(pool.get_executor(), client.setState("mute", kick, true)));
  auto tracks = run(pool.get_executor(), client.tracks());
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 1u);
  EXPECT_TRUE((*tracks)[0].muted);

  auto registration = json::parse(line());
  EXPECT_EQ(registration["command"], "RegisterConnection");
  EXPECT_EQ(registration["body"]["application_name"], "Vantlow");
  auto name = json::parse(line());
  EXPECT_EQ(name["command"], "GetSessionName");
  EXPECT_EQ(name["session_id"], client.sessionID());
  EXPECT_TRUE(name["body"].is_null());
  auto mute = json::parse(line());
  EXPECT_EQ(mute["command"], "SetTrackMuteState");
  EXPECT_EQ(mute["body"], (json{{"track_names", kick}, {"enabled", true}}));

  const int status = program->signal(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace ptsltest
