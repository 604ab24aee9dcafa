// The desk as the page draws it, in a real browser: the service runs with the pretend desk's
// three units on a veth pair, and the npm network MIDI participant, as Pro Tools, paints the
// strips of all three over Vantlow 1 to 3: names, faders at −∞, −10 dB and 0 dB, keys, rings,
// meters, the automation mode, the main display and the counter. A fader curve of the test's
// own is in force, so the scale and the caps can only be right if they follow it. What the
// page shows, read from its geometry and its lit elements, is held to what the bridge was
// given and, for the faders, to where the desk's motors went; a hand on a fader marks its cap.
// At phone width one unit shows, nothing scrolls sideways, and the picker changes the unit.
// Screenshots at both sizes are left beside the build.
#include "bridge/taper.h"
#include "core/config.h"
#include "core/hex.h"
#include "tests/e2e/page_driver.h"
#include "tests/e2e/program_logs.h"
#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/own_port.h"
#include "tests/support/pretend_studio.h"
#include "tests/support/rtp_midi_peer.h"
#include "tests/support/service_environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/veth.h"
#include "web/web_certificate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using nlohmann::json;
using Bytes = std::vector<uint8_t>;

namespace {

// HUI messages as Pro Tools sends them (hui/hui_parser.cc reads them back).
Bytes sysex(uint8_t command, const Bytes& payload) {
  // Element by element: GCC 12 at -O2 warns falsely (-Warray-bounds) on inserting a range here.
  Bytes out;
  out.reserve(payload.size() + 8);
  for (uint8_t b : {0xF0, 0x00, 0x00, 0x66, 0x05, 0x00}) out.push_back(b);
  out.push_back(command);
  for (uint8_t b : payload) out.push_back(b);
  out.push_back(0xF7);
  return out;
}
Bytes scribble(int channel, const std::string& four) {
  Bytes payload{uint8_t(channel)};
  for (char c : four) payload.push_back(uint8_t(c));
  return sysex(0x10, payload);
}
Bytes displayZone(int zone, const std::string& ten) {
  Bytes payload{uint8_t(zone)};
  for (char c : ten) payload.push_back(uint8_t(c));
  return sysex(0x12, payload);
}
Bytes fader(int channel, int position) {
  return {0xB0, uint8_t(channel), uint8_t(position >> 3), 0xB0, uint8_t(0x20 + channel), uint8_t((position & 7) << 4)};
}
Bytes led(int zone, int key, bool on) {
  return {0xB0, 0x0C, uint8_t(zone), 0xB0, 0x2C, uint8_t(key | (on ? 0x40 : 0))};
}
Bytes ring(int channel, int value) { return {0xB0, uint8_t(0x10 + channel), uint8_t(value)}; }
Bytes meter(int channel, bool right, int level) {
  return {0xA0, uint8_t(channel), uint8_t((right ? 0x10 : 0) | level)};
}

// The curve in force for the run: not the standard one, 0 dB at 760.
constexpr const char* kTaper =
    R"({"points": [[0, -200], [40, -80], [200, -40], [380, -20], [540, -10], [650, -5], [760, 0], [1023, 12]]})";

// What Pro Tools paints on one slot and what the page must show for it. Keys by the page's
// names for them; ring as the desk's 15-LED mask (as the ring tests have them: 15 is bits 6-7,
// 3B all, 01 bit 0); meters as the desk's segments lit (level × 14 / 12, rounded).
struct StripCase {
  int slot;
  std::string name;
  std::optional<double> db;  // nothing: −∞ (the fader at 0)
  std::set<std::string> keys;
  int ringValue;  // as Pro Tools sends it; 0 for none
  int ring;
  std::array<int, 2> segments;
  int peak;  // the strip's held peak, shown on a meter lit below it; 0 when none shows
};
const StripCase kStrips[] = {
    {0, "Vox ", 0.0, {"select"}, 0, 0, {0, 0}, 0},
    {1, "Gtr ", -10.0, {}, 0, 0, {6, 4}, 12},
    {2, "Bs  ", std::nullopt, {"mute"}, 0, 0, {0, 0}, 0},
    {3, " Kk ", std::nullopt, {}, 0x15, 0xC0, {0, 0}, 0},
    {8, "Kick", -10.0, {}, 0, 0, {0, 0}, 0},
    {9, " Sn ", std::nullopt, {"mute"}, 0, 0, {0, 0}, 0},
    {10, "OH L", 0.0, {}, 0x3B, 0x7FFF, {0, 0}, 0},
    {11, "Room", std::nullopt, {}, 0, 0, {14, 0}, 14},
    {16, "Pno ", 0.0, {"solo"}, 0, 0, {0, 0}, 0},
    {17, "Str ", std::nullopt, {"rec"}, 0, 0, {0, 0}, 0},
    {18, "Pad ", -10.0, {}, 0x01, 0x1, {0, 0}, 0},
};

// Each strip on the page: its name, where its cap's centre stands on its track (0 bottom, 1 top),
// its lit keys, ring LEDs, meter segments, held peak, clip light and unit; the scale's marks of
// each unit, as the same fraction of the first strip's track.
constexpr const char* kObserve = R"(JSON.stringify((() => {
  const frac = (track, y) => { const t = track.getBoundingClientRect(); return (t.bottom - 1 - y) / (t.height - 2); };
  const mid = (e) => { const r = e.getBoundingClientRect(); return r.top + r.height / 2; };
  const strips = {};
  for (const s of document.querySelectorAll('#desk-units .strip')) {
    const track = s.querySelector('.track');
    const meters = [...s.querySelectorAll('.meter')];
    const peaks = meters.map((m) => [...m.querySelectorAll('.seg')].findIndex((g) => g.classList.contains('peak')) + 1);
    strips[s.dataset.index] = {
      name: s.querySelector('.name').textContent,
      cap: frac(track, mid(s.querySelector('.cap'))),
      keys: [...s.querySelectorAll('.key.on')].map((k) => k.classList[1]).sort(),
      auto: s.querySelector('.auto').classList.contains('on'),
      ring: [...s.querySelectorAll('.ring .led')].reduce((m, l, b) => m | (l.classList.contains('on') ? 1 << b : 0), 0),
      segments: meters.map((m) => m.querySelectorAll('.seg.on').length),
      peak: Math.max(...peaks),
      clip: s.querySelector('.clip').classList.contains('on'),
      unit: Number(s.closest('.unit').dataset.unit),
    };
  }
  const scales = [...document.querySelectorAll('#desk-units .unit')].map((u) => {
    const track = u.querySelector('.track');
    const marks = {};
    for (const m of u.querySelectorAll('.scale .mark')) marks[m.dataset.db] = frac(track, mid(m));
    return marks;
  });
  return {strips, scales};
})()))";

