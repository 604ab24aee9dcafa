#pragma once
// The studio the whole-program tests start from: a pretend desk of three units (a Main unit and
// two Fader Packs, tools/fake-desk) on the far end of a veth pair, and the settings that point
// the program at it with no scripting link and network MIDI on ports of the test's own.
#include "core/config.h"
#include "tests/support/child_process.h"
#include "tests/support/veth.h"

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

struct PretendStudio {
  std::unique_ptr<VethPair> pair;
  std::unique_ptr<ChildProcess> desk;

  // Nothing when the pair or the desk cannot be made (the test's own skip checks come first).
  static std::unique_ptr<PretendStudio> start() {
    auto studio = std::make_unique<PretendStudio>();
    studio->pair = VethPair::create();
    if (!studio->pair) return nullptr;
    studio->desk = ChildProcess::start(
        FAKE_DESK, studio->pair->ns,
        {"--iface", studio->pair->peer, "--announce-ms", "300", "--unit", "00:a0:7e:00:00:01,MAINUNIT", "--unit",
         "00:a0:7e:00:00:02,FADERPAK", "--unit", "00:a0:7e:00:00:03,FADERPAK"});
    if (!studio->desk) return nullptr;
    return studio;
  }

  // The newest position of `strip`'s motor on unit `unit` (0 is the Main unit), as the desk
  // reports it; nothing when it does not answer within 10 s.
  std::optional<int> motor(int unit, int strip) {
    desk->command("faders " + std::to_string(unit));
    auto line = desk->waitFor([](const std::string& l) { return l.starts_with("faders "); }, std::chrono::seconds(10));
    if (!line) return std::nullopt;
    std::istringstream in(*line);
    std::string word;
    in >> word >> word;  // "faders", "unit=..."
    int value = 0;
    for (int i = 0; i <= strip; ++i)
      if (!(in >> value)) return std::nullopt;
    return value;
  }

  Config config(int firstPort) const {
    Config config;
    config.deviceKey = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    config.interface = pair->host;
    config.ptslEnabled = false;
    config.networkMidi.firstPort = firstPort;
    return config;
  }
};
