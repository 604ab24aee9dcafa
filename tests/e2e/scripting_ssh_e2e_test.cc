// Pro Tools on another computer: vantlow-service on the box, "the Mac" in a network namespace
// of its own (tests/support/ssh_computer.h: Debian's sshd and fake-ptsl on its 127.0.0.1:31416).
// Scripting reaches it only through the SSH tunnel the service keeps, with the key it makes
// and the line it shows; the real sshd decides what that key may do.
#include "core/config.h"
#include "bridge/taper.h"
#include "ptsl/ssh_key.h"
#include "tests/e2e/page_driver.h"
#include "tests/e2e/program_logs.h"
#include "tests/e2e/status_document.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/own_port.h"
#include "tests/support/pretend_studio.h"
#include "tests/support/rtp_midi_peer.h"
#include "tests/support/ssh_computer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/service_environment.h"
#include "web/web_certificate.h"
#include "web/web_password.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const char* kSession = R"({"session_name": "Mix Down",
  "tracks": [{"name": "Kick", "type": "TT_Audio"}, {"name": "Lead Vocal", "type": "TT_Audio"}],
  "markers": [{"number": 1, "name": "Verse", "start_time": "96000"}]})";

// The result of the assistant's next tool call answer.
json toolResult(ChildProcess& assistant) {
  auto answer = assistant.waitFor(
      [](const std::string& l) { return l.starts_with("text ") && l.find("\"type\":\"result\"") != std::string::npos; },
      30s);
  if (!answer) return nullptr;
  return json::parse(answer->substr(5), nullptr, false).value("result", json());
}

// The TCP ports listening in this namespace (`ss -ltn`).
std::set<std::string> listeningPorts() {
  std::set<std::string> out;
  std::istringstream lines(SSHComputer::runText("ss -ltnH"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string state, recv, send, local;
    words >> state >> recv >> send >> local;
    out.insert(local);
  }
  return out;
}

// The ssh processes whose parent is `parent`.
int sshChildren(pid_t parent) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = SSHComputer::fileText(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.compare(stat.find('(') + 1, close - stat.find('(') - 1, "ssh") != 0)
      continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) ++n;
  }
  return n;
}

bool hasLine(const json& doc, const std::string& start) {
  for (const auto& line : doc.value("lines", json::array()))
    if (line.is_string() && line.get<std::string>().find(start) != std::string::npos) return true;
  return false;
}

struct CommandRun {
  int status = -1;
  std::string out, err;
};

// `vantlow <word>` as the box's owner runs it, finding the service's socket in `xdg`/vantlow.
CommandRun vantlow(const std::string& word, const std::filesystem::path& xdg) {
  ChildProcess::Options options;
  options.env = {"XDG_RUNTIME_DIR=" + xdg.string()};
  options.readErrors = true;
  auto child = ChildProcess::start(VANTLOW_BIN, {word}, options);
  CommandRun run;
  if (!child) return run;
  auto status = child->wait(10s);
  run.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  run.out = child->output();
  run.err = child->errors();
  return run;
}

// The Mac, the pretend desk and the pretend assistant, and the box's folders and settings that
// point the service at all three: network MIDI from `midiPort`, the page on `webPort`,
// scripting through root@the Mac. start() writes config.json and answers what did not start.
struct BoxBesideTheMac {
  std::unique_ptr<SSHComputer> mac;
  std::unique_ptr<PretendStudio> studio;
  std::unique_ptr<ChildProcess> assistant;
  TempFolder root;
  const std::filesystem::path data = root.path() / "state", xdg = root.path() / "xdg", runtime = xdg / "vantlow";

  std::string start(int midiPort, int webPort) {
    mac = SSHComputer::start(kSession);
    if (!mac) return "the Mac did not start";
    studio = PretendStudio::start();
    if (!studio) return "the pretend desk did not start";
    assistant = ChildProcess::start(FAKE_ASSISTANT, "", {});
    auto listening =
        assistant ? assistant->waitFor([](auto& l) { return l.starts_with("listening on "); }, 10s) : std::nullopt;
    if (!listening) return "the pretend assistant did not start";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(runtime);
    Config config = studio->config(midiPort);
    config.ptslEnabled = true;
    config.web.port = webPort;
    config.scripting = {mac->address, "root", 22};
    config.cloudURL = "ws://" + listening->substr(std::string("listening on ").size()) + "/link";
    std::ofstream(data / "config.json") << config.encode();
    return "";
  }
};

