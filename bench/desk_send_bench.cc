// Desk::send and the flush behind it, for one online unit over an in-memory wire that counts:
// 32 fader targets and 20 queued three-byte messages become two frames (48 messages, then 4),
// each released by an immediate acknowledgement.
#include "desk/desk.h"
#include "desk/digi_enc.h"
#include "selftest/loop_transport.h"

#include <benchmark/benchmark.h>

namespace {

constexpr Mac kHost{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr Mac kMain{0x00, 0xA0, 0x7E, 0x00, 0x00, 0x01};

DigiFrame fromMain(uint8_t cmd) {
  DigiFrame f;
  f.src = kMain;
  f.dst = kHost;
  f.cmd = cmd;
  return f;
}

DigiFrame announcement(bool inSession) {
  return Announce{inSession ? kHost : Mac{}, "", "MAINUNIT", inSession}.encode(kMain);
}

void BM_SendAndFlush32FadersAnd20Messages(benchmark::State& state) {
  LoopTransport transport;  // counts, records nothing
  transport.hostMAC = kHost;
  Desk::Options options;
  options.isOurs = [](const Mac& m) { return m == kHost; };
  auto desk = Desk::create(transport, {}, options);
  desk->receive(announcement(false), "en0");
  desk->receive(announcement(true), "en0");
  DeskUnit& unit = *desk->units().at(0);
  if (unit.state != UnitState::online) state.SkipWithError("unit did not come online");

  std::vector<std::vector<uint8_t>> batch;
  for (int s = 0; s < 32; ++s) batch.push_back(DigiEnc::fader(s, 100 + s));
  for (uint8_t i = 0; i < 20; ++i) batch.push_back({0x90, i, 0x40});
  DigiFrame ack = fromMain(FrameCmd::ack);
  for (auto _ : state) {
    desk->send(unit, batch);
    ack.ackCounter = transport.lastDataCounter;
    desk->receive(ack, "en0");  // releases the second frame
    ack.ackCounter = transport.lastDataCounter;
    desk->receive(ack, "en0");
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(transport.frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SendAndFlush32FadersAnd20Messages);

}  // namespace
