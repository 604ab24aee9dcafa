// The page as the box's only screen, in a real browser: the service runs on host a (a network
// namespace with its own bus and avahi-daemon) beside the pretend desk on a veth pair; host b is
// the pretend Mac, the npm network MIDI participant with four sessions published by avahi.
// Headless Chromium, inside host a, signs in and pairs the four sessions in one click, saves a
// snapshot by name and recalls it, learns a desk button by its press and gives it another HUI
// switch, refuses a desk interface no port has, and, after a restart from the page, is live
// again without a reload. Each state's screenshot is saved beside the build.
#include "bridge/button_map.h"
#include "core/config.h"
#include "core/hex.h"
#include "tests/e2e/page_driver.h"
#include "tests/e2e/program_logs.h"
#include "tests/e2e/status_document.h"
#include "tests/support/child_process.h"
#include "tests/support/mdns_host.h"
#include "tests/support/rtp_midi_peer.h"
#include "tests/support/service_environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/veth.h"
#include "web/web_certificate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr int kSessions = 4;
constexpr int kWebPort = 7086;
constexpr const char* kPassword = "correct horse battery";

std::string macName(int k) { return "Pro Tools " + std::to_string(k + 1); }
std::string macId(int k) { return "pt" + std::to_string(k + 1); }
int macPort(int k) { return 5104 + 2 * k; }

// What a command prints, trimmed.
std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool contains(const std::vector<uint8_t>& got, const std::vector<uint8_t>& part) {
  return std::search(got.begin(), got.end(), part.begin(), part.end()) != got.end();
}

// A HUI switch going down on the first HUI port, as Pro Tools reads it: zone select, then the
// key with 0x40.
std::vector<uint8_t> switchDown(int zone, int key) {
  return {0xb0, 0x0f, uint8_t(zone), 0xb0, 0x2f, uint8_t(0x40 | key)};
}

class WebStudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = mdnsSkipReason(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
    if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
    if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs Debian's chromium";
    ASSERT_TRUE(a.up() && b.up() && link(a, b)) << "could not link two network namespaces";
    for (MdnsHost* h : {&a, &b}) ASSERT_TRUE(h->startBus() && h->startDaemon()) << h->hostName();
    deskLink = VethPair::create(a.ns());
    ASSERT_TRUE(deskLink);
    desk =
        ChildProcess::start(FAKE_DESK, deskLink->ns,
                            {"--iface", deskLink->peer, "--announce-ms", "300", "--unit", "00:a0:7e:00:00:01,MAINUNIT",
                             "--unit", "00:a0:7e:00:00:02,FADERPAK", "--unit", "00:a0:7e:00:00:03,FADERPAK"});
    ASSERT_TRUE(desk);

    std::filesystem::create_directories(data);
    std::filesystem::create_directories(runtime);
    // The test's certificate, made before the service starts: the service keeps a pair it finds.
    auto certificate = WebCertificate::loadOrMake(data, {"localhost"}, {"127.0.0.1"});
    ASSERT_TRUE(certificate) << certificate.error();
    Config config;
    config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    config.interface = deskLink->host;
    config.ptslEnabled = false;
    config.cloudURL = "ws://127.0.0.1:9/link";  // nobody there: the assistant link stays down
    config.web.port = kWebPort;
    std::ofstream(data / "config.json") << config.encode();
    ASSERT_TRUE(startService());

    std::string error;
    mac = RtpMidiPeer::start(error, b.ns());
    ASSERT_TRUE(mac) << error;
    for (int k = 0; k < kSessions; ++k) ASSERT_TRUE(mac->createSession(macId(k), macName(k), macPort(k)));
    for (int k = 0; k < kSessions; ++k) {
      published[size_t(k)] = b.publish(macName(k), "_apple-midi._udp", macPort(k));
      ASSERT_TRUE(published[size_t(k)]) << macName(k);
    }

    browser = Driver::start(a.ns());
    ASSERT_TRUE(browser);
    ASSERT_EQ(browser->ask("open https://127.0.0.1:" + std::to_string(kWebPort) + "/ " +
                           (data / WebCertificate::kCertificateFile).string()),
              "ok");
    signIn();
  }

  bool startService() {
    ChildProcess::Options options;
    options.ns = a.ns();
    // INVOCATION_ID as systemd sets it: the service may then restart itself from the page.
    options.env = serviceEnvironment(runtime, {"DBUS_SYSTEM_BUS_ADDRESS=" + a.bus(), "INVOCATION_ID=web-studio-test"});
    const int before = count(logs(), " ONLINE (");
    service = ChildProcess::start(VANTLOW_SERVICE, {"--data", data.string()}, options);
    return service && eventually([&] { return count(logs(), " ONLINE (") >= before + 3; }, 60s);
  }

  // The first password with the setup code the status socket shows, then a sign-in.
  void signIn() {
    const json status = statusFrom(runtime / "status.sock");
    const std::string code = status["web"].value("setup_code", "");
    ASSERT_FALSE(code.empty()) << status.dump();
    auto set = browser->fetch("/api/password", {{"proof", code}, {"password", kPassword}}, false);
    ASSERT_EQ(set[0], 200) << set;
    browser->ask("eval refresh()");
    ASSERT_TRUE(browser->ask("wait 10000 !document.querySelector('#pairing-section').hidden").starts_with("ok"))
        << browser->ask("eval document.body.innerText");
  }

  std::string ask(const std::string& line) { return browser->ask(line); }
  // Waits up to `ms` for the expression; "ok <ms>" or "timeout …".
  std::string wait(int ms, const std::string& expression) {
    return ask("wait " + std::to_string(ms) + " " + expression);
  }
  std::string textOf(const std::string& selector) {
    return ask("eval document.querySelector('" + selector + "').textContent");
  }
  // The section `selector` names (the whole page when empty), as web_studio_<name>.png.
  void shot(const std::string& name, const std::string& selector = {}) {
    const auto file = (std::filesystem::path(SCREENSHOT_DIR) / ("web_studio_" + name + ".png")).string();
    EXPECT_EQ(ask(selector.empty() ? "shot " + file : "shotof " + selector + " " + file), "ok");
  }
  json file(const std::string& name) { return json::parse(text(name), nullptr, false); }
  std::string text(const std::string& name) {
    std::ifstream in(data / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string logs() const { return slurpLogs(data / "logs"); }

  // The newest motor position of the Main unit's strip, as the desk reports it.
  std::optional<int> motor(int strip) {
    desk->command("faders 0");
    auto line = desk->waitFor([](const std::string& l) { return l.starts_with("faders "); }, 10s);
    if (!line) return std::nullopt;
    std::istringstream in(*line);
    std::string word;
    in >> word >> word;
    int value = 0;
    for (int i = 0; i <= strip; ++i)
      if (!(in >> value)) return std::nullopt;
    return value;
  }
  // Pro Tools' fader of channel `channel` on session 1 at `value` (0-1023): HUI's fader high
  // and low bytes, as Pro Tools sends them when a fader moves there or follows the desk.
  static std::vector<uint8_t> hostFader(int channel, int value) {
    return {0xb0, uint8_t(channel), uint8_t(value >> 3), 0xb0, uint8_t(0x20 + channel), uint8_t((value & 7) << 4)};
  }
  bool proToolsMoves(int channel, int value) { return mac->send(macId(0), hostFader(channel, value)) == 1; }
  void pressAudition() {
    desk->command("button 0 0 28 1");
    desk->command("button 0 0 28 0");
  }

  MdnsHost a{"a"}, b{"b"};
  TempFolder root;
  const std::filesystem::path data = root.path() / "state";
  const std::filesystem::path runtime = root.path() / "run";
  std::unique_ptr<VethPair> deskLink;
  std::unique_ptr<ChildProcess> desk, service;
  std::unique_ptr<RtpMidiPeer> mac;
  std::array<Daemon, kSessions> published;
  std::unique_ptr<Driver> browser;
};

TEST_F(WebStudio, PairsSnapshotsLearnsButtonsChoosesTheInterfaceAndComesBackAfterARestart) {
  const std::string host = b.hostName().substr(0, b.hostName().size() - std::string(".local").size());

  // 1. Pairing: the Mac's four sessions are seen; one click pairs them and each connects.
  const std::string pairButton = "document.querySelector('button.pair[data-host=\"" + host + "\"]')";
  ASSERT_TRUE(wait(30000, pairButton + " && document.querySelector('#seen').textContent.includes('" + macName(3) + "')")
                  .starts_with("ok"))
      << textOf("#pairing-section");
  EXPECT_EQ(ask("eval " + pairButton + ".textContent"), "value \"Pair with " + host + " (4 sessions)\"");
  shot("pairing_seen", "#pairing-section");
  ask("eval " + pairButton + ".click()");
  EXPECT_TRUE(wait(5000, "document.querySelector('#pairing-result').textContent.startsWith('Saved; in force now')")
                  .starts_with("ok"))
      << textOf("#pairing-result");
  for (int k = 0; k < kSessions; ++k)
    EXPECT_EQ(mac->waitConnected(macId(k), 30s), "Vantlow " + std::to_string(k + 1)) << macName(k) << "\n" << logs();
  EXPECT_TRUE(wait(10000, "[...document.querySelectorAll('#partners tbody tr.online')].length === 4").starts_with("ok"))
      << textOf("#partners");
  EXPECT_EQ(file("config.json")["networkMidi"]["pair"]["Vantlow 1"], host + ": " + macName(0));
  ASSERT_TRUE(mac->waitSynced(macId(0), 30s));
  static const std::vector<uint8_t> kTouched{0xb0, 0x0f, 0x02, 0xb0, 0x2f, 0x40};
  static const std::vector<uint8_t> kMoved{0xb0, 0x02, 0x40, 0xb0, 0x22, 0x00};  // strip 3 to 512
  mac->forget(macId(0));
  desk->command("touch 0 2 1");
  desk->command("fader 0 2 512");
  EXPECT_TRUE(eventually(
      [&] {
        const auto got = mac->received(macId(0));
        return contains(got, kTouched) && contains(got, kMoved);
      },
      20s))
      << "the desk fader move did not reach session 1: " << hex(mac->received(macId(0)));
  desk->command("touch 0 2 0");
  shot("paired", "#pairing-section");

  // 2. Snapshots: two strips named by Pro Tools, saved under a name, listed, moved, recalled.
  ASSERT_EQ(mac->send(macId(0), "f0 00 00 66 05 00 10 00 56 6f 78 20 f7"), 1);  // strip 1 "Vox "
  ASSERT_EQ(mac->send(macId(0), "f0 00 00 66 05 00 10 01 42 61 73 73 f7"), 1);  // strip 2 "Bass"
  ASSERT_TRUE(proToolsMoves(0, 300));
  ASSERT_TRUE(eventually([&] { return motor(0) == 300; }, 5s));
  ask("eval document.getElementById('snapshot-new-name').value = 'Verse'");
  ask("eval document.querySelector('#snapshot-save-form button').click()");
  EXPECT_TRUE(wait(10000,
                   "document.querySelector('#snapshot-result').textContent === "
                   "'Saved the snapshot \"Verse\" (2 faders).'")
                  .starts_with("ok"))
      << textOf("#snapshot-result");
  const std::string verseRow = "document.querySelector('#snapshots tr[data-name=\"Verse\"]')";
  ASSERT_TRUE(wait(5000, verseRow).starts_with("ok")) << textOf("#snapshots");
  EXPECT_EQ(ask("eval [..." + verseRow + ".cells].slice(2, 4).map(c => c.textContent)"), "value [\"2\",\"1\"]")
      << "the row shows 2 faders and 1 version";
  shot("snapshot_saved", "#snapshots-section");
  ASSERT_TRUE(proToolsMoves(0, 800));
  ASSERT_TRUE(eventually([&] { return motor(0) == 800; }, 5s));
  mac->forget(macId(0));
  ask("eval " + verseRow + ".querySelector('.snapshot-compare').click()");
  EXPECT_TRUE(wait(10000, "document.querySelector('#snapshot-result').textContent.startsWith('Since \"Verse\": Vox')")
                  .starts_with("ok"))
      << textOf("#snapshot-result");
  ask("eval " + verseRow + ".querySelector('.snapshot-recall').click()");
  EXPECT_TRUE(wait(10000, "document.querySelector('#snapshot-result').textContent.startsWith('Recalled \"Verse\"')")
                  .starts_with("ok"))
      << textOf("#snapshot-result");
  EXPECT_NE(textOf("#snapshot-result").find("moved Vox"), std::string::npos) << textOf("#snapshot-result");
  EXPECT_TRUE(eventually(
      [&] {
        auto at = motor(0);
        return at && std::abs(*at - 300) <= 2;
      },
      10s))
      << "the recalled fader is at " << motor(0).value_or(-1);
  EXPECT_TRUE(eventually([&] { return contains(mac->received(macId(0)), hostFader(0, 300)); }, 5s))
      << "the recall did not reach Pro Tools: " << hex(mac->received(macId(0)));
  shot("snapshot_recalled", "#snapshots-section");

  // 3. The button map by pressing buttons: Audition (0x00 in section 0x1c) lights its row, is
  // given the HUI switch Undo, and the next press reaches Pro Tools as Undo.
  ASSERT_TRUE(wait(5000, "document.getElementById('b-0-28') !== null").starts_with("ok")) << textOf("#buttons");
  ask("eval document.getElementById('learn').click()");
  ASSERT_TRUE(wait(5000, "studio.lastPress !== null").starts_with("ok"));
  pressAudition();
  const std::string lit = wait(1000, "document.getElementById('b-0-28').classList.contains('learned')");
  EXPECT_TRUE(lit.starts_with("ok")) << "the row did not light within 1 s: " << lit;
  shot("button_learned", "#buttons-section");
  ask("eval (() => { const s = document.querySelector('#b-0-28 select'); s.value = 'hui:Undo'; "
      "s.dispatchEvent(new Event('change')); })()");
  ask("eval document.getElementById('buttons-save').click()");
  EXPECT_TRUE(
      wait(5000, "document.querySelector('#buttons-result').textContent === 'Saved; in force now.'").starts_with("ok"))
      << textOf("#buttons-result");
  // The file loads as its format says, the row changed and every other one as it was.
  const auto rows = ButtonMap::decode(text("button-map.json"));
  if (!rows) {
    ADD_FAILURE() << "button-map.json does not decode";
    return;
  }
  ASSERT_EQ(rows->size(), ButtonMap::defaults().size());
  EXPECT_EQ((*rows)[0], (ButtonLink{"Audition", 0x00, 0x1C, 0x08, 3, std::nullopt}));
  EXPECT_TRUE(std::equal(rows->begin() + 1, rows->end(), ButtonMap::defaults().begin() + 1));
  EXPECT_NE(textOf("#b-0-28").find("HUI switch Undo (Edit)"), std::string::npos) << textOf("#b-0-28");
  mac->forget(macId(0));
  pressAudition();
  EXPECT_TRUE(eventually([&] { return contains(mac->received(macId(0)), switchDown(0x08, 3)); }, 5s))
      << "the press did not reach Pro Tools as Undo: " << hex(mac->received(macId(0)));
  shot("button_saved", "#buttons-section");
  // Back to the default, for that row alone: Audition again, in the file and on the wire.
  ask("eval document.querySelector('#b-0-28 .row-default').click()");
  EXPECT_TRUE(
      wait(5000, "document.querySelector('#buttons-result').textContent === 'Saved; in force now.'").starts_with("ok"))
      << textOf("#buttons-result");
  EXPECT_TRUE(eventually([&] { return ButtonMap::load(data) == ButtonMap::defaults(); }, 5s));
  mac->forget(macId(0));
  pressAudition();
  EXPECT_TRUE(eventually([&] { return contains(mac->received(macId(0)), switchDown(0x10, 0)); }, 5s))
      << "the press did not reach Pro Tools as Audition: " << hex(mac->received(macId(0)));
  ask("eval document.getElementById('learn').click()");

  // 4. The desk interface: the veth listed with its MAC; a typed name no port has is refused.
  const std::string vethMac = output("ip -n " + a.ns() + " -o link show " + deskLink->host +
                                     " | sed 's/.*link\\/ether \\([0-9a-f:]*\\).*/\\1/'");
  ASSERT_EQ(vethMac.size(), 17u) << vethMac;
  const std::string vethRow = "document.querySelector('#interfaces tr[data-name=\"" + deskLink->host + "\"]')";
  EXPECT_TRUE(wait(5000, vethRow + " && " + vethRow + ".textContent.includes('" + vethMac + "')").starts_with("ok"))
      << textOf("#interfaces");
  EXPECT_NE(ask("eval " + vethRow + ".textContent").find("3 heard here"), std::string::npos)
      << ask("eval " + vethRow + ".textContent");
  ask("eval document.getElementById('interface-typed').value = 'enx-typo9'");
  ask("eval document.getElementById('interface-other').checked = true");
  ask("eval document.querySelector('#interface-form button[type=submit]').click()");
  EXPECT_TRUE(wait(5000,
                   "document.querySelector('#interface-result').textContent.includes(\"\\\"enx-typo9\\\" is not one "
                   "of this computer's Ethernet interfaces\")")
                  .starts_with("ok"))
      << textOf("#interface-result");
  EXPECT_EQ(file("config.json")["interface"], deskLink->host);
  shot("interface_refused", "#interface-section");
  ask("eval document.getElementById('interface-automatic').click()");
  ask("eval document.querySelector('#interface-form button[type=submit]').click()");
  EXPECT_TRUE(
      wait(5000, "document.querySelector('#interface-result').textContent === 'Saved; a restart puts it in force.'")
          .starts_with("ok"))
      << textOf("#interface-result");
  EXPECT_TRUE(file("config.json")["interface"].is_null());
  ask("eval document.getElementById('interface-" + deskLink->host + "').click()");
  ask("eval document.querySelector('#interface-form button[type=submit]').click()");
  EXPECT_TRUE(wait(5000,
                   "document.querySelector('#interface-result').textContent === 'Saved; a restart puts it in "
                   "force.' && !document.getElementById('interface-restart').hidden")
                  .starts_with("ok"))
      << textOf("#interface-result");
  EXPECT_EQ(file("config.json")["interface"], deskLink->host);

  // 5. A restart from the page: "restarting", the service ends asking for a restart (as
  // systemd's unit would be told), comes back, and the same page is live again by itself.
  ask("eval window.sameDocument = 47");
  ask("eval document.getElementById('interface-restart').click()");
  EXPECT_TRUE(wait(10000, "document.getElementById('live').textContent === 'Restarting…'").starts_with("ok"))
      << textOf("#live");
  shot("restarting");
  const auto ended = service->wait(30s);
  if (!ended) {
    ADD_FAILURE() << "the service did not end";
    return;
  }
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 75) << "the service did not ask for a restart: " << *ended;
  ASSERT_TRUE(startService()) << logs();
  EXPECT_TRUE(wait(60000,
                   "document.getElementById('live').textContent === 'Live' && window.sameDocument === 47 && "
                   "document.getElementById('interface-result').textContent === 'Vantlow is back.'")
                  .starts_with("ok"))
      << textOf("#live") << " " << textOf("#interface-result");
  // The pushes carry on: the desk's units online, the four sessions paired again.
  EXPECT_TRUE(wait(30000, "[...document.querySelectorAll('#units tbody tr.online')].length === 3").starts_with("ok"))
      << textOf("#units");
  for (int k = 0; k < kSessions; ++k)
    EXPECT_EQ(mac->waitConnected(macId(k), 30s), "Vantlow " + std::to_string(k + 1)) << macName(k);
  shot("back_after_restart");
  service->signal(SIGTERM);
}

}  // namespace