json observe(Driver& browser) {
  // The driver reads one command a line.
  std::string expression = kObserve;
  std::replace(expression.begin(), expression.end(), '\n', ' ');
  const std::string answer = browser.ask("eval " + expression);
  if (!answer.starts_with("value ")) return json::object();
  const json text = json::parse(answer.substr(6), nullptr, false);
  return text.is_string() ? json::parse(text.get<std::string>(), nullptr, false) : json::object();
}

bool matches(const json& seen, const StripCase& c) {
  const auto& s = seen["strips"][std::to_string(c.slot)];
  if (!s.is_object()) return false;
  std::vector<std::string> keys(c.keys.begin(), c.keys.end());
  return s["name"] == c.name && s["keys"] == json(keys) && s["ring"] == c.ring && s["segments"] == json(c.segments) &&
         s["peak"] == c.peak;
}

std::string eval(Driver& browser, const std::string& expression) { return browser.ask("eval " + expression); }

TEST(WebDesk, DrawsTheUnitsStripsDisplayAndCounterAsTheBridgeHoldsThem) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "needs Debian's chromium";

  TempFolder root;
  const auto data = root.path() / "state";
  const auto runtime = root.path() / "run";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(runtime);
  auto certificate = WebCertificate::loadOrMake(data, {"localhost"}, {"127.0.0.1"});
  ASSERT_TRUE(certificate) << certificate.error();
  std::ofstream(data / "fader-taper.json") << kTaper;
  const Taper taper = Taper::decode(kTaper).value_or(Taper{});
  ASSERT_EQ(taper.points.size(), 8u);

  auto studio = PretendStudio::start();
  ASSERT_TRUE(studio);
  Config config = studio->config(ownPort(0));
  config.web.port = ownPort(40);
  config.networkMidi.ownSubnets = false;
  std::ofstream(data / "config.json") << config.encode();
  const auto logs = [&] { return slurpLogs(data / "logs"); };

  ChildProcess::Options options;
  options.env = serviceEnvironment(runtime);
  auto service = ChildProcess::start(VANTLOW_SERVICE, {"--data", data.string()}, options);
  ASSERT_TRUE(service);
  ASSERT_TRUE(eventually([&] { return count(logs(), " ONLINE (") == 3; }, 60s, "three units online")) << logs();

  // Pro Tools on Vantlow 1 to 3, one HUI port for each unit's eight strips.
  std::string error;
  auto proTools = RtpMidiPeer::start(error);
  ASSERT_TRUE(proTools) << error;
  const std::vector<std::string> ports = {"pt1", "pt2", "pt3"};
  for (size_t p = 0; p < ports.size(); ++p) {
    ASSERT_TRUE(proTools->createSession(ports[p], "Studio Mac " + std::to_string(p + 1)));
    ASSERT_TRUE(proTools->invite(ports[p], "127.0.0.1", ownPort(0) + 2 * int(p)));
  }
  for (const auto& id : ports) {
    ASSERT_TRUE(proTools->waitConnected(id)) << id;
    ASSERT_TRUE(proTools->waitSynced(id)) << id;
  }
  const auto paint = [&](int slot, const Bytes& bytes) {
    ASSERT_EQ(proTools->send(ports[size_t(slot / 8)], hex(bytes)), 1) << "slot " << slot;
  };
  const auto positionOf = [&](const std::optional<double>& db) { return db ? taper.position(*db) : 0; };

  for (const auto& c : kStrips) {
    const int ch = c.slot % 8;
    paint(c.slot, scribble(ch, c.name));
    // −∞ only after somewhere else, so the motor is seen to come back to 0.
    if (!c.db) paint(c.slot, fader(ch, 500));
    paint(c.slot, fader(ch, positionOf(c.db)));
    for (const auto& [key, hui] : {std::pair{"select", 1}, {"mute", 2}, {"solo", 3}, {"rec", 7}})
      if (c.keys.contains(key)) paint(c.slot, led(ch, hui, true));
    if (c.ringValue) paint(c.slot, ring(ch, c.ringValue));
  }
  // Slot 1: a level of 10 held as the peak, then 5 left and 3 right; slot 0's Auto key.
  paint(1, meter(1, false, 10));
  paint(1, meter(1, false, 5));
  paint(1, meter(1, true, 3));
  paint(0, led(0, 4, true));
  paint(0, led(0x17, 5, true));  // automation: touch
  // The main display, two lines of four zones of ten, and the counter at 01:02:03:04 (position
  // 0 the rightmost digit, bit 4 its dot).
  const std::string top = "Vantlow desk test   Session: Mix 12     ";
  const std::string bottom = "  Vox  Gtr   Bs   Kk   Kick Sn  OH L Rm ";
  ASSERT_EQ(top.size(), 40u);
  ASSERT_EQ(bottom.size(), 40u);
  for (int z = 0; z < 8; ++z) paint(0, displayZone(z, (z < 4 ? top : bottom).substr(size_t(z % 4) * 10, 10)));
  paint(0, sysex(0x11, {0x04, 0x00, 0x13, 0x00, 0x12, 0x00, 0x11, 0x00}));

  // The motors went where Pro Tools put them: that is what the bridge holds.
  for (const auto& c : kStrips)
    EXPECT_TRUE(eventually([&] { return studio->motor(c.slot / 8, c.slot % 8) == positionOf(c.db); }, 10s,
                           "the motor of slot " + std::to_string(c.slot)));

  const std::string url = "https://127.0.0.1:" + std::to_string(ownPort(40));
  auto browser = Driver::start();
  ASSERT_TRUE(browser);
  ASSERT_EQ(browser->ask("open " + url + "/ " + (data / WebCertificate::kCertificateFile).string()), "ok");
  ASSERT_EQ(browser->ask("size 1400 1000"), "ok");
  ASSERT_TRUE(browser
                  ->ask("wait 10000 document.querySelectorAll('#desk-units .unit').length === 3 && "
                        "document.querySelectorAll('#desk-units .scale .mark').length > 0")
                  .starts_with("ok"))
      << eval(*browser, "document.getElementById('desk-section').innerText");

  // The clip light holds for a while after a level above 11 came: Pro Tools sends one now.
  paint(11, meter(3, false, 12));
  const std::string clipped = browser->ask(
      "wait 1500 JSON.stringify([...document.querySelectorAll('#desk-units .strip')].filter(s => "
      "s.querySelector('.clip.on')).map(s => s.dataset.index)) === '[\"11\"]'");
  EXPECT_TRUE(clipped.starts_with("ok")) << clipped;
  json seen;
  eventually(
      [&] {
        seen = observe(*browser);
        return std::all_of(std::begin(kStrips), std::end(kStrips), [&](const auto& c) { return matches(seen, c); });
      },
      5s, "every strip as painted");
  for (const auto& c : kStrips) {
    SCOPED_TRACE("slot " + std::to_string(c.slot));
    const json& s = seen["strips"][std::to_string(c.slot)];
    ASSERT_TRUE(s.is_object()) << seen.dump();
    EXPECT_EQ(s["unit"], c.slot / 8) << "drawn in another unit's group";
    EXPECT_TRUE(matches(seen, c)) << s.dump();
    // The cap where the curve in force puts the level, and the scale's mark for it beside.
    const double want = positionOf(c.db) / 1023.0;
    EXPECT_NEAR(s["cap"].get<double>(), want, 0.02) << s.dump();
    const std::string mark = c.db ? std::to_string(int(*c.db)) : "-inf";
    const json& at = seen["scales"][size_t(c.slot / 8)][mark];
    ASSERT_TRUE(at.is_number()) << seen["scales"].dump();
    EXPECT_NEAR(at.get<double>(), want, 0.02) << "the scale's " << mark << " mark";
  }
  // Every mark of the scale stands where the curve puts its level.
  for (const auto& [mark, db] : {std::pair{"12", 12.0}, {"-5", -5.0}, {"-20", -20.0}, {"-40", -40.0}})
    EXPECT_NEAR(seen["scales"][0][mark].get<double>(), taper.position(db) / 1023.0, 0.02) << mark;
  EXPECT_EQ(seen["strips"]["0"]["auto"], true);
  EXPECT_EQ(seen["strips"]["1"]["auto"], false);

  // The units' heads as the menu says them.
  const std::string heads =
      eval(*browser, "[...document.querySelectorAll('#desk-units .unit-head')].map(h => h.textContent)");
  EXPECT_NE(heads.find("1. Main"), std::string::npos) << heads;
  EXPECT_NE(heads.find("Pro Tools faders 9–16 on Vantlow 2"), std::string::npos) << heads;
  EXPECT_NE(heads.find("Pro Tools faders 17–24 on Vantlow 3"), std::string::npos) << heads;

  // The display as Pro Tools wrote it, 2 × 40; the counter's digits, dots and mode.
  EXPECT_EQ(eval(*browser, "[...document.querySelectorAll('#display .line')].map(l => l.textContent)"),
            "value " + json::array({top, bottom}).dump());
  EXPECT_EQ(eval(*browser, "[...document.querySelectorAll('#counter .digit')].map(d => d.textContent).join('')"),
            "value \"01020304\"");
  EXPECT_EQ(eval(*browser, "document.querySelectorAll('#counter .digit.dot').length"), "value 3");
  EXPECT_EQ(eval(*browser, "document.getElementById('counter-mode').textContent"), "value \"timecode\"");
  EXPECT_EQ(eval(*browser, "document.getElementById('automation').textContent"), "value \"Automation: touch\"");
  // The three units in one row, and the curve drawn.
  EXPECT_EQ(eval(*browser,
                 "new Set([...document.querySelectorAll('#desk-units .unit')].map(u => "
                 "Math.round(u.getBoundingClientRect().top))).size"),
            "value 1");
  EXPECT_EQ(eval(*browser, "document.querySelectorAll('#taper-curve .point').length"), "value 8");
  // A strip that does not change is not drawn again while another moves.
  eval(*browser,
       "(() => { window.changes = {}; for (const i of ['0', '6']) { window.changes[i] = 0; new MutationObserver((r) => "
       "{ window.changes[i] += r.length; }).observe(document.querySelector(`.strip[data-index=\"${i}\"]`), "
       "{subtree: true, attributes: true, childList: true, characterData: true}); } })()");
  paint(0, fader(0, 700));
  EXPECT_TRUE(browser->ask("wait 3000 window.changes['0'] > 0").starts_with("ok")) << "strip 1 was not drawn again";
  EXPECT_EQ(eval(*browser, "window.changes['6']"), "value 0") << "strip 7 was drawn again";
  // A hand on strip 5's fader marks its cap until it lets go.
  studio->desk->command("touch 0 4 1");
  EXPECT_TRUE(browser->ask("wait 3000 document.querySelector('.strip[data-index=\"4\"]').classList.contains('touched')")
                  .starts_with("ok"));
  EXPECT_EQ(browser->ask("shot " + (std::filesystem::path(SCREENSHOT_DIR) / "web_desk_wide.png").string()), "ok");
  studio->desk->command("touch 0 4 0");
  EXPECT_TRUE(
      browser->ask("wait 3000 !document.querySelector('.strip[data-index=\"4\"]').classList.contains('touched')")
          .starts_with("ok"));

  // A phone: one unit, nothing sideways, the names still large; the picker shows another.
  ASSERT_EQ(browser->ask("size 390 844"), "ok");
  const std::string shown =
      "[...document.querySelectorAll('#desk-units .unit')].filter(u => u.offsetParent !== null).map(u => "
      "u.dataset.unit)";
  EXPECT_TRUE(browser->ask("wait 3000 JSON.stringify(" + shown + ") === '[\"0\"]'").starts_with("ok"))
      << eval(*browser, shown);
  EXPECT_EQ(eval(*browser, "document.documentElement.scrollWidth <= window.innerWidth"), "value true")
      << eval(*browser, "[document.documentElement.scrollWidth, window.innerWidth]");
  EXPECT_EQ(eval(*browser, "(s => s.scrollWidth <= s.clientWidth)(document.getElementById('desk-section'))"),
            "value true");
  EXPECT_EQ(eval(*browser,
                 "[...document.querySelectorAll('.unit.picked .strip')].every(s => "
                 "s.getBoundingClientRect().right <= window.innerWidth)"),
            "value true");
  EXPECT_EQ(eval(*browser, "parseFloat(getComputedStyle(document.querySelector('.strip .name')).fontSize) >= 12"),
            "value true");
  EXPECT_EQ(browser->ask("shot " + (std::filesystem::path(SCREENSHOT_DIR) / "web_desk_phone.png").string()), "ok");
  eval(*browser,
       "(p => { p.value = '2'; p.dispatchEvent(new Event('change')); })(document.getElementById('unit-picker'))");
  EXPECT_TRUE(browser->ask("wait 3000 JSON.stringify(" + shown + ") === '[\"2\"]'").starts_with("ok"))
      << eval(*browser, shown);
  EXPECT_EQ(eval(*browser, "document.querySelector('.unit.picked .strip .name').textContent"), "value \"Pno \"");
  // The arrow keys on a strip step to the unit beside.
  eval(*browser,
       "document.querySelector('.unit.picked .strip').dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowLeft', "
       "bubbles: true}))");
  EXPECT_TRUE(browser->ask("wait 3000 JSON.stringify(" + shown + ") === '[\"1\"]'").starts_with("ok"))
      << eval(*browser, shown);
  EXPECT_EQ(eval(*browser, "document.getElementById('unit-picker').value"), "value \"1\"");

  service->signal(SIGTERM);
}

}  // namespace
