// The whole program as a user's set-up runs it: the real vantlow in tray mode (no tray host),
// a pretend desk (Main unit and two Fader Packs) on a veth pair, a pretend Pro Tools on the
// JACK fixture's "Vantlow 1" and as the scripting server on 127.0.0.1:31416, and a pretend
// assistant service on 127.0.0.1. Each step is its own check, so a failure says which link
// broke.
#include "core/config.h"
#include "tests/e2e/program_logs.h"
#include "core/hex.h"
#include "selftest/fake_pro_tools.h"
#include "tests/support/private_jack.h"
#include "tests/support/temp_folder.h"
#include "tests/support/veth.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::vector<uint8_t> bytes(const char* text) { return fromHex(text).value(); }

bool containsRun(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The newest motor position of `strip` on the desk unit, as fake-desk reports it.
std::optional<int> deskFader(ChildProcess& desk, int unit, int strip) {
  desk.command("faders " + std::to_string(unit));
  auto line = desk.waitFor([](const std::string& l) { return l.starts_with("faders "); }, 5s);
  if (!line) return std::nullopt;
  std::istringstream in(*line);
  std::string word;
  in >> word >> word;  // "faders", "unit=..."
  int value = 0;
  for (int i = 0; i <= strip && (in >> value); ++i) {
  }
  return value;
}

}  // namespace

