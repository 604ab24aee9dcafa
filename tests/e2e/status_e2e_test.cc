// `vantlow status` against the real programs: the service as systemd starts it (an
// unprivileged user, its RuntimeDirectory, a pretend desk on a veth pair, the npm network MIDI
// participant as Pro Tools' computer, no local MIDI system) and the tray program with no
// display. The status reaches its own user, root and the service's group, in text and JSON
// with the same facts, and nobody else; with no program running the command says so.
#include "core/config.h"
#include "tests/support/reachable_copy.h"
#include "tests/support/pretend_studio.h"
#include "tests/e2e/program_logs.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/own_port.h"
#include "tests/support/rtp_midi_peer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/veth.h"
#include "tests/support/service_environment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

struct StatusRun {
  int status = -1;
  std::string out, err;
};

// Who runs `vantlow status`: root, or another user through setpriv.
struct Asker {
  std::optional<int> uid;
  std::optional<int> group;  // a supplementary group, with `uid`
};

// Runs `vantlow status [args]` as `asker`, with XDG_RUNTIME_DIR `runtime` (where this user's
// program would serve it).
StatusRun askStatus(const std::filesystem::path& runtime, const std::vector<std::string>& args = {}, Asker asker = {}) {
  ChildProcess::Options options;
  options.env = {"XDG_RUNTIME_DIR=" + runtime.string(), "HOME=/nonexistent", "XDG_DATA_HOME="};
  options.readErrors = true;
  std::vector<std::string> line = {"status"};
  line.insert(line.end(), args.begin(), args.end());
  std::string program = VANTLOW;
  if (asker.uid) {
    const std::string id = std::to_string(*asker.uid);
    std::vector<std::string> setpriv = {"--reuid=" + id, "--regid=" + id};
    setpriv.push_back(asker.group ? "--groups=" + std::to_string(*asker.group) : "--clear-groups");
    // Another user may not reach the build tree.
    setpriv.push_back(reachableCopy(program).string());
    line.insert(line.begin(), setpriv.begin(), setpriv.end());
    program = "/usr/bin/setpriv";
  }
  StatusRun run;
  auto child = ChildProcess::start(program, line, options);
  if (!child) return run;
  auto status = child->wait(30s);
  if (!status) status = child->signal(SIGKILL);
  if (WIFEXITED(*status)) run.status = WEXITSTATUS(*status);
  run.out = child->output();
  run.err = child->errors();
  return run;
}

std::string joined(const json& lines) {
  std::string text;
  for (const auto& l : lines) text += l.get<std::string>() + "\n";
  return text;
}

