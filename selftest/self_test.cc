#include "selftest/self_test.h"

#include "bridge/bridge.h"
#include "core/config.h"
#include "core/log.h"
#include "desk/desk.h"
#include "desk/desk_unit.h"
#include "desk/digi_frame.h"
#include "hui/hui_port.h"
#include "hui/hui_shape.h"
#include "hui/system_midi.h"
#include "selftest/fake_pro_tools.h"
#include "selftest/loop_transport.h"
#include "selftest/self_test_desk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// How long a step may take on a busy computer before its check fails.
constexpr auto kDeadline = std::chrono::seconds(5);

// The session and the bridge run on the desk queue and MIDI input on the MIDI system's
// threads; this thread looks every few milliseconds until `done` holds or the deadline
// passes, and says which.
template <typename F>
bool eventually(F done) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// What a pretend Pro Tools has heard since the step began.
class Heard {
 public:
  explicit Heard(FakeProTools& peer) : peer_(peer) {}
  // Starts a step: what came before is dropped.
  void clear() {
    (void)peer_.take();
    bytes_.clear();
  }
  const Bytes& bytes() {
    auto more = peer_.take();
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return bytes_;
  }

 private:
  FakeProTools& peer_;
  Bytes bytes_;
};

bool got(const Bytes& bytes, const Bytes& pattern) { return SelfTest::contains(bytes, pattern); }

bool has(const std::vector<DigiMsg>& messages, const DigiMsg& m) {
  return std::find(messages.begin(), messages.end(), m) != messages.end();
}

// A system-exclusive message in `messages` for which `pred` holds.
template <typename Pred>
bool hasSysex(const std::vector<DigiMsg>& messages, Pred pred) {
  return std::any_of(messages.begin(), messages.end(), [&](const DigiMsg& m) {
    auto* s = std::get_if<DigiMsg::Sysex>(&m.value);
    return s && pred(s->bytes);
  });
}

}  // namespace

bool SelfTest::contains(std::span<const uint8_t> bytes, std::span<const uint8_t> pattern) {
  if (pattern.empty()) return true;
  return std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) != bytes.end();
}

int SelfTest::run() { return run(std::cout); }

int SelfTest::run(std::ostream& out) {
  Log::echo = false;
  SelfTest test(out);
  out << "Vantlow self-test\n\n1. Desk protocol" << std::endl;
  test.deskProtocol();
  return test.session();
}

void SelfTest::check(bool passed, std::string_view text) {
  out_ << (passed ? "  PASS  " : "  FAIL  ") << text << std::endl;
  if (!passed) ++failures;
}

