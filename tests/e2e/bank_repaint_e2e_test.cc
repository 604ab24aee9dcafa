// The whole program under Pro Tools' heaviest burst: the real vantlow in tray mode (no tray
// host), a pretend desk of four units on a veth pair, and a pretend Pro Tools on a JACK server
// of the test's own that repaints the bank (32 names, 32 faders, four LEDs per strip, rings and
// meters) in one JACK cycle, twenty times over. Every repaint must reach the desk whole: every
// scribble strip, every LED and every motor. At the shortest period JACK carries the burst in
// a few cycles' time, at the longest in one.
#include "core/config.h"
#include "core/hex.h"
#include "tests/e2e/program_logs.h"
#include "tests/support/hui_repaint.h"
#include "tests/support/jack_peer.h"
#include "tests/support/private_jack.h"
#include "tests/support/temp_folder.h"
#include "tests/support/veth.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

using namespace std::chrono_literals;

namespace {

const char* const kMacs[] = {"00:a0:7e:00:00:01", "00:a0:7e:00:00:02", "00:a0:7e:00:00:03", "00:a0:7e:00:00:04"};

// Desk buttons that light for HUI channel keys 1, 2, 3, 7 (select, mute, solo, record ready).
constexpr uint8_t kDeskButtons[] = {0x06, 0x08, 0x07, 0x00};

std::string hexNoBlanks(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// "msg unit=<mac> ctr=<n> bytes=<hex>" lines the desk must print for repaint `round`: the
// name on each strip's lower display (eight characters, centred) and each strip LED.
std::set<std::string> deskMessages(int round) {
  std::set<std::string> want;
  for (int port = 0; port < 4; ++port) {
    auto strips = repaintStrips(port, round);
    for (int s = 0; s < 8; ++s) {
      const std::string unit = kMacs[port];
      std::vector<uint8_t> name = {0xF0, 0x13, 0x00, 0x40, uint8_t(s + 32), 0x00, ' ', ' '};
      for (char c : strips[size_t(s)].name) name.push_back(uint8_t(c));
      name.insert(name.end(), {' ', ' ', 0xF7});
      want.insert(unit + " " + hexNoBlanks(name));
      for (size_t i = 0; i < 4; ++i)
        want.insert(unit + " " +
                    hexNoBlanks({0x90, kDeskButtons[i], uint8_t((strips[size_t(s)].leds[i] ? 0x40 : 0) + s)}));
    }
  }
  return want;
}

// "<mac> <hex>" of a desk message line, or nothing.
std::optional<std::string> messageKey(const std::string& line) {
  if (!line.starts_with("msg unit=")) return std::nullopt;
  std::istringstream words(line);
  std::string word, unit, bytes;
  while (words >> word) {
    if (word.starts_with("unit=")) unit = word.substr(5);
    if (word.starts_with("bytes=")) bytes = word.substr(6);
  }
  return unit + " " + bytes;
}

// The desk's newest motor positions of the first eight strips of `unit`.
std::optional<std::vector<int>> deskFaders(ChildProcess& desk, int unit) {
  desk.command("faders " + std::to_string(unit));
  auto line = desk.waitFor([](const std::string& l) { return l.starts_with("faders "); }, 10s);
  if (!line) return std::nullopt;
  std::istringstream in(*line);
  std::string word;
  in >> word >> word;
  std::vector<int> out;
  for (int v; out.size() < 8 && in >> v;) out.push_back(v);
  return out;
}

class BankRepaint : public ::testing::TestWithParam<int> {};

TEST_P(BankRepaint, ReachesTheDeskWholeEveryTime) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  const int period = GetParam();
  PrivateJack jack("vantlow-repaint-" + std::to_string(period), period);
  ASSERT_TRUE(jack.up());
  TempFolder data;

  auto pair = VethPair::create();
  ASSERT_TRUE(pair);
  std::vector<std::string> args = {"--iface", pair->peer, "--announce-ms", "300"};
  for (int u = 0; u < 4; ++u) {
    args.push_back("--unit");
    args.push_back(std::string(kMacs[u]) + (u == 0 ? ",MAINUNIT" : ",FADERPAK"));
  }
  auto desk = ChildProcess::start(FAKE_DESK, pair->ns, args);
  ASSERT_TRUE(desk);

  Config config;
  config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  config.interface = pair->host;
  config.unitOrder.assign(std::begin(kMacs), std::end(kMacs));
  config.ptslEnabled = false;
  std::filesystem::create_directories(data.path() / "Vantlow");
  data.write("Vantlow/config.json", config.encode());
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  ::unsetenv("DISPLAY");
  const auto logs = [&] { return slurpLogs(data.path() / "Vantlow" / "logs"); };
  auto vantlow = ChildProcess::start(VANTLOW, "", {});
  ASSERT_TRUE(vantlow);
  ASSERT_TRUE(eventually([&] { return count(logs(), " ONLINE (") == 4; }, 90s))
      << "the four desk units did not come online:\n" << logs();

  std::string error;
  auto proTools = JackPeer::connect({"Vantlow 1", "Vantlow 2", "Vantlow 3", "Vantlow 4"}, error);
  ASSERT_TRUE(proTools) << error;
  for (int p = 0; p < 4; ++p) ASSERT_TRUE(proTools->pingUntilAnswered(p)) << "Vantlow " << p + 1;

  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE("repaint " + std::to_string(round));
    std::vector<std::vector<JackPeer::Event>> cycle;
    for (int p = 0; p < 4; ++p) cycle.push_back(repaintEvents(repaintStrips(p, round)));
    ASSERT_TRUE(proTools->sendCycle(cycle));

    std::set<std::string> missing = deskMessages(round);
    desk->waitFor([&](const std::string& line) {
      if (auto key = messageKey(line)) missing.erase(*key);
      return missing.empty();
    }, 30s);
    EXPECT_TRUE(missing.empty()) << missing.size() << " desk messages missing, the first: " << *missing.begin();
    for (int u = 0; u < 4; ++u) {
      std::vector<int> want;
      for (const auto& s : repaintStrips(u, round)) want.push_back(s.fader);
      EXPECT_EQ(deskFaders(*desk, u), want) << "motors of unit " << u;
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(logs().find("were lost"), std::string::npos) << logs();
}

INSTANTIATE_TEST_SUITE_P(JackPeriods, BankRepaint, ::testing::Values(64, 1024),
                         [](const auto& info) { return "Period" + std::to_string(info.param); });

}  // namespace
