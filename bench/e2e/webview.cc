// The page open in a browser (headless Chromium through the page's test driver) while the
// desk's faders move.
#include "bench/bench_result.h"
#include "bench/e2e/modes.h"
#include "bench/proc_stats.h"
#include "core/config.h"
#include "core/hex.h"
#include "tests/e2e/status_document.h"
#include "tests/support/child_process.h"
#include "tests/support/program_rig.h"

#include <thread>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::result;

// The page open in a browser (headless Chromium through the test's page driver) while the
// desk's 24 faders move (of four units' 32): desk → RTP for `seconds` without the browser, then
// for `seconds` with it showing the desk view; the web thread's and the program's CPU beside.
// Then, for `seconds`, Pro Tools moves all 32 faders and the page counts what the box pushes to
// it. Last, for `seconds` more, desk → RTP with the page signed in on the button map and
// learning (it asks for the last desk button five times a second).
int webView(int seconds) {
  withoutJack();
  const int port = 46300;
  // Four units, so that all 32 faders Pro Tools moves are on the page; the desk moves 24.
  ProgramRig rig;
  if (!startRig(rig, service(4, port))) return 1;
  auto mac = benchMac(port);
  if (!mac) return 1;
  const auto phase = std::chrono::seconds(seconds);
  deskToRtp(rig, *mac, 1000000, phase, "web_off_desk_to_rtp", 2);

  auto driver = ChildProcess::start("/usr/bin/node", std::vector<std::string>{PAGE_DRIVER}, ChildProcess::Options{});
  if (!driver) return 1;
  const auto ask = [&](const std::string& line) {
    driver->command(line);
    return driver->waitFor([](const std::string&) { return true; }, 60s).value_or("no answer");
  };
  const std::string url = "https://127.0.0.1:" + std::to_string(Config{}.web.port) + "/";
  if (auto opened = ask("open " + url + " " + (rig.dataFolder() / "web-certificate.pem").string()); opened != "ok") {
    note("the page did not open: " + opened);
    return 1;
  }
  if (auto live = ask("wait 10000 document.getElementById('live').textContent === 'Live'"); !live.starts_with("ok")) {
    note("the page did not go live: " + live);
    return 1;
  }
  const auto threadsBefore = ProcStats::threadCpu(rig.pid);
  const double cpuStart = ProcStats::cpuSeconds(rig.pid);
  const auto start = Clock::now();
  deskToRtp(rig, *mac, 1000000, phase, "web_on_desk_to_rtp", 2);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto threadsAfter = ProcStats::threadCpu(rig.pid);
  result("web_on_seconds", wall);
  result("web_thread_cpu_pct", 100.0 * ProcStats::ranBetween(threadsBefore, threadsAfter, "web/") / wall);
  result("web_on_process_cpu_pct", 100.0 * (ProcStats::cpuSeconds(rig.pid) - cpuStart) / wall);
  // The bytes the desk pushes to the page while Pro Tools moves all 32 faders, every 20 ms each
  // (more often than the page is told, so every push carries every strip), on Vantlow 1 to 4.
  for (int k = 1; k < 4; ++k) {
    const std::string id = "pt" + std::to_string(k + 1);
    if (!mac->createSession(id, "Bench Mac " + std::to_string(k + 1), 0) ||
        !mac->invite(id, "127.0.0.1", port + 2 * k) || !mac->waitConnected(id, 30s) || !mac->waitSynced(id, 30s)) {
      note("the participant's session " + id + " did not connect: " + mac->error());
      return 1;
    }
  }
  // The desk's moves left its faders touched, and Pro Tools never moves a touched fader: the
  // hands let go first.
  for (int u = 0; u < 4; ++u)
    for (int strip = 0; strip < 8; ++strip)
      rig.command("touch " + std::to_string(u) + " " + std::to_string(strip) + " 0");
  std::this_thread::sleep_for(1s);
  if (auto counting = ask("eval (() => { window.benchBytes = 0; window.benchPushes = 0; live.addEventListener("
                          "'message', (m) => { window.benchBytes += new Blob([m.data]).size; window.benchPushes += 1; "
                          "}); return true; })()");
      counting != "value true") {
    note("the page's pushes cannot be counted: " + counting);
    return 1;
  }
  const auto loadStart = Clock::now();
  for (int round = 0; Clock::now() - loadStart < phase; ++round) {
    for (int k = 0; k < 4; ++k) {
      std::vector<uint8_t> moves;
      for (int ch = 0; ch < 8; ++ch) {
        const int value = (round * 13 + ch * 97 + k * 31) % 1024;
        moves.insert(moves.end(),
                     {0xB0, uint8_t(ch), uint8_t(value >> 3), 0xB0, uint8_t(0x20 + ch), uint8_t((value & 7) << 4)});
      }
      mac->send(k ? "pt" + std::to_string(k + 1) : "pt", hex(moves));
    }
    std::this_thread::sleep_until(loadStart + (round + 1) * 20ms);
  }
  const double loadWall = std::chrono::duration<double>(Clock::now() - loadStart).count();
  const auto counted = [&](const std::string& name) {
    const std::string answer = ask("eval window." + name);
    return answer.starts_with("value ") ? std::stod(answer.substr(6)) : 0.0;
  };
  result("web_push_bytes_per_s", counted("benchBytes") / loadWall);
  result("web_pushes_per_s", counted("benchPushes") / loadWall);
  // The page still follows: the last move of unit 0 shows.
  result(
      "web_page_follows",
      ask("wait 2000 [...document.querySelectorAll('.strip')].some(s => s.dataset.fader !== '0')").starts_with("ok"));

  // The first password with the setup code of the status socket, then learning on.
  const auto status = statusFrom(rig.dataFolder().parent_path() / "run" / "status.sock");
  const std::string code = status.is_object() && status.contains("web") ? status["web"].value("setup_code", "") : "";
  const std::string set =
      ask("eval fetch('/api/password', {method: 'POST', headers: {'Content-Type': "
          "'application/json'}, body: JSON.stringify({proof: '" +
          code + "', password: 'bench password 1'})}).then(r => r.status)");
  ask("eval refresh()");
  if (set != "value 200" || !ask("wait 10000 document.getElementById('b-0-28') !== null").starts_with("ok")) {
    note("the page did not sign in to its button map: " + set);
    return 1;
  }
  ask("eval document.getElementById('buttons-section').scrollIntoView()");
  ask("eval document.getElementById('learn').click()");
  if (!ask("wait 5000 studio.lastPress !== null").starts_with("ok")) {
    note("the page did not start learning");
    return 1;
  }
  deskToRtp(rig, *mac, 1000000, phase, "web_learn_desk_to_rtp", 2);
  return 0;
}

}  // namespace e2e
