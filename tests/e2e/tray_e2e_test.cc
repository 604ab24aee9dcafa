// The tray application as a real process: an X server (Xvfb), a tray host (trayer) or none,
// a pretend desk with a Main unit and two Fader Packs on a veth pair, and the JACK fixture as
// the MIDI system.
#include "core/config.h"
#include "tests/e2e/program_logs.h"
#include "tests/support/temp_folder.h"
#include "tests/support/veth.h"
#include "tools/fake-desk/peer_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class TrayProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
    for (const char* tool : {"Xvfb", "trayer", "xdotool", "xwininfo", "xwd"})
      if (!shell(std::string("command -v ") + tool + " >/dev/null")) GTEST_SKIP() << "needs " << tool;

    display = ":" + std::to_string(100 + ::getpid() % 800);
    xserver = PeerProcess::start("/usr/bin/Xvfb", "", {display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xserver);
    ::setenv("DISPLAY", display.c_str(), 1);
    ASSERT_TRUE(eventually([] { return shell("xdpyinfo >/dev/null 2>&1 || xwininfo -root >/dev/null 2>&1"); }));

    pair = VethPair::create();
    ASSERT_TRUE(pair);
    desk = PeerProcess::start(FAKE_DESK, pair->ns,
                              {"--iface", pair->peer, "--announce-ms", "300", "--quiet", "--unit",
                               "00:a0:7e:00:00:01,MAINUNIT", "--unit", "00:a0:7e:00:00:02,FADERPAK", "--unit",
                               "00:a0:7e:00:00:03,FADERPAK"});
    ASSERT_TRUE(desk);

    // Settings that keep the desk on the veth pair and nothing else.
    Config config;
    config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    config.interface = pair->host;
    std::filesystem::create_directories(data.path() / "Vantlow");
    data.write("Vantlow/config.json", config.encode());
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  }

  std::string logs() { return slurpLogs(data.path() / "Vantlow" / "logs"); }

  void expectStartedAndBridging() {
    EXPECT_TRUE(eventually([&] { return logs().find("Vantlow starting. Data folder: ") != std::string::npos; }))
        << logs();
    // Start-up makes eight MIDI clients, which a busy JACK server can take its time over.
    EXPECT_TRUE(eventually([&] { return count(logs(), " ONLINE (") == 3; }, 90s)) << logs();
    const std::string text = logs();
    EXPECT_NE(text.find("Main ONLINE (00:a0:7e:00:00:01"), std::string::npos) << text;
    EXPECT_EQ(text.find("Start-up: "), std::string::npos) << text;
    EXPECT_EQ(text.find("Desk link: "), std::string::npos) << text;
  }

  std::string display;
  TempFolder data;
  std::unique_ptr<PeerProcess> xserver;
  std::unique_ptr<VethPair> pair;
  std::unique_ptr<PeerProcess> desk;
};

}  // namespace

TEST_F(TrayProgram, ShowsItsIconBridgesTheDeskAndOpensItsMenu) {
  auto tray = PeerProcess::start("/usr/bin/trayer", "",
                                 {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                                  "--heighttype", "pixel", "--height", "32"});
  ASSERT_TRUE(tray);
  ASSERT_TRUE(eventually([] { return capture("xwininfo -root -tree").find("\"panel\"") != std::string::npos; }));

  auto vantlow = PeerProcess::start(VANTLOW, "", {});
  ASSERT_TRUE(vantlow);

  // The icon is a window of ours embedded in the tray host's panel.
  const std::regex iconLine(R"("Vantlow": \("vantlow" "Vantlow"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(\d+)\+(\d+))");
  std::smatch icon;
  std::string tree;
  ASSERT_TRUE(eventually([&] {
    tree = capture("xwininfo -root -tree");
    return std::regex_search(tree, icon, iconLine);
  })) << tree;
  expectStartedAndBridging();
  EXPECT_EQ(logs().find("no system tray"), std::string::npos);

  // A right click on the icon opens the menu: a second window of ours, wider than the icon.
  const int x = std::stoi(icon[3]) + std::stoi(icon[1]) / 2;
  const int y = std::stoi(icon[4]) + std::stoi(icon[2]) / 2;
  ASSERT_TRUE(shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3"));
  auto ourWindows = [] {
    std::string t = capture("xwininfo -root -tree");
    return count(t, "(\"vantlow\" \"Vantlow\")");
  };
  // Beside other tests on a two-core machine the menu can take seconds to appear.
  EXPECT_TRUE(eventually([&] { return ourWindows() >= 2; }, 60s)) << capture("xwininfo -root -tree");
  // For a person looking at the run; nothing is read from it.
  const std::string shot = std::string(SCREENSHOT_DIR) + "/tray-menu.png";
  EXPECT_TRUE(shell("(xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > " + shot + ")"));
  std::cout << "menu screenshot: " << shot << "\n";
}

TEST_F(TrayProgram, WithoutATrayHostItStillBridgesAndSaysTheMenuIsNotShown) {
  auto vantlow = PeerProcess::start(VANTLOW, "", {});
  ASSERT_TRUE(vantlow);
  expectStartedAndBridging();
  EXPECT_EQ(count(logs(), "This desktop has no system tray: the Vantlow menu is not shown."), 1) << logs();
}