TEST(ScriptingThroughSSH, ReachesProToolsOnceTheKeyLineIsAddedComesBackAndRefusesAChangedHostKey) {
  if (auto why = SSHComputer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs Debian's chromium";
  BoxBesideTheMac box;
  ASSERT_EQ(box.start(ownPort(50), ownPort(60)), "");
  auto& mac = box.mac;
  auto& assistant = box.assistant;
  const auto& data = box.data;
  const auto& xdg = box.xdg;
  const auto& runtime = box.runtime;
  const auto logs = [&] { return slurpLogs(data / "logs"); };
  const auto status = [&] { return statusFrom(runtime / "status.sock"); };
  // The page's certificate, which the test's browser trusts, and its password, both made before
  // the service starts (it keeps what it finds).
  auto certificate = WebCertificate::loadOrMake(data, {"localhost"}, {"127.0.0.1"});
  ASSERT_TRUE(certificate) << certificate.error();
  const std::string password = "correct horse battery";
  ASSERT_TRUE(WebPassword(data).set(password));

  ChildProcess::Options options;
  options.env = serviceEnvironment(runtime);
  auto service = ChildProcess::start(VANTLOW_SERVICE, {"--data", data.string()}, options);
  ASSERT_TRUE(service);

  // Not yet authorized: the status says so and shows the line that would be, within 5 s.
  const std::string refused = "Pro Tools scripting: " + mac->address +
                              " refused Vantlow's key: add the line shown on the page (or by `vantlow "
                              "scripting-key`) to ~/.ssh/authorized_keys on " +
                              mac->address;
  json doc;
  ASSERT_TRUE(eventually(
      [&] {
        doc = status();
        return doc.is_object() && hasLine(doc, refused);
      },
      5s, "the refusal in the status"))
      << doc.dump(2) << logs();
  const std::string line = doc["scripting_key"].value("line", "");
  EXPECT_TRUE(line.starts_with(std::string(SSHKey::kRestrictions) + " ssh-ed25519 AAAA")) << line;
  EXPECT_TRUE(hasLine(doc, "Add this line to ~/.ssh/authorized_keys on " + mac->address + ": " + line)) << doc.dump(2);
  const CommandRun printed = vantlow("scripting-key", xdg);
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, line + "\n");
  EXPECT_EQ(count(logs(), refused), 1) << "said once, however often it is tried\n" << logs();
  EXPECT_TRUE(mac->commands().empty());
  const auto portsBefore = listeningPorts();

  // The owner adds the line on the Mac; nothing is touched on the box.
  mac->authorize(line);
  const std::string connected = "Pro Tools scripting: connected through root@" + mac->address;
  ASSERT_TRUE(eventually(
      [&] {
        doc = status();
        return doc.is_object() && doc["scripting_connected"] == true && hasLine(doc, connected);
      },
      10s, "connected through the tunnel"))
      << doc.dump(2) << logs();
  // The session's name came from the pretend Pro Tools on the Mac's own loopback.
  ASSERT_TRUE(eventually([&] { return mac->commands().size() >= 2; }, 10s, "two commands at the Mac"))
      << SSHComputer::fileText(mac->folder.path() / "ptsl.log");
  const auto sent = mac->commands();
  EXPECT_EQ(sent[0], "RegisterConnection");
  EXPECT_EQ(sent[1], "GetSessionName");
  // The host key, pinned, as `ssh-keygen -lf` prints it on the Mac.
  EXPECT_EQ(doc["scripting_tunnel"]["host_key"], mac->fingerprint() + " (ED25519)") << doc.dump(2);
  EXPECT_TRUE(hasLine(doc, "Pro Tools computer's host key: " + mac->fingerprint()));
  // The assistant's session tools answer from the Mac's Pro Tools.
  ASSERT_TRUE(assistant->waitFor([](const std::string& l) { return l.starts_with("opened "); }, 30s))
      << "the assistant link did not open";
  assistant->command("list_markers {}");
  json markers = toolResult(*assistant);
  ASSERT_TRUE(markers.is_object()) << "no result for list_markers";
  EXPECT_EQ(markers["markers"], json::parse(R"([{"number": 1, "name": "Verse"}])")) << markers.dump();
  assistant->command("list_tracks {}");
  const json tracks = toolResult(*assistant);
  EXPECT_NE(tracks.dump().find("Lead Vocal"), std::string::npos) << tracks.dump();
  // A socket of ours for the owner alone, and no TCP port.
  struct stat st{};
  ASSERT_EQ(::lstat((runtime / "pro-tools.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_TRUE((st.st_mode & 0777) == 0600 || (st.st_mode & 0777) == 0660) << std::oct << (st.st_mode & 0777);
  EXPECT_EQ(listeningPorts(), portsBefore);
  EXPECT_EQ(sshChildren(service->pid()), 1);

  // The Mac's SSH server goes for 20 s: one ssh child at most the whole time, and scripting
  // back within 10 s of its return.
  mac->stopSSHD();
  const auto away = std::chrono::steady_clock::now();
  int most = 0;
  while (std::chrono::steady_clock::now() - away < 20s) {
    most = std::max(most, sshChildren(service->pid()));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(most, 1);
  EXPECT_FALSE(status()["scripting_tunnel"]["connected"].get<bool>());
  const size_t before = mac->commands().size();
  ASSERT_TRUE(mac->startSSHD());
  const auto back = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually(
      [&] {
        most = std::max(most, sshChildren(service->pid()));
        return hasLine(status(), connected) && mac->commands().size() > before;
      },
      10s, "scripting back within 10 s"))
      << status().dump(2) << logs();
  std::cout << "back after " << std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count()
            << " s\n";
  EXPECT_LE(most, 1);

  // The Mac is set up again with a new host key: refused, nothing sent, and said so.
  mac->stopSSHD();
  ASSERT_TRUE(mac->newHostKey());
  ASSERT_TRUE(mac->startSSHD());
  const size_t sentBeforeChange = mac->commands().size();
  const std::string changed = "Pro Tools scripting: the host key of " + mac->address + " changed (it now shows " +
                              mac->fingerprint() + "); nothing was sent to it. If that computer was set up again, " +
                              "`vantlow scripting-trust` accepts the new key";
  ASSERT_TRUE(eventually([&] { return hasLine(status(), changed); }, 20s, "the changed key refused"))
      << status().dump(2) << logs();
  EXPECT_EQ(mac->commands().size(), sentBeforeChange);
  EXPECT_EQ(status()["scripting_key"]["host_key_refused"], true) << "the page offers to accept it";
  EXPECT_FALSE(std::filesystem::exists(runtime / "pro-tools.sock"));

  // The owner accepts it: the next connection pins the new key.
  const CommandRun trusted = vantlow("scripting-trust", xdg);
  EXPECT_EQ(trusted.status, 0) << trusted.err;
  ASSERT_TRUE(eventually(
      [&] {
        doc = status();
        return hasLine(doc, connected) && doc["scripting_tunnel"]["host_key"] == mac->fingerprint() + " (ED25519)";
      },
      40s, "connected with the new key pinned"))
      << doc.dump(2) << logs();

  // Set up again once more, and this time the owner accepts the new key on the page, signed in.
  mac->stopSSHD();
  ASSERT_TRUE(mac->newHostKey());
  ASSERT_TRUE(mac->startSSHD());
  const std::string changedAgain =
      "Pro Tools scripting: the host key of " + mac->address + " changed (it now shows " + mac->fingerprint() + ")";
  ASSERT_TRUE(eventually([&] { return hasLine(status(), changedAgain); }, 20s, "the second changed key refused"))
      << status().dump(2) << logs();
  auto browser = Driver::start();
  ASSERT_TRUE(browser);
  ASSERT_EQ(browser->ask("open https://127.0.0.1:" + std::to_string(ownPort(60)) + "/ " +
                         (data / WebCertificate::kCertificateFile).string()),
            "ok");
  ASSERT_TRUE(browser->ask("wait 10000 !document.getElementById('login').hidden").starts_with("ok"));
  EXPECT_TRUE(
      browser->ask("eval document.getElementById('scripting-trust').offsetParent === null").starts_with("value true"))
      << "the accept button shows before signing in";
  browser->ask("eval document.getElementById('login-password').value = '" + password + "'");
  browser->ask("eval document.querySelector('#login button[type=submit]').click()");
  ASSERT_TRUE(
      browser->ask("wait 10000 document.getElementById('scripting-trust').offsetParent !== null").starts_with("ok"))
      << browser->ask("eval document.getElementById('signed-in').innerText");
  browser->ask("eval document.getElementById('scripting-trust').click()");
  ASSERT_TRUE(eventually(
      [&] {
        doc = status();
        return hasLine(doc, connected) && doc["scripting_tunnel"]["host_key"] == mac->fingerprint() + " (ED25519)";
      },
      40s, "connected with the key accepted on the page"))
      << doc.dump(2) << logs() << browser->ask("eval document.getElementById('action-result').textContent");
  EXPECT_TRUE(
      browser->ask("wait 10000 document.getElementById('scripting-trust').offsetParent === null").starts_with("ok"))
      << "the accept button stays after the key was accepted";

  ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
  auto exit = service->wait(5s);
  ASSERT_TRUE(exit) << "still running 5 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << "wait status " << *exit;
  EXPECT_FALSE(std::filesystem::exists(runtime / "pro-tools.sock"));
}

// The assistant names a track; the box finds it through the tunnel and moves its fader on the
// desk. Pro Tools is two peers here, as it is on the Mac: its scripting (fake-ptsl behind the
// Mac's sshd) selects the track, and its HUI side (the npm participant on session 1) lights that
// track's select LED when the test sees the selection arrive, as Pro Tools does. The name and
// the track list come only through the tunnel, once the Mac knows the key.
TEST(ScriptingThroughSSH, TheMacsSessionCutsTheTunnelsWaitAndTheAssistantsLevelMovesTheTracksFader) {
  if (auto why = SSHComputer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  BoxBesideTheMac box;
  ASSERT_EQ(box.start(ownPort(70), ownPort(80)), "");
  auto& mac = box.mac;
  auto& studio = box.studio;
  auto& assistant = box.assistant;
  const auto& data = box.data;
  const auto& runtime = box.runtime;
  const auto logs = [&] { return slurpLogs(data / "logs"); };

  ChildProcess::Options options;
  options.env = serviceEnvironment(runtime);
  auto service = ChildProcess::start(VANTLOW_SERVICE, {"--data", data.string()}, options);
  ASSERT_TRUE(service);
  ASSERT_TRUE(eventually([&] { return count(logs(), " ONLINE (") == 3; }, 60s, "three units online")) << logs();

  std::string error;
  auto proTools = RtpMidiPeer::start(error);
  ASSERT_TRUE(proTools) << error;
  ASSERT_TRUE(proTools->createSession("pt1", "Studio Mac"));
  ASSERT_TRUE(proTools->invite("pt1", "127.0.0.1", ownPort(70)));
  ASSERT_TRUE(proTools->waitConnected("pt1"));
  ASSERT_TRUE(proTools->waitSynced("pt1"));
  // "Kick" on strip 1's scribble strip, its fader at the bottom.
  ASSERT_EQ(proTools->send("pt1", "f0 00 00 66 05 00 10 00 4b 69 63 6b f7"), 1);
  ASSERT_TRUE(eventually([&] { return studio->motor(0, 0) == 0; }, 10s, "strip 1's fader at the bottom"));

  // The Mac does not know Vantlow's key yet: refused, again and again, until the tunnel waits
  // its longest between tries (after 1, 2 and 4 s, 8 s). Just after a refused try, the owner adds
  // the line and the Mac opens a second network MIDI session: the tunnel tries at once, not at
  // the end of its wait.
  const auto status = [&] { return statusFrom(runtime / "status.sock"); };
  const auto tries = [&] {
    return count(SSHComputer::fileText(mac->folder.path() / "sshd.log"), "Connection closed by authenticating user ");
  };
  ASSERT_TRUE(eventually([&] { return tries() >= 5; }, 40s, "five refused tries")) << logs();
  const int before = tries();
  ASSERT_TRUE(eventually([&] { return tries() > before; }, 20s, "the next try"));
  const auto tried = std::chrono::steady_clock::now();
  mac->authorize(status()["scripting_key"]["line"]);
  ASSERT_TRUE(proTools->createSession("pt2", "Studio Mac 2"));
  ASSERT_TRUE(proTools->invite("pt2", "127.0.0.1", ownPort(70) + 2));
  EXPECT_TRUE(eventually([&] { return status()["scripting_tunnel"].value("connected", false); }, 5s,
                         "the tunnel up within 5 s of the last refused try (the wait is 8 s)"))
      << logs();
  std::cout << "tunnel up " << std::chrono::duration<double>(std::chrono::steady_clock::now() - tried).count()
            << " s after the last refused try\n";
  ASSERT_TRUE(eventually([&] { return status()["scripting_connected"] == true; }, 10s, "scripting connected"));
  ASSERT_TRUE(assistant->waitFor([](const std::string& l) { return l.starts_with("opened "); }, 30s))
      << "the assistant link did not open";

  assistant->command(R"(set_level {"tracks": "kick", "db": -6})");
  // Pro Tools lights the select LED of the track it was told to select: zone 0 (strip 1),
  // port 1 (select), on.
  ASSERT_TRUE(eventually(
      [&] {
        const auto sent = mac->commands();
        return std::ranges::find(sent, "SelectTracksByName") != sent.end();
      },
      10s, "the selection at the Mac"))
      << SSHComputer::fileText(mac->folder.path() / "ptsl.log");
  ASSERT_EQ(proTools->send("pt1", "b0 0c 00 b0 2c 41"), 1);

  const json result = toolResult(*assistant);
  ASSERT_TRUE(result.is_object()) << "no result for set_level\n" << logs();
  EXPECT_EQ(result["ok"], true) << result.dump();
  ASSERT_EQ(result["moved"].size(), 1u) << result.dump();
  EXPECT_EQ(result["moved"][0]["track"], "Kick");
  EXPECT_EQ(result["moved"][0]["fader"], 1);
  EXPECT_EQ(result["moved"][0]["to_db"], -6.0) << result.dump();
  // The desk's own fader went there: the motor of the Main unit's first strip.
  const int want = Taper::standard().position(-6);
  std::optional<int> motor;
  EXPECT_TRUE(eventually(
      [&] {
        motor = studio->motor(0, 0);
        return motor && std::abs(*motor - want) <= 1;
      },
      5s, "the desk's fader at -6 dB"))
      << "motor at " << motor.value_or(-1) << ", the taper puts -6 dB at " << want;
  // Pro Tools heard the move as HUI: strip 1's fader, its upper seven bits.
  EXPECT_TRUE(proTools->waitMidi(
      "pt1",
      [&](const std::vector<RtpMidiPeer::Message>& in) {
        return std::ranges::find(in, RtpMidiPeer::Message{0xB0, 0x00, uint8_t(want / 8)}) != in.end();
      },
      5s))
      << "no fader move of strip 1 reached Pro Tools";

  service->signal(SIGTERM);
}

// The line Vantlow shows lets its key do one thing on the real sshd: forward to Pro Tools.
TEST(ScriptingThroughSSH, TheKeyLineRefusesACommandAndAForwardElsewhere) {
  if (auto why = SSHComputer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  auto mac = SSHComputer::start(kSession);
  ASSERT_TRUE(mac);
  TempFolder box;
  auto key = SSHKey::ensure(box.path());
  ASSERT_TRUE(key) << key.error();
  mac->authorize(SSHKey::authorizedLine(*key));
  const std::string ssh =
      "ssh -F none -o BatchMode=yes -o IdentitiesOnly=yes -o StrictHostKeyChecking=no "
      "-o UserKnownHostsFile=/dev/null -o ConnectTimeout=5 -i " +
      SSHKey::privateKey(box.path()).string() + " -l root ";
  struct Case {
    const char* name;
    std::string command;
    std::string refusal;  // what ssh prints when the server says no
  };
  const Case cases[] = {
      {"a shell command", ssh + mac->address + " 'id; echo RAN'", ""},
      {"a forward to the SSH port", ssh + "-W 127.0.0.1:22 " + mac->address + " </dev/null", "prohibited"},
      {"a forward to another address", ssh + "-W " + mac->address + ":22 " + mac->address + " </dev/null",
       "prohibited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = SSHComputer::runText(c.command + " 2>&1; echo EXIT=$?");
    EXPECT_EQ(out.find("RAN"), std::string::npos) << out;
    EXPECT_EQ(out.find("uid="), std::string::npos) << out;
    EXPECT_EQ(out.find("SSH-2.0"), std::string::npos) << "reached the SSH port: " << out;
    EXPECT_EQ(out.find("EXIT=0"), std::string::npos) << out;
    if (!c.refusal.empty()) {
      EXPECT_NE(out.find(c.refusal), std::string::npos) << out;
    }
  }
  // What it is for still works: a forward to Pro Tools' port opens.
  const std::string out =
      SSHComputer::runText("(sleep 1) | " + ssh + "-W 127.0.0.1:31416 " + mac->address + " 2>&1; echo EXIT=$?");
  EXPECT_EQ(out.find("prohibited"), std::string::npos) << out;
}

}  // namespace
