// The page in a real browser: the service runs with a pretend desk on a veth pair and the npm
// network MIDI participant as Pro Tools' computer; headless Chromium (puppeteer-core) opens the
// page over HTTPS trusting exactly the test's certificate. The desk, the network session, a
// fader moved on the desk and a name sent by Pro Tools show on the page; the password, the
// token, the Host check and the allowed ranges hold; a changed invite list goes out at once.
#include "core/config.h"
#include "tests/support/pretend_studio.h"
#include "tests/e2e/page_driver.h"
#include "tests/e2e/program_logs.h"
#include "tests/e2e/status_document.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/own_port.h"
#include "tests/support/page_client.h"
#include "tests/support/rtp_midi_peer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/service_environment.h"
#include "web/web_certificate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

TEST(WebPage, ShowsTheDeskLiveAndGuardsItsSettings) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs Debian's chromium";

  TempFolder root;
  const auto data = root.path() / "state";
  const auto runtime = root.path() / "run";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(runtime);
  // The test's certificate, made before the service starts: the service keeps a pair it finds.
  auto certificate = WebCertificate::loadOrMake(data, {"localhost"}, {"127.0.0.1"});
  ASSERT_TRUE(certificate) << certificate.error();

  auto studio = PretendStudio::start();
  ASSERT_TRUE(studio);
  Config config = studio->config(ownPort(0));
  config.web.port = ownPort(40);
  // Loopback only (and what is invited): the veth's subnet below is a stranger's.
  config.networkMidi.ownSubnets = false;
  std::ofstream(data / "config.json") << config.encode();
  const auto logs = [&] { return slurpLogs(data / "logs"); };

  ChildProcess::Options options;
  options.env = serviceEnvironment(runtime);
  auto service = ChildProcess::start(VANTLOW_SERVICE, {"--data", data.string()}, options);
  ASSERT_TRUE(service);
  ASSERT_TRUE(eventually([&] { return count(logs(), " ONLINE (") == 3; }, 60s, "three units online")) << logs();
  ASSERT_NE(logs().find(certificate->fingerprint), std::string::npos) << "the test's certificate is not in use";

  // Pro Tools' computer on "Vantlow 1".
  std::string error;
  auto proTools = RtpMidiPeer::start(error);
  ASSERT_TRUE(proTools) << error;
  ASSERT_TRUE(proTools->createSession("pt1", "Studio Mac"));
  ASSERT_TRUE(proTools->invite("pt1", "127.0.0.1", ownPort(0)));
  ASSERT_TRUE(proTools->waitConnected("pt1"));

  const std::string url = "https://127.0.0.1:" + std::to_string(ownPort(40));
  auto browser = Driver::start();
  ASSERT_TRUE(browser);
  ASSERT_EQ(browser->ask("open " + url + "/ " + (data / WebCertificate::kCertificateFile).string()), "ok");

  // 1. The desk's units online and the network peer connected.
  EXPECT_TRUE(browser
                  ->ask("wait 10000 [...document.querySelectorAll('#units tbody tr.online')].length === 3 && "
                        "document.querySelector('#sessions tbody').textContent.includes('Studio Mac')")
                  .starts_with("ok"))
      << browser->ask("eval document.body.innerText");

  // 2. A fader moved on the desk moves the strip on the page within a second.
  studio->desk->command("touch 0 2 1");
  studio->desk->command("fader 0 2 512");
  const std::string moved =
      browser->ask("wait 1000 document.querySelector('.strip[data-index=\"2\"]').dataset.fader === '512'");
  EXPECT_TRUE(moved.starts_with("ok")) << moved;
  studio->desk->command("touch 0 2 0");

  // 3. A name Pro Tools sends to strip 1's scribble strip. The peer sends MIDI only once its
  // first clock sync has finished, which on a quick machine may come after this point.
  ASSERT_TRUE(proTools->waitSynced("pt1"));
  ASSERT_EQ(proTools->send("pt1", "f0 00 00 66 05 00 10 00 56 6f 78 20 f7"), 1);
  EXPECT_TRUE(browser->ask("wait 5000 document.querySelector('.strip[data-index=\"0\"] .name').textContent === 'Vox '")
                  .starts_with("ok"));
  const auto shot = std::filesystem::path(SCREENSHOT_DIR) / "web_page.png";
  EXPECT_EQ(browser->ask("shot " + shot.string()), "ok");

  // The log is for a signed-in browser: none reaches this one, which has watched for seconds.
  EXPECT_EQ(browser->ask("eval document.querySelector('#log').textContent"), "value \"\"")
      << "log lines reached a browser that is not signed in";

  // 4. The first password, with the setup code only the box's users see.
  const json status = statusFrom(runtime / "status.sock");
  ASSERT_TRUE(status.contains("web")) << status.dump();
  const std::string code = status["web"].value("setup_code", "");
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(logs().find(code), std::string::npos) << "the setup code is in the log";
  // The page as any browser draws it before a password is set, its status, log pane and all.
  std::string bare = code;
  std::erase(bare, '-');
  const std::string onPage = "document.documentElement.outerHTML.includes";
  EXPECT_EQ(browser->ask("eval " + onPage + "('" + code + "') || " + onPage + "('" + bare + "')"), "value false")
      << "the setup code is on the page";
  // The phone app's link code is the owner's too: not on the page, in its status or its live
  // pushes before signing in.
  const std::string linkCode = status.value("link_code", "");
  ASSERT_FALSE(linkCode.empty()) << status.dump();
  EXPECT_EQ(browser->ask("eval " + onPage + "('" + linkCode + "')"), "value false") << "the link code is on the page";
  const PageClient notSignedIn(ownPort(40));
  EXPECT_EQ(notSignedIn.request(boost::beast::http::verb::get, "/api/status").body.find(linkCode), std::string::npos);
  EXPECT_EQ(notSignedIn.livePushes().find(linkCode), std::string::npos);
  const std::string password = "correct horse battery";
  EXPECT_EQ(browser->fetch("/api/password", {{"proof", "WRONG-CODE"}, {"password", password}}, false)[0], 403);
  std::this_thread::sleep_for(1100ms);  // the first wrong try's wait
  auto set = browser->fetch("/api/password", {{"proof", code}, {"password", password}}, false);
  ASSERT_EQ(set[0], 200) << set;

  // 5. A wrong password is refused, and the next try at once is slowed.
  EXPECT_EQ(browser->fetch("/api/login", {{"password", "not it at all"}}, false)[0], 403);
  EXPECT_EQ(browser->fetch("/api/login", {{"password", password}}, false)[0], 429);
  std::this_thread::sleep_for(1100ms);
  auto login = browser->fetch("/api/login", {{"password", password}}, false);
  ASSERT_EQ(login[0], 200) << login;
  const std::string token = json::parse(login[1].get<std::string>())["token"];
  browser->ask("eval window.testToken = '" + token + "'");
  // Signed in, the page opens its live pushes again and the log lines come.
  browser->ask("eval refresh()");
  EXPECT_TRUE(browser->ask("wait 5000 document.querySelector('#log').textContent.length > 0").starts_with("ok"))
      << browser->ask("eval document.querySelector('#live').textContent");
  EXPECT_TRUE(browser->ask("wait 5000 document.querySelector('#link-code').textContent === '" + linkCode + "'")
                  .starts_with("ok"))
      << browser->ask("eval document.querySelector('#signed-in').innerText");

  // 6. A change without the token is refused; with it, the invite list reaches config.json and
  // the new invitation goes out without a restart.
  ASSERT_TRUE(proTools->createSession("invited", "Studio Mac 2", ownPort(60)));
  const json change = {{"networkMidi", {{"invite", {"127.0.0.1:" + std::to_string(ownPort(60) - 2)}}}}};
  EXPECT_EQ(browser->fetch("/api/settings", change, false)[0], 403);
  auto changed = browser->fetch("/api/settings", change, true);
  EXPECT_EQ(changed[0], 200) << changed;
  std::ifstream in(data / "config.json");
  const json written = json::parse(in, nullptr, false);
  EXPECT_EQ(written["networkMidi"]["invite"], change["networkMidi"]["invite"]);
  // Session 2 invites port + 2: the participant's session there.
  EXPECT_TRUE(proTools->waitConnected("invited", 20s)) << logs();

  // 6b. The V-pots turned the other way from the page's form: strip 1's V-pot one way, the box
  // says so at once, and the same turn reaches Pro Tools the other way, with no restart.
  const auto turned = [&](uint8_t sent) {
    return proTools->waitMidi(
        "pt1",
        [&](const std::vector<RtpMidiPeer::Message>& in) {
          return std::ranges::find(in, RtpMidiPeer::Message{0xB0, 0x41, sent}) != in.end();
        },
        5s);
  };
  proTools->forget("pt1");
  studio->desk->command("send 0 b04143");  // V-pot of strip 1, three steps clockwise
  EXPECT_TRUE(turned(0x43)) << "the V-pot before the change";
  ASSERT_TRUE(browser->ask("wait 5000 document.getElementById('s-vpotInvert') !== null").starts_with("ok"))
      << browser->ask("eval document.querySelector('#settings').innerHTML");
  browser->ask("eval document.getElementById('s-vpotInvert').checked = true");
  browser->ask("eval document.querySelector('#settings button[type=submit]').click()");
  EXPECT_TRUE(
      browser->ask("wait 5000 document.querySelector('#action-result').textContent === 'Saved; in force now.'").starts_with("ok"))
      << browser->ask("eval document.querySelector('#action-result').textContent");
  proTools->forget("pt1");
  studio->desk->command("send 0 b04143");
  EXPECT_TRUE(turned(0x03)) << "the V-pot after the change";
  EXPECT_EQ(json::parse(std::ifstream(data / "config.json"), nullptr, false)["vpotInvert"], true);
  EXPECT_EQ(browser->ask("shot " + (std::filesystem::path(SCREENSHOT_DIR) / "web_page_signed_in.png").string()), "ok");

  // 7. A request naming a foreign host gets nothing but 421.
  auto foreign = browser->request({{"url", url + "/api/status"}, {"headers", {{"Host", "rebound.example"}}}});
  EXPECT_EQ(foreign.first, 421) << foreign.second;
  EXPECT_EQ(foreign.second.find("desk_units"), std::string::npos);

  // 8. From an address outside the allowed ranges (the veth's subnet, with this computer's own
  // subnets off), the connection ends before any page.
  ASSERT_TRUE(shell("ip addr add 10.231.7.1/24 dev " + studio->pair->host));
  ASSERT_TRUE(shell("ip -n " + studio->pair->ns + " addr add 10.231.7.2/24 dev " + studio->pair->peer));
  auto stranger = Driver::start(studio->pair->ns);
  ASSERT_TRUE(stranger);
  auto refused = stranger->request({{"url", "https://10.231.7.1:" + std::to_string(ownPort(40)) + "/"}});
  EXPECT_EQ(refused.first, 0) << refused.second;
  EXPECT_TRUE(refused.second.starts_with("error ")) << refused.second;

  service->signal(SIGTERM);
}

}  // namespace