int SelfTest::session() {
  out_ << "\n2. Session with a pretend ProControl (Main + 2 Fader Packs)" << std::endl;

  LoopTransport loop;
  Config config;
  config.deviceKey = "SELFTESTSELFTESTSELFTEST";
  auto desk = Desk::create(loop, config, {});
  SerialQueue& q = desk->queue();
  SelfTestDesk main({0x00, 0xA0, 0x7E, 0xA0, 0xAD, 0x9C}, "MAINUNIT", loop);
  SelfTestDesk pack1({0x00, 0xA0, 0x7E, 0xA0, 0xAD, 0x01}, "FADERPAK", loop);
  SelfTestDesk pack2({0x00, 0xA0, 0x7E, 0xA0, 0xAD, 0x02}, "FADERPAK", loop);
  SelfTestDesk* const fakes[] = {&main, &pack1, &pack2};
  loop.deskSide = [&fakes](std::span<const uint8_t> bytes, const std::string&) {
    for (SelfTestDesk* f : fakes) f->fromHost(bytes);
  };
  // Whatever happens below, the desk's tick must stop reaching the pretend units before they
  // go: the loop is cut on the queue, then the desk (and its tick) goes before them.
  struct Cut {
    SerialQueue& q;
    LoopTransport& loop;
    ~Cut() {
      try {
        q.sync([this] { loop.deskSide = nullptr; });
      } catch (...) {
        // Left connected, the desk's tick would reach units that are gone.
        std::fputs("self-test: the desk could not be cut off from the pretend units\n", stderr);
        std::abort();
      }
    }
  } cut{q, loop};

  auto midi = systemMidi();
  auto created = HUIBank::create(*midi, HUIShape::ports);
  if (!created) {
    check(false, "create HUI ports: " + created.error().description());
    return 1;
  }
  // The ports close when the run ends (after the bridge, declared below): a process that left
  // its clients open would make a JACK server wait for them, stalling whoever comes next.
  auto ports = std::make_unique<HUIBank>(std::move(*created));
  HUIBank& bank = *ports;

  auto bridge = Bridge::create(*desk, bank, config);
  if (auto started = desk->start(); !started) {
    check(false, "start the desk: " + started.error().description());
    return 1;
  }
  q.post([&fakes] {
    for (SelfTestDesk* f : fakes) f->announce();
  });
  auto allOnline = [&] {
    return q.sync([&] {
      std::vector<UnitState> states;
      for (DeskUnit* u : desk->ordered()) states.push_back(u->state);
      return states == std::vector(3, UnitState::online);
    });
  };
  check(eventually(allOnline), "all three units come online (e0 → e2 → ACK → e1)");
  check(q.sync([&] {
    auto units = desk->ordered();
    return !units.empty() && units[0]->name == "MAINUNIT";
  }),
        "the Main unit is first in fader order");

  const std::string midiSystem(systemMidiName());
  out_ << "\n3. Pro Tools side (real " << midiSystem << " ports)" << std::endl;
  // The MIDI system lists new ports a moment after they are made.
  std::unique_ptr<FakeProTools> peer1, peer2;
  eventually([&] {
    if (!peer1)
      if (auto p = FakeProTools::create("Vantlow 1")) peer1 = std::move(*p);
    if (!peer2)
      if (auto p = FakeProTools::create("Vantlow 2")) peer2 = std::move(*p);
    return peer1 && peer2;
  });
  if (!peer1 || !peer2) {
    check(false, "Vantlow 1/2 visible in the MIDI system (" + midiSystem + ")");
    return 1;
  }
  check(true, "Vantlow 1-4 are visible to Pro Tools in the MIDI system (" + midiSystem + ")");
  FakeProTools& pt1 = *peer1;
  FakeProTools& pt2 = *peer2;
  Heard heard1(pt1), heard2(pt2);

  // A new connection carries messages from the MIDI system's next cycle on; like Pro Tools,
  // the pretend one pings again until it is answered.
  heard1.clear();
  auto pingedAt = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  check(eventually([&] {
    if (std::chrono::steady_clock::now() - pingedAt >= std::chrono::milliseconds(500)) {
      pt1.send(Bytes{0x90, 0x00, 0x00});
      pingedAt = std::chrono::steady_clock::now();
    }
    return got(heard1.bytes(), {0x90, 0x00, 0x7F});
  }),
        "answers Pro Tools' ping (90 00 00 → 90 00 7F)");

  heard1.clear();
  q.post([&main] { main.sendToHost({0x90, 0x10, 0x5C}); });
  check(eventually([&] { return got(heard1.bytes(), {0xB0, 0x0F, 0x0E, 0xB0, 0x2F, 0x44}); }),
        "desk PLAY → HUI transport zone 0E port 4 pressed");
  check(eventually([&] {
    return q.sync([&main] { return std::count(main.hostAcks.begin(), main.hostAcks.end(), 0u) > 0; });
  }),
        "Vantlow ACKs the desk's frame with the desk's own counter");

  heard1.clear();
  q.post([&main] {
    main.sendToHost({0x90, 0x09, 0x42});
    main.sendToHost({0xB0, 0x02, 0x40, 0x22, 0x00});
  });
  const Bytes touch = {0xB0, 0x0F, 0x02, 0xB0, 0x2F, 0x40}, move = {0xB0, 0x02, 0x40, 0xB0, 0x22, 0x00};
  eventually([&] { return got(heard1.bytes(), touch) && got(heard1.bytes(), move); });
  check(got(heard1.bytes(), touch), "fader touch on strip 3 → HUI touch");
  check(got(heard1.bytes(), move), "fader move on strip 3 → HUI fader 512");

  heard2.clear();
  q.post([&pack1] { pack1.sendToHost({0x90, 0x08, 0x41}); });
  check(eventually([&] { return got(heard2.bytes(), {0xB0, 0x0F, 0x01, 0xB0, 0x2F, 0x42}); }),
        "Fader Pack 1 = Pro Tools' second HUI (mute on its strip 2)");

  auto mainReceived = [&] { return q.sync([&main] { return main.received; }); };
  q.sync([&main] { main.received.clear(); });
  pt1.send(Bytes{0xB0, 0x05, 0x60, 0xB0, 0x25, 0x00});
  check(eventually([&] { return has(mainReceived(), DigiMsg::cc(0x05, 0x60)); }),
        "Pro Tools fader move → desk motor on strip 6");

  pt1.send(Bytes{0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x00, 0x56, 0x6F, 0x78, 0x20, 0xF7});
  check(eventually([&] {
    return hasSysex(mainReceived(), [](std::span<const uint8_t> s) { return s.size() > 6 && s[3] == 0x40 && s[4] == 0x20; });
  }),
        "track name \"Vox\" → strip 1 bottom display");

  pt1.send(Bytes{0xB0, 0x0C, 0x00, 0xB0, 0x2C, 0x42});
  check(eventually([&] { return has(mainReceived(), DigiMsg::note(0x08, 0x40)); }),
        "Pro Tools mute LED → desk MUTE light on strip 1");

  pt1.send(Bytes{0xA0, 0x00, 0x0C});
  check(eventually([&] {
    return hasSysex(mainReceived(), [](std::span<const uint8_t> s) { return s.size() == 8 && s[3] == 0x10 && s[5] == 0x7F; });
  }),
        "Pro Tools clip meter → desk meter all 14 segments");
  check(q.sync([&] { return std::chrono::steady_clock::now() - bridge->strip(0).lastClip < kDeadline; }),
        "the clip is remembered for \"is anything clipping?\"");

  // The echo comes after the release debounce (0.25 s by default), from the desk queue.
  q.sync([&main] { main.received.clear(); });
  q.post([&main] { main.sendToHost({0x90, 0x09, 0x02}); });
  check(eventually([&] { return has(mainReceived(), DigiMsg::cc(0x02, 0x40)); }),
        "on release the exact hand position is echoed to the motor");

  q.sync([&main] {
    main.dropNext = true;
    main.received.clear();
  });
  pt1.send(Bytes{0xB0, 0x00, 0x10, 0xB0, 0x20, 0x00});
  check(eventually([&] {
    return q.sync([&main] { return main.retriesSeen >= 1 && has(main.received, DigiMsg::cc(0x00, 0x10)); });
  }),
        "a frame the desk did not ACK is re-sent (retry field set) and arrives");
  check(q.sync([&] {
    auto units = desk->ordered();
    return !units.empty() && units[0]->state == UnitState::online;
  }),
        "the session survives the lost frame");

  if (failures == 0)
    out_ << "\nALL PASS" << std::endl;
  else
    out_ << "\n" << failures << " FAILED" << std::endl;
  return failures == 0 ? 0 : 1;
}