// The text and the JSON asked one after the other, while nothing changes: the same facts.
void expectSameFacts(const StatusRun& text, const StatusRun& asJson) {
  const json doc = json::parse(asJson.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << asJson.out;
  EXPECT_EQ(text.out, joined(doc["lines"]));
  EXPECT_EQ(text.status, asJson.status);
  EXPECT_EQ(asJson.status, doc["healthy"].get<bool>() ? 0 : 1);
}

TEST(Status, TheServiceAnswersItsUserRootAndItsGroupInTextAndJson) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";

  // As systemd makes them: the state folder and the runtime folder (0750) the service user's.
  TempFolder root;
  ::chmod(root.path().c_str(), 0755);
  const auto data = root.path() / "state";
  const auto runtime = root.path() / "run";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(runtime / "vantlow");
  ::chmod(runtime.c_str(), 0755);
  ::chmod((runtime / "vantlow").c_str(), 0750);
  for (const auto& folder : {data, runtime / "vantlow"}) ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);

  auto studio = PretendStudio::start();
  ASSERT_TRUE(studio);
  Config config = studio->config(ownPort(0));
  std::ofstream(data / "config.json") << config.encode();
  ASSERT_EQ(::chown((data / "config.json").c_str(), 65534, 65534), 0);
  const auto logs = [&] { return slurpLogs(data / "logs"); };

  ChildProcess::Options options;
  options.env = serviceEnvironment(runtime / "vantlow");
  auto service = ChildProcess::start(
      "/usr/bin/setpriv",
      {"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all,+net_raw", "--ambient-caps=-all,+net_raw",
       reachableCopy(VANTLOW_SERVICE).string(), "--data", data.string()},
      options);
  ASSERT_TRUE(service);
  ASSERT_TRUE(eventually([&] { return count(logs(), " ONLINE (") == 3; }, 60s, "three units online")) << logs();

  // Three units online, no Pro Tools yet: not healthy.
  StatusRun text, asJson;
  ASSERT_TRUE(eventually(
      [&] {
        text = askStatus(runtime);
        std::this_thread::sleep_for(200ms);
        return count(text.out, "🟢 ") == 3;
      },
      20s, "three units online in the status"))
      << text.out << text.err;
  EXPECT_EQ(text.status, 1) << text.out;
  EXPECT_NE(text.out.find("Local MIDI system: none"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("⚪️ Vantlow 1 — waiting"), std::string::npos) << text.out;

  // Pro Tools' computer connects to session 1: healthy.
  std::string error;
  auto proTools = RtpMidiPeer::start(error);
  ASSERT_TRUE(proTools) << error;
  ASSERT_TRUE(proTools->createSession("pt1", "Pro Tools 1", 0)) << proTools->error();
  ASSERT_TRUE(proTools->invite("pt1", "127.0.0.1", ownPort(0)));
  ASSERT_EQ(proTools->waitConnected("pt1", 30s), "Vantlow 1");
  ASSERT_TRUE(proTools->waitSynced("pt1", 30s));
  ASSERT_TRUE(eventually(
      [&] {
        text = askStatus(runtime);
        asJson = askStatus(runtime, {"--json"});
        std::this_thread::sleep_for(200ms);
        // Nothing changes between the two asks any more.
        const json doc = json::parse(asJson.out, nullptr, false);
        return text.status == 0 && doc.is_object() && text.out == joined(doc.value("lines", json::array()));
      },
      30s, "a healthy status"))
      << text.out << asJson.out;
  expectSameFacts(text, asJson);
  EXPECT_EQ(text.err, "");
  EXPECT_NE(text.out.find("🟢 Vantlow 1 — connected to "), std::string::npos) << text.out;
  const json doc = json::parse(asJson.out);
  // The socket answers only the box's owner; the phone app is paired with what it shows.
  ASSERT_TRUE(doc["link_code"].is_string()) << doc.dump(2);
  EXPECT_NE(text.out.find("Link code for the phone app: " + doc["link_code"].get<std::string>()), std::string::npos)
      << text.out;
  EXPECT_EQ(doc["units_online"], 3);
  EXPECT_EQ(doc["desk_units"].size(), 3u);
  EXPECT_EQ(doc["local_midi"], nullptr);
  EXPECT_EQ(doc["problem"], nullptr);
  ASSERT_EQ(doc["network_midi"].size(), 4u) << doc.dump(2);
  EXPECT_EQ(doc["network_midi"][0]["state"], "connected");
  EXPECT_EQ(doc["network_midi"][0]["peer"], "Pro Tools 1");
  EXPECT_EQ(doc["summary"],
            "Desk: 3 of 3 units online; Pro Tools HUI: 0 of 4 connected; network MIDI: 1 of 4 "
            "sessions connected")
      << "the same line systemd's status shows";

  // Who may read it: the service's user and its group; not another user.
  struct Who {
    const char* name;
    Asker asker;
    int status;
  };
  const Who whos[] = {
      {"the service's user", {65534, std::nullopt}, 0},
      {"a member of the service's group", {65533, 65534}, 0},
      {"another user", {65533, std::nullopt}, 2},
  };
  for (const auto& w : whos) {
    SCOPED_TRACE(w.name);
    const StatusRun run = askStatus(runtime, {}, w.asker);
    EXPECT_EQ(run.status, w.status) << run.out << run.err;
    if (w.status == 2) {
      EXPECT_EQ(run.out, "");
      EXPECT_NE(run.err.find("will not tell this user its status"), std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.out.find("🟢 Vantlow 1 — connected to "), std::string::npos) << run.out;
    }
  }

  // Stopped, the service leaves no socket behind, and the command says nothing runs.
  ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
  ASSERT_TRUE(service->wait(5s));
  const StatusRun after = askStatus(runtime);
  EXPECT_EQ(after.status, 2);
  EXPECT_NE(after.err.find("Vantlow is not running"), std::string::npos) << after.err;
}

