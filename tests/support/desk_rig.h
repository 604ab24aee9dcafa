#pragma once
// The in-process benches' rig: the real Desk and Bridge on a private queue ("desk-bench"),
// between a PretendDesk whose unit is online and the given HUI ports. The ports' MIDI system
// must outlive the rig.

#include "tests/support/pretend_desk.h"
#include "bridge/bridge.h"
#include "core/log.h"
#include "hui/hui_in.h"
#include "hui/hui_port.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace bench {

struct DeskRig {
  explicit DeskRig(std::unique_ptr<HUIBank> ports) : bank(std::move(ports)) {
    Log::echo = false;
    Desk::Options options;
    options.queue = &queue;
    options.isOurs = [](const Mac& m) { return m == kHost; };
    desk = Desk::create(pretend.wire, Config{}, std::move(options));
    pretend.attach(queue, desk);
    bridge = Bridge::create(*desk, *bank, Config{});
    if (!pretend.bringOnline()) {
      std::fprintf(stderr, "the pretend unit did not come online\n");
      std::exit(1);
    }
  }
  ~DeskRig() {
    queue.sync([&] { bridge.reset(); });
  }

  SerialQueue queue{"desk-bench"};
  PretendDesk pretend;
  std::unique_ptr<HUIBank> bank;
  std::shared_ptr<Desk> desk;
  std::shared_ptr<Bridge> bridge;
};

}  // namespace bench
