// What a stranger on the network gets from the page: AppCore with its page in process, over
// real TLS on loopback, its main thread an event loop of the test's. Before any password is set
// nothing the page serves holds the setup code; once signed in, the settings that would open the
// box to others, send its device key elsewhere or point the desk at a path are refused, each
// with a sentence that names what was refused, and the settings file keeps what it had.
#include "app/app_core.h"
#include "app/run_mode.h"

#include "core/config.h"
#include "core/paths.h"
#include "tests/support/own_port.h"
#include "tests/support/page_client.h"
#include "tests/support/temp_folder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using json = nlohmann::json;
using namespace std::chrono_literals;

class StrangerOnTheNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    Paths::setSupport(folder.path());
    Config config;
    config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    config.interface = "vantlow-none0";  // no desk: the page runs all the same
    config.ptslEnabled = false;
    config.cloudURL = "wss://assistant.vantlow.invalid/link";
    config.networkMidi.firstPort = ownPort(0);
    config.web.port = ownPort(50);
    config.save();
    core = std::make_shared<AppCore>([this](std::function<void()> job) { asio::post(io, std::move(job)); }, config);
    core->statusSocket = folder.path() / "status.sock";
    main = std::thread([this] { io.run(); });
    onMain([this] { core->start(); });
  }
  void TearDown() override {
    onMain([this] {
      core->stop();
      core.reset();
    });
    work.reset();
    main.join();
  }

  // Runs `job` on the core's main thread and waits for it.
  void onMain(std::function<void()> job) {
    std::promise<void> done;
    asio::post(io, [&] {
      job();
      done.set_value();
    });
    done.get_future().wait();
  }
  json ownersStatus() {
    json doc;
    onMain([&] { doc = core->statusReport(); });
    return doc;
  }
  std::string settingsFile() {
    std::ifstream in(folder.path() / "config.json");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  PageClient page{ownPort(50)};
  TempFolder folder;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread main;
  std::shared_ptr<AppCore> core;
};

// What an answer says: a refusal's problems one a line, else the body as it came.
std::string said(const PageAnswer& answer) {
  const json body = json::parse(answer.body, nullptr, false);
  if (!body.is_object() || !body.contains("problems")) return answer.body;
  std::string text;
  for (const auto& p : body["problems"]) text += (p.is_string() ? p.get<std::string>() : p.dump()) + "\n";
  return text;
}

// Each row a request a stranger on the network may send and what must follow. The rows before
// a password is set go first; then the owner sets it with the setup code, and the rest are
// asked as a signed-in browser (the cookie and the token): a stranger who got in. No answer,
// anywhere in its body, holds the setup code, as the status socket shows it ("ABCD-EFGH-…") or
// as it may be typed (no hyphens).
TEST_F(StrangerOnTheNetwork, GetsNoSetupCodeAndCannotOpenTheBoxOnceSignedIn) {
  const json owners = ownersStatus();
  ASSERT_TRUE(owners.contains("web")) << owners.dump();
  const std::string code = owners["web"].value("setup_code", "");
  ASSERT_FALSE(code.empty()) << "the owner's status holds the setup code";
  std::string bare = code;
  std::erase(bare, '-');

  struct Row {
    const char* name;
    bool signedIn;       // asked once the password is set, with the session's cookie and token
    std::string target;  // "/live": the pushes up to the first status
    json change;         // for /api/settings
    int status;          // 0 for /live
    std::string says;    // in the answer
  };
  const std::string fileOnly = ": is set in the settings file on the box, not from the page";
  const std::string notHere = "\" is not one of this computer's Ethernet interfaces (";
  const Row rows[] = {
      {"the status before a password", false, "/api/status", nullptr, 200, "\"passwordSet\":false"},
      {"the live pushes before sign-in", false, "/live", nullptr, 0, "\"kind\":\"status\""},
      {"an allowed range of all IPv4",
       true,
       "/api/settings",
       {{"networkMidi", {{"allow", {"0.0.0.0/0"}}}}},
       400,
       "networkMidi.allow: \"0.0.0.0/0\" is not inside the private, unique-local and link-local ranges"},
      {"an allowed range of all IPv6",
       true,
       "/api/settings",
       {{"networkMidi", {{"allow", {"::/0"}}}}},
       400,
       "networkMidi.allow: \"::/0\" is not inside"},
      {"a public range beside a private one",
       true,
       "/api/settings",
       {{"networkMidi", {{"allow", {"192.168.7.0/24", "8.8.8.0/24"}}}}},
       400,
       "networkMidi.allow: \"8.8.8.0/24\" is not inside"},
      {"a private range wider than private space",
       true,
       "/api/settings",
       {{"networkMidi", {{"allow", {"10.0.0.0/7"}}}}},
       400,
       "networkMidi.allow: \"10.0.0.0/7\" is not inside"},
      {"the assistant's address",
       true,
       "/api/settings",
       {{"cloudURL", "wss://elsewhere.example/link"}},
       400,
       "cloudURL" + fileOnly},
      {"the page's port", true, "/api/settings", {{"web", {{"port", 8443}}}}, 400, "web.port" + fileOnly},
      {"the page off", true, "/api/settings", {{"web", {{"enabled", false}}}}, 400, "web.enabled" + fileOnly},
      {"a path for the desk interface",
       true,
       "/api/settings",
       {{"interface", "../../etc"}},
       400,
       "interface: \"../../etc" + notHere},
      {"an interface this computer has not",
       true,
       "/api/settings",
       {{"interface", "ennosuch9"}},
       400,
       "interface: \"ennosuch9" + notHere},
      // What the page may do it still does: the refusals above are of those values alone. It
      // sends back what it was shown of the file's settings, and private ranges.
      {"private ranges, the file's own values sent back",
       true,
       "/api/settings",
       {{"networkMidi", {{"allow", {"192.168.7.0/24", "fd12:3456::/48", "fe80::/64"}}}},
        {"cloudURL", "wss://assistant.vantlow.invalid/link"},
        {"interface", "vantlow-none0"},
        {"web", {{"port", ownPort(50)}}}},
       200,
       "\"ok\":true"},
  };

  std::string cookie, token, before;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.signedIn && cookie.empty()) {
      // The owner sets the password with the code, and is signed in.
      const PageAnswer set =
          page.request(http::verb::post, "/api/password", {{"proof", code}, {"password", "correct horse"}});
      ASSERT_EQ(set.status, 200) << set.body;
      cookie = set.cookie;
      token = json::parse(set.body)["token"];
      ASSERT_FALSE(cookie.empty());
      before = settingsFile();
    }
    PageAnswer answer;
    if (row.target == "/live")
      answer.body = page.livePushes();
    else if (row.change.is_null())
      answer = page.request(http::verb::get, row.target, nullptr, cookie, token);
    else
      answer = page.request(http::verb::post, row.target, row.change, cookie, token);
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_NE(said(answer).find(row.says), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find(code), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find(bare), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find("setup code (sets"), std::string::npos) << answer.body;
    if (row.status == 400) {
      EXPECT_EQ(settingsFile(), before) << "a refused change reached the settings file";
    }
  }
  EXPECT_NE(settingsFile().find("fd12:3456::/48"), std::string::npos) << "the allowed change is not written";
}