TEST(Status, TheTrayProgramAnswersItsUserAndRefusesAnother) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
  TempFolder root;
  ::chmod(root.path().c_str(), 0755);
  const auto runtime = root.path() / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0755);
  std::filesystem::create_directories(root.path() / "data" / "Vantlow");
  Config config;
  config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  config.interface = "ennosuch0";  // no desk link: the program runs on and shows why
  config.ptslEnabled = false;
  config.networkMidi.firstPort = ownPort(40);
  std::ofstream(root.path() / "data" / "Vantlow" / "config.json") << config.encode();

  ChildProcess::Options options;
  options.env = {"XDG_RUNTIME_DIR=" + runtime.string(),
                 "XDG_DATA_HOME=" + (root.path() / "data").string(),
                 "DISPLAY=",
                 "WAYLAND_DISPLAY=",
                 "JACK_DEFAULT_SERVER=vantlow-none-" + std::to_string(::getpid()),
                 "JACK_NO_START_SERVER=1"};
  options.errFile = root.path() / "stderr";
  auto vantlow = ChildProcess::start(VANTLOW, {}, options);
  ASSERT_TRUE(vantlow);
  const auto socket = runtime / "vantlow" / "status.sock";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, 60s, "the status socket"));

  StatusRun text, asJson;
  ASSERT_TRUE(eventually(
      [&] {
        text = askStatus(runtime);
        asJson = askStatus(runtime, {"--json"});
        std::this_thread::sleep_for(200ms);
        return text.out.find("Vantlow 4 — ") != std::string::npos;
      },
      30s, "the status with the four sessions"))
      << text.out << text.err;
  expectSameFacts(text, asJson);
  EXPECT_EQ(text.status, 1) << "no desk: not healthy";
  EXPECT_TRUE(text.out.starts_with("⚠️ No Ethernet interface found.")) << text.out;
  EXPECT_TRUE(json::parse(asJson.out)["problem"].get<std::string>().starts_with("No Ethernet interface found."));

  struct stat folder{}, file{};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &folder), 0);
  ASSERT_EQ(::stat(socket.c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_mode & 07777, 0600u);

  // Another user gets nothing: stopped by the folder's mode, and with every mode opened, by the
  // program's own check of who connects.
  struct Case {
    const char* name;
    mode_t folderMode, socketMode;
  };
  const Case cases[] = {{"as made", 0700, 0600}, {"modes opened", 0755, 0666}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(socket.parent_path().c_str(), c.folderMode);
    ::chmod(socket.c_str(), c.socketMode);
    const StatusRun run = askStatus(runtime, {"--json"}, {65534, std::nullopt});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("will not tell this user its status"), std::string::npos) << run.err;
  }
  // Its own user still reads it.
  EXPECT_EQ(askStatus(runtime).status, 1);
}

// Whether a program listens on the stream socket at `path`.
bool answers(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

TEST(Status, WithNoProgramRunningSaysSoWithStatus2) {
  // Only a service that answers there changes the result; a socket file an earlier run left is
  // what the second case below is about.
  if (answers("/run/vantlow/status.sock")) GTEST_SKIP() << "an installed service is running here";
  TempFolder runtime;
  std::filesystem::create_directories(runtime.path() / "vantlow");
  struct Case {
    const char* name;
    bool staleSocket;  // a socket file a program that ended left, with nobody listening
  };
  for (const Case& c : {Case{"no socket", false}, Case{"a socket nobody listens on", true}}) {
    SCOPED_TRACE(c.name);
    const auto path = runtime.path() / "vantlow" / "status.sock";
    if (c.staleSocket) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);
    }
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
      const StatusRun run = askStatus(runtime.path(), args);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "vantlow status: Vantlow is not running (nothing answers at " + path.string() +
                             " or /run/vantlow/status.sock).\n");
    }
  }
}

}  // namespace
