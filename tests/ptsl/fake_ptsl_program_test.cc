// The fake-ptsl program as users and the end-to-end tests run it: a session file on the
// command line, the port on its first output line, one JSON line per request, and a clean
// exit on SIGTERM.
#include "tests/ptsl/ptsl_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ptsltest {
namespace {

class FakePTSLProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/fake-ptsl-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    folder = dir;
    std::ofstream(folder / "session.json")
        << R"({"session_name": "Demo", "tracks": [{"name": "Kick", "type": "TT_Audio"}]})";
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    auto session = (folder / "session.json").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const char* argv[] = {"fake-ptsl", "--port", "0", session.c_str(), nullptr};
    int spawned = posix_spawn(&pid, FAKE_PTSL_PATH, &actions, nullptr,
                              const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ASSERT_EQ(spawned, 0) << FAKE_PTSL_PATH;
    out = fds[0];
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
    std::filesystem::remove_all(folder);
  }

  // The next line of the program's output; empty when none comes within 30 seconds.
  std::string line() {
    while (true) {
      auto end = buffer.find('\n');
      if (end != std::string::npos) {
        auto l = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        return l;
      }
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return "";
      char chunk[512];
      auto n = read(out, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  std::filesystem::path folder;
  pid_t pid = -1;
  int out = -1;
  std::string buffer;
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

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace ptsltest