// --check-config on a file and the page on a change that would make that file refuse a bad
// value in the same words: each row's value put into the settings file in force, checked as
// the command checks it, and sent from a signed-in page.
TEST_F(StrangerOnTheNetwork, TheFileAndThePageRefuseABadValueInTheSameWords) {
  const std::string code = ownersStatus()["web"].value("setup_code", "");
  const PageAnswer set =
      page.request(http::verb::post, "/api/password", {{"proof", code}, {"password", "correct horse"}});
  ASSERT_EQ(set.status, 200) << set.body;
  const std::string token = json::parse(set.body)["token"];

  struct Row {
    const char* name;
    json change;
    std::string says;  // the one problem both name
  };
  const Row rows[] = {
      {"a range that is not one",
       {{"networkMidi", {{"allow", {"192.168.1/24x"}}}}},
       "networkMidi.allow: \"192.168.1/24x\" is not an address range (such as 192.168.1.0/24)"},
      {"an invitation to no port",
       {{"networkMidi", {{"invite", {"studio-mac.local:99999"}}}}},
       "networkMidi.invite: \"studio-mac.local:99999\" is not host:port"},
      {"an odd first port",
       {{"networkMidi", {{"firstPort", 5005}}}},
       "networkMidi.firstPort: must be an even port number from 1024 to 65528"},
      {"a list that is not one",
       {{"networkMidi", {{"invite", "studio-mac.local:5004"}}}},
       "networkMidi.invite: must be a list of texts"},
      {"a switch that is not one", {{"vpotInvert", "yes"}}, "vpotInvert: must be true or false"},
      {"a top row of no kind", {{"topRow", "sideways"}}, "topRow: must be one of \"db\", \"name\", \"blank\""},
      {"an extra-unit mode of no kind",
       {{"extraUnits", "bright"}},
       "extraUnits: must be one of \"display\", \"dark\", \"mirror\""},
      {"a release wait that is not a number",
       {{"touchReleaseDebounce", "slow"}},
       "touchReleaseDebounce: must be a number"},
      {"an empty interface", {{"interface", ""}}, "interface: must not be empty (null for none)"},
  };
  const std::string before = settingsFile();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    json file = json::parse(before);
    for (const auto& [key, value] : row.change.items()) {
      if (value.is_object())
        for (const auto& [member, v] : value.items()) file[key][member] = v;
      else
        file[key] = value;
    }
    const auto path = folder.path() / "check.json";
    std::ofstream(path) << file.dump();
    std::ostringstream out, err;
    EXPECT_EQ(checkConfig(path.string(), out, err), 1);
    EXPECT_NE(out.str().find(row.says + "\n"), std::string::npos) << out.str();

    const PageAnswer answer = page.request(http::verb::post, "/api/settings", row.change, set.cookie, token);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(said(answer), row.says + "\n");
    EXPECT_EQ(settingsFile(), before);
  }
}

}  // namespace
