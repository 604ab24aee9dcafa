// The page open in a browser (headless Chromium through the page's test driver) while the
// desk's faders move.
#include "bench/bench_result.h"
#include "bench/e2e/modes.h"
#include "bench/proc_stats.h"
#include "core/config.h"
#include "tests/e2e/status_document.h"

#include <thread>

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::result;

// The page open in a browser (headless Chromium through the test's page driver) while the
// desk's 24 faders move: desk → RTP for `seconds` without the browser, then for `seconds` with
// it showing the desk view; the web thread's and the program's CPU beside. Last, for `seconds`
// more, the page signed in on the button map and learning (it asks for the last desk button
// five times a second).
int webView(int seconds) {
  withoutJack();
  const int port = 46300;
  ProgramRig rig;
  if (!startRig(rig, service(3, port))) return 1;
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
