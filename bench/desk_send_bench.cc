// Desk::send and the flush behind it, for one online unit over a transport that only counts:
// 32 fader targets and 20 queued three-byte messages become two frames (48 messages, then 4),
// each released by an immediate acknowledgement.
#include "desk/desk.h"
#include "desk/digi_enc.h"

#include <benchmark/benchmark.h>

namespace {

constexpr Mac kHost{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr Mac kMain{0x00, 0xA0, 0x7E, 0x00, 0x00, 0x01};

class CountingTransport : public FrameTransport {
 public:
  void send(std::span<const uint8_t> bytes, const std::string&) override {
    ++frames;
    lastCounter = uint32_t{bytes[18]} << 24 | uint32_t{bytes[19]} << 16 | uint32_t{bytes[20]} << 8 | bytes[21];
  }
  std::optional<Mac> mac(const std::string&) override { return kHost; }
  std::expected<void, BPFError> start() override { return {}; }
  uint64_t frames = 0;
  uint32_t lastCounter = 0;
};

DigiFrame fromMain(uint8_t cmd, bool inSession = false) {
  DigiFrame f;
  f.src = kMain;
  f.dst = kHost;
  f.cmd = cmd;
  if (cmd == FrameCmd::announce || cmd == FrameCmd::announceInSession) {
    f.body.assign(40, 0);
    if (inSession) std::copy(kHost.begin(), kHost.end(), f.body.begin());
    const std::string name = "MAINUNIT";
    std::copy(name.begin(), name.end(), f.body.begin() + 24);
  }
  return f;
}

void BM_SendAndFlush32FadersAnd20Messages(benchmark::State& state) {
  CountingTransport transport;
  Desk::Options options;
  options.isOurs = [](const Mac& m) { return m == kHost; };
  auto desk = Desk::create(transport, {}, options);
  desk->receive(fromMain(FrameCmd::announce), "en0");
  desk->receive(fromMain(FrameCmd::announceInSession, true), "en0");
  DeskUnit& unit = *desk->units().at(0);
  if (unit.state != UnitState::online) state.SkipWithError("unit did not come online");

  std::vector<std::vector<uint8_t>> batch;
  for (int s = 0; s < 32; ++s) batch.push_back(DigiEnc::fader(s, 100 + s));
  for (uint8_t i = 0; i < 20; ++i) batch.push_back({0x90, i, 0x40});
  DigiFrame ack = fromMain(FrameCmd::ack);
  for (auto _ : state) {
    desk->send(unit, batch);
    ack.ackCounter = transport.lastCounter;
    desk->receive(ack, "en0");  // releases the second frame
    ack.ackCounter = transport.lastCounter;
    desk->receive(ack, "en0");
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(transport.frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SendAndFlush32FadersAnd20Messages);

}  // namespace
