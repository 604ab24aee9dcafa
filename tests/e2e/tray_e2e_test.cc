// The tray application as a real process: an X server (Xvfb), a tray host (trayer) or none,
// a pretend desk with a Main unit and two Fader Packs on a veth pair, and the JACK fixture as
// the MIDI system.
#include "core/config.h"
#include "tests/e2e/program_logs.h"
#include "tests/support/temp_folder.h"
#include "tests/support/veth.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A screenshot as xwdtopnm writes it: binary PPM ("P6", width, height, maxval, then RGB rows),
// one byte per sample for a maxval of 255, two (big-endian) for 65535, as xwdtopnm gives for a
// 24-bit screen; kept here as 8-bit RGB.
struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
std::optional<Image> readPpm(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Image image;
  if (!(in >> magic >> image.width >> image.height >> maxval) || magic != "P6") return std::nullopt;
  if (maxval != 255 && maxval != 65535) return std::nullopt;
  in.get();  // the one white space before the pixels
  const size_t samples = size_t(image.width) * size_t(image.height) * 3;
  const size_t width = maxval == 255 ? 1 : 2;
  std::vector<uint8_t> raw(samples * width);
  if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()))) return std::nullopt;
  image.rgb.resize(samples);
  for (size_t i = 0; i < samples; ++i) image.rgb[i] = raw[i * width];  // the high byte
  return image;
}

// The rows of a window's inside that show something on its background (the most common
// colour there), gathered into bands of adjacent rows: one per line of text or separator.
// `dark` counts the bands with near-black pixels, the colour of enabled items' text.
struct Bands {
  int all = 0, dark = 0;
};
Bands rowBands(const Image& image, int x, int y, int width, int height) {
  // Inside the frame: its edge is drawn on every row.
  constexpr int kInset = 3;
  const int x0 = std::max(0, x + kInset), x1 = std::min(image.width, x + width - kInset);
  const int y0 = std::max(0, y + kInset), y1 = std::min(image.height, y + height - kInset);
  auto pixel = [&](int px, int py) {
    const uint8_t* p = &image.rgb[(size_t(py) * size_t(image.width) + size_t(px)) * 3];
    return std::array<uint8_t, 3>{p[0], p[1], p[2]};
  };
  std::map<std::array<uint8_t, 3>, int> colours;
  for (int py = y0; py < y1; ++py)
    for (int px = x0; px < x1; ++px) ++colours[pixel(px, py)];
  if (colours.empty()) return {};
  const auto background =
      std::max_element(colours.begin(), colours.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  Bands bands;
  bool inBand = false, bandDark = false;
  for (int py = y0; py < y1; ++py) {
    bool marked = false, dark = false;
    for (int px = x0; px < x1; ++px) {
      const auto c = pixel(px, py);
      marked = marked || c != background;
      dark = dark || (c[0] < 80 && c[1] < 80 && c[2] < 80);
    }
    if (marked && !inBand) {
      ++bands.all;
      bandDark = false;
    }
    bandDark = bandDark || dark;
    if (bandDark && (!marked || py + 1 == y1)) {
      ++bands.dark;
      bandDark = false;
    }
    inBand = marked;
  }
  return bands;
}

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
    xserver = ChildProcess::start("/usr/bin/Xvfb", "", {display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    ASSERT_TRUE(xserver);
    ::setenv("DISPLAY", display.c_str(), 1);
    ASSERT_TRUE(eventually([] { return shell("xdpyinfo >/dev/null 2>&1 || xwininfo -root >/dev/null 2>&1"); }));

    pair = VethPair::create();
    ASSERT_TRUE(pair);
    desk = ChildProcess::start(
        FAKE_DESK, pair->ns,
        {"--iface", pair->peer, "--announce-ms", "300", "--quiet", "--unit", "00:a0:7e:00:00:01,MAINUNIT", "--unit",
         "00:a0:7e:00:00:02,FADERPAK", "--unit", "00:a0:7e:00:00:03,FADERPAK"});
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
  std::unique_ptr<ChildProcess> xserver;
  std::unique_ptr<VethPair> pair;
  std::unique_ptr<ChildProcess> desk;
};

}  // namespace

TEST_F(TrayProgram, ShowsItsIconBridgesTheDeskAndOpensItsMenu) {
  auto tray = ChildProcess::start("/usr/bin/trayer", "",
                                  {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                                   "--heighttype", "pixel", "--height", "32"});
  ASSERT_TRUE(tray);
  ASSERT_TRUE(eventually([] { return capture("xwininfo -root -tree").find("\"panel\"") != std::string::npos; }));

  auto vantlow = ChildProcess::start(VANTLOW, "", {});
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
  auto ourWindows = [] {
    std::string t = capture("xwininfo -root -tree");
    return count(t, "(\"vantlow\" \"Vantlow\")");
  };
  // Beside other tests on a two-core machine the menu can take seconds to appear, and a click
  // that comes while the panel is still embedding the icon finds nothing to open: with no
  // menu after 20 s the click is given again (a menu that is open is never clicked again).
  bool opened = false;
  for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
    ASSERT_TRUE(shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3"));
    opened = eventually([&] { return ourWindows() >= 2; }, 20s);
  }
  EXPECT_TRUE(opened) << capture("xwininfo -root -tree");

  // The menu is drawn: its window (our widest) holds a band of pixels for each of its lines,
  // the status lines (greyed, as they cannot be chosen) and the actions in the enabled colour.
  // A blank, unpainted or one-colour window has none. The screenshot stays for a person.
  const std::regex windowLine(R"(\("vantlow" "Vantlow"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))");
  const std::string shot = std::string(SCREENSHOT_DIR) + "/tray-menu";
  Bands bands;
  std::string where;
  EXPECT_TRUE(eventually(
      [&] {
        std::string t = capture("xwininfo -root -tree");
        int best = 0, mx = 0, my = 0, mw = 0, mh = 0;
        for (std::sregex_iterator m(t.begin(), t.end(), windowLine), end; m != end; ++m)
          if (const int w = std::stoi((*m)[1]); w > best) {
            best = mw = w;
            mh = std::stoi((*m)[2]);
            mx = std::stoi((*m)[3]);
            my = std::stoi((*m)[4]);
          }
        where = std::to_string(mw) + "x" + std::to_string(mh) + "+" + std::to_string(mx) + "+" + std::to_string(my);
        if (!shell("(xwd -root -silent | xwdtopnm > " + shot + ".ppm 2>/dev/null)")) return false;
        auto image = readPpm(shot + ".ppm");
        if (!image) return false;
        bands = rowBands(*image, mx, my, mw, mh);
    // Five actions in the enabled colour (the snapshot, folder, login, phone app and quit
    // items) among at least ten lines.
        return bands.all >= 10 && bands.dark >= 5;
      },
      30s))
      << "menu window " << where << ": " << bands.all << " lines drawn, " << bands.dark
      << " in the enabled colour; see " << shot << ".png";
  shell("(pnmtopng " + shot + ".ppm > " + shot + ".png 2>/dev/null)");
}

TEST_F(TrayProgram, WithoutATrayHostItStillBridgesAndSaysTheMenuIsNotShown) {
  auto vantlow = ChildProcess::start(VANTLOW, "", {});
  ASSERT_TRUE(vantlow);
  expectStartedAndBridging();
  EXPECT_EQ(count(logs(), "This desktop has no system tray: the Vantlow menu is not shown."), 1) << logs();
}
