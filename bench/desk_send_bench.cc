// Desk::send and the flush behind it, for one online unit over an in-memory wire that counts:
//   SendAndFlush32FadersAnd20Messages  32 fader targets and 20 queued three-byte messages become
//                                      two frames (48 messages, then 4), each released by an
//                                      immediate acknowledgement.
//   MeterStreamToASlowDesk             all 64 meters of 32 strips, round after round, to a desk
//                                      that acknowledges every fourth round only: the queue's
//                                      peak size (queue_peak), what it dropped and the process's
//                                      resident memory afterwards (rss_MB, and its peak hwm_MB).
#include "bench/proc_stats.h"
#include "desk/desk.h"
#include "desk/digi_enc.h"
#include "selftest/loop_transport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>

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

void BM_MeterStreamToASlowDesk(benchmark::State& state) {
  LoopTransport transport;
  transport.hostMAC = kHost;
  Desk::Options options;
  options.isOurs = [](const Mac& m) { return m == kHost; };
  auto desk = Desk::create(transport, {}, options);
  desk->receive(announcement(false), "en0");
  desk->receive(announcement(true), "en0");
  DeskUnit& unit = *desk->units().at(0);
  if (unit.state != UnitState::online) state.SkipWithError("unit did not come online");

  DigiFrame ack = fromMain(FrameCmd::ack);
  size_t peak = 0;
  uint8_t level = 0;
  int64_t round = 0;
  for (auto _ : state) {
    level = uint8_t((level + 1) & 0x7F);
    for (uint8_t strip = 0; strip < 32; ++strip)
      for (uint8_t side : {0x00, 0x20})
        desk->send(unit, {{0xF0, 0x13, 0x00, DigiEnc::kMeterKind, uint8_t(strip | side), 0x00, level, 0xF7}});
    peak = std::max(peak, unit.queued());
    if (++round % 4 == 0) {
      ack.ackCounter = transport.lastDataCounter;
      desk->receive(ack, "en0");
    }
  }
  state.counters["queue_peak"] = double(peak);
  state.counters["dropped"] = double(unit.dropped());
  state.counters["rss_MB"] = ProcStats::statusMB(::getpid(), "VmRSS");
  state.counters["hwm_MB"] = ProcStats::statusMB(::getpid(), "VmHWM");
}
BENCHMARK(BM_MeterStreamToASlowDesk)->Iterations(100000);

}  // namespace
