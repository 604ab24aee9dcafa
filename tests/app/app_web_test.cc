// What a stranger on the network gets from the page: AppCore with its page in process, over
// real TLS on loopback, its main thread an event loop of the test's. Before any password is set
// nothing the page serves holds the setup code; once signed in, the settings that would open the
// box to others, send its device key elsewhere or point the desk at a path are refused, each
// with a sentence that names what was refused, and the settings file keeps what it had.
#include "app/app_core.h"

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

// The code as the status socket shows it ("ABCD-EFGH-…") and as it may be typed (no hyphens).
void expectNoCode(const std::string& body, const std::string& code) {
  std::string bare = code;
  std::erase(bare, '-');
  EXPECT_EQ(body.find(code), std::string::npos) << body;
  EXPECT_EQ(body.find(bare), std::string::npos) << body;
  EXPECT_EQ(body.find("setup code (sets"), std::string::npos) << body;
}

TEST_F(StrangerOnTheNetwork, GetsNoSetupCodeAndCannotOpenTheBoxOnceSignedIn) {
  const json owners = ownersStatus();
  ASSERT_TRUE(owners.contains("web")) << owners.dump();
  const std::string code = owners["web"].value("setup_code", "");
  ASSERT_FALSE(code.empty()) << "the owner's status holds the setup code";

  {
    SCOPED_TRACE("the status before a password");
    const PageAnswer status = page.request(http::verb::get, "/api/status");
    ASSERT_EQ(status.status, 200) << status.body;
    EXPECT_FALSE(json::parse(status.body)["web"]["passwordSet"].get<bool>());
    expectNoCode(status.body, code);
  }
  {
    SCOPED_TRACE("the live pushes before sign-in");
    expectNoCode(page.livePushes(), code);
  }

  // The owner sets the password with the code, and is signed in.
  const PageAnswer set =
      page.request(http::verb::post, "/api/password", {{"proof", code}, {"password", "correct horse"}});
  ASSERT_EQ(set.status, 200) << set.body;
  const std::string cookie = set.cookie, token = json::parse(set.body)["token"];
  ASSERT_FALSE(cookie.empty());
  const std::string before = settingsFile();

  struct Row {
    const char* name;
    json change;
    std::string says;  // in one of the refusal's problems
  };
  const Row rows[] = {
      {"an allowed range of all IPv4", {{"networkMidi", {{"allow", {"0.0.0.0/0"}}}}}, "\"0.0.0.0/0\" is not inside"},
      {"an allowed range of all IPv6", {{"networkMidi", {{"allow", {"::/0"}}}}}, "\"::/0\" is not inside"},
      {"a public range beside a private one",
       {{"networkMidi", {{"allow", {"192.168.7.0/24", "8.8.8.0/24"}}}}},
       "\"8.8.8.0/24\" is not inside"},
      {"a private range wider than private space",
       {{"networkMidi", {{"allow", {"10.0.0.0/7"}}}}},
       "\"10.0.0.0/7\" is not inside"},
      {"the assistant's address",
       {{"cloudURL", "wss://elsewhere.example/link"}},
       "cloudURL: is set in the settings file on the box, not from the page"},
      {"the page's port",
       {{"web", {{"port", 8443}}}},
       "web.port: is set in the settings file on the box, not from the page"},
      {"the page off",
       {{"web", {{"enabled", false}}}},
       "web.enabled: is set in the settings file on the box, not from the page"},
      {"a path for the desk interface",
       {{"interface", "../../etc"}},
       "interface: \"../../etc\" is not one of this computer's Ethernet interfaces"},
      {"an interface this computer has not",
       {{"interface", "ennosuch9"}},
       "interface: \"ennosuch9\" is not one of this computer's Ethernet interfaces"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const PageAnswer answer = page.request(http::verb::post, "/api/settings", row.change, cookie, token);
    EXPECT_EQ(answer.status, 400) << answer.body;
    const json problems = json::parse(answer.body, nullptr, false).value("problems", json::array());
    EXPECT_TRUE(std::ranges::any_of(problems, [&](const json& p) {
      return p.is_string() && p.get<std::string>().find(row.says) != std::string::npos;
    })) << answer.body;
    EXPECT_EQ(settingsFile(), before) << "the settings file changed";
  }

  // What the page may do it still does: the refusals above are of those values alone. The
  // page sends back what it was shown of the file's settings, and a private range.
  const PageAnswer allowed =
      page.request(http::verb::post, "/api/settings",
                   {{"networkMidi", {{"allow", {"192.168.7.0/24", "fd12:3456::/48", "fe80::/64"}}}},
                    {"cloudURL", "wss://assistant.vantlow.invalid/link"},
                    {"interface", "vantlow-none0"},
                    {"web", {{"port", ownPort(50)}}}},
                   cookie, token);
  EXPECT_EQ(allowed.status, 200) << allowed.body;
  EXPECT_NE(settingsFile().find("fd12:3456::/48"), std::string::npos);
  EXPECT_NE(settingsFile().find("wss://assistant.vantlow.invalid/link"), std::string::npos);
}

}  // namespace