TEST(WholeProgram, DeskProToolsAndAssistantWorkTogether) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  // A fresh MIDI system: clients that earlier tests left on the shared server can stall it.
  PrivateJack jack("vantlow-whole-e2e");
  ASSERT_TRUE(jack.up());
  TempFolder data;

  // The pretend Pro Tools' scripting side, on the port Vantlow always uses.
  data.write("session.json", R"({"session_name": "E2E", "tracks": [{"name": "Vox", "type": "TT_Audio"}]})");
  auto ptsl = ChildProcess::start(FAKE_PTSL, "", {"--port", "31416", (data.path() / "session.json").string()});
  ASSERT_TRUE(ptsl);
  ASSERT_TRUE(ptsl->waitFor([](auto& l) { return l.find("listening on") != std::string::npos; }, 10s))
      << "fake-ptsl did not start (is port 31416 taken?)";

  auto assistant = ChildProcess::start(FAKE_ASSISTANT, "", {});
  ASSERT_TRUE(assistant);
  auto listening = assistant->waitFor([](auto& l) { return l.starts_with("listening on "); }, 10s);
  ASSERT_TRUE(listening);
  const std::string assistantAddress = listening->substr(std::string("listening on ").size());

  auto pair = VethPair::create();
  ASSERT_TRUE(pair);
  auto desk =
      ChildProcess::start(FAKE_DESK, pair->ns,
                          {"--iface", pair->peer, "--announce-ms", "300", "--unit", "00:a0:7e:00:00:01,MAINUNIT",
                           "--unit", "00:a0:7e:00:00:02,FADERPAK", "--unit", "00:a0:7e:00:00:03,FADERPAK"});
  ASSERT_TRUE(desk);

  Config config;
  config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  config.interface = pair->host;
  config.cloudURL = "ws://" + assistantAddress + "/link";
  std::filesystem::create_directories(data.path() / "Vantlow");
  data.write("Vantlow/config.json", config.encode());
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  ::unsetenv("DISPLAY");
  const auto logs = [&] { return slurpLogs(data.path() / "Vantlow" / "logs"); };
  const auto snapshots = data.path() / "Vantlow" / "snapshots";

  auto vantlow = ChildProcess::start(VANTLOW, "", {});
  ASSERT_TRUE(vantlow);

  // 1. The desk comes online. Start-up makes eight MIDI clients, which a busy JACK server can
  //    take its time over.
  EXPECT_TRUE(eventually([&] { return count(logs(), " ONLINE (") == 3; }, 90s))
      << "the three desk units did not come online:\n" << logs();

  // 2. Pro Tools opens "Vantlow 1".
  auto connected = FakeProTools::create("Vantlow 1", "Pro Tools");
  ASSERT_TRUE(connected) << "Pro Tools cannot see Vantlow 1: " << connected.error().description();
  auto& proTools = *connected;
  ASSERT_TRUE(proTools->pingUntilAnswered()) << "Vantlow 1 does not answer Pro Tools' ping";

  // 3. A hand on the desk's strip 3 reaches Pro Tools as touch and fader.
  proTools->forget();
  desk->command("touch 0 2 1");
  desk->command("fader 0 2 512");
  EXPECT_TRUE(eventually([&] {
    auto got = proTools->received();
    return containsRun(got, bytes("b0 0f 02 b0 2f 40")) && containsRun(got, bytes("b0 02 40 b0 22 00"));
  })) << "desk fader move did not reach Pro Tools: " << hex(proTools->received());
  desk->command("touch 0 2 0");

  // 4. A Pro Tools fader move reaches the desk's motor (strip 6 to 768).
  proTools->sendEvent(bytes("b0 05 60 b0 25 00"));
  EXPECT_TRUE(eventually([&] { return deskFader(*desk, 0, 5) == 768; })) << "Pro Tools fader move did not reach the desk";

  // 5. A track name reaches the scribble strip; the select light of strip 1 is lit (Vox is
  //    selected, as Pro Tools shows after the assistant's select).
  proTools->sendEvent(bytes("f0 00 00 66 05 00 10 00 56 6f 78 20 f7"));
  proTools->sendEvent(bytes("b0 0c 00 b0 2c 41"));
  EXPECT_TRUE(desk->waitFor([](const std::string& l) {
    return l.starts_with("msg unit=00:a0:7e:00:00:01") && l.find("bytes=f0130040") != std::string::npos &&
           l.find("566f7820") != std::string::npos;
  }, 20s)) << "the track name did not reach strip 1's display";

  // 6. The assistant sets Vox to 0 dB: the fader moves on both sides and the answer says so.
  proTools->forget();
  assistant->command(R"(set_level {"tracks": "Vox", "db": 0})");
  auto answer = assistant->waitFor([](const std::string& l) {
    return l.starts_with("text ") && l.find("\"type\":\"result\"") != std::string::npos;
  }, 30s);
  ASSERT_TRUE(answer) << "no result for set_level";
  json result = json::parse(answer->substr(5))["result"];
  EXPECT_EQ(result["ok"], true) << result.dump();
  ASSERT_TRUE(result["moved"].is_array() && result["moved"].size() == 1) << result.dump();
  EXPECT_EQ(result["moved"][0]["track"], "Vox");
  EXPECT_EQ(result["moved"][0]["to_db"], 0.0);
  EXPECT_TRUE(eventually([&] { return containsRun(proTools->received(), bytes("b0 00 68 b0 20 30")); }))
      << "Pro Tools did not see the fader move: " << hex(proTools->received());
  EXPECT_TRUE(eventually([&] { return deskFader(*desk, 0, 0) == 835; })) << "the desk motor did not move to 0 dB";

  // 7. The assistant saves a snapshot.
  assistant->command(R"(snapshot_save {"name": "E2E Mix"})");
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(snapshots / "e2e-mix.json"); }))
      << "snapshot_save wrote no file";

  // 8. A status push lists the units and the faders, and scripting is connected.
  auto status = assistant->waitFor([](const std::string& l) {
    if (!l.starts_with("text ") || l.find("\"type\":\"status\"") == std::string::npos) return false;
    json s = json::parse(l.substr(5), nullptr, false);
    return s.is_object() && s.value("scripting_connected", false) && s["faders"].is_array() && !s["faders"].empty();
  }, 20s);
  ASSERT_TRUE(status) << "no status push with the faders and scripting connected";
  json report = json::parse(status->substr(5));
  EXPECT_EQ(report["desk_units"].size(), 3u) << report.dump();

  // 9. The desk's snapshot button saves a "Desk snapshot …".
  desk->command("button 0 40 23 1");
  desk->command("button 0 40 23 0");
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(snapshots, ec))
      if (e.path().filename().string().starts_with("desk-snapshot-")) return true;
    return false;
  })) << "the desk's snapshot button saved nothing:\n" << logs();

  EXPECT_EQ(logs().find("Start-up: "), std::string::npos) << logs();
  // With no display at all, the log says so rather than blaming the desktop's tray.
  EXPECT_TRUE(eventually([&] {
    return count(logs(), "No display: the menu is not shown; the bridge runs all the same.") == 1;
  })) << logs();
  EXPECT_EQ(count(logs(), "This desktop has no system tray"), 0) << logs();
}
