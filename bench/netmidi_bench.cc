// Latency through the real Desk, Bridge and network MIDI session, in process, with a pretend
// desk in memory and a participant of our own on a loopback UDP socket (it speaks the session
// protocol with the same codecs, as a Mac would):
//   DeskToRtp: a desk data frame (a fader move) handed to the desk queue -> the RTP MIDI
//              datagram carrying the HUI fader bytes received by the participant.
//   RtpToDesk: an RTP MIDI datagram with HUI fader bytes sent by the participant -> the data
//              frame written to the transport (nothing in flight: the pretend desk acknowledges
//              every frame at once).
//   DeskToRtpJournalOff: DeskToRtp with the recovery journal off (networkMidi.journal), beside
//              it: what the journal costs a fader move.
// Both include one pass through the loopback interface. Each reports p50 and p99 in µs.
//   JournalWrite/0, /1: one HUI fader move encoded as a datagram without, and with, its journal
//              (the session's history holding the 32 faders' halves, the touches and the ping's
//              note), pure CPU, no socket; "journal_bytes" is the journal's size.
//   JournalRepair: one datagram read after a gap, its journal (32 faders' halves, a zone/port
//              pair) compared and the differences replayed, pure CPU.

#include "tests/support/desk_rig.h"
#include "tests/support/participant.h"
#include "netmidi/journal_receiver.h"
#include "netmidi/journal_sender.h"
#include "netmidi/net_midi.h"
#include "netmidi/net_session.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

using bench::frameFrom;
using bench::Participant;

// The HUI ports on the network MIDI session alone.
std::unique_ptr<HUIBank> netPorts(int port, bool journal) {
  Log::echo = false;
  NetMidi::Options options;
  options.settings.firstPort = port;
  options.settings.journal = journal;
  options.allowed = AllowedAddresses(ownSubnets());
  auto net = NetMidi::start(std::move(options));
  if (!net) {
    std::fprintf(stderr, "%s\n", net.error().description().c_str());
    std::exit(1);
  }
  std::vector<std::unique_ptr<MidiClient>> clients;
  clients.push_back(std::move(*net));
  return std::make_unique<HUIBank>(std::move(HUIBank::create(std::move(clients), 4).value()));
}

struct Setup {
  explicit Setup(bool journal = true) : rig{netPorts(port, journal)} {
    participant = std::make_unique<Participant>(port);
    if (!participant->join()) {
      std::fprintf(stderr, "the participant could not join Vantlow 1\n");
      std::exit(1);
    }
  }
  const int port = 30000 + int(::getpid() % 1000) * 8;
  bench::DeskRig rig;
  SerialQueue& queue = rig.queue;
  std::shared_ptr<Desk>& desk = rig.desk;
  LoopTransport& wire = rig.pretend.wire;
  std::unique_ptr<Participant> participant;
};

void report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void deskToRtp(benchmark::State& state, bool journal) {
  Setup s(journal);
  uint32_t counter = 0;
  std::vector<double> us;
  for (auto _ : state) {
    ++counter;
    auto frame = frameFrom(FrameCmd::data, {0xB0, 0x05, 0x55, 0x25, uint8_t((counter % 8) << 4)}, counter);
    auto start = Clock::now();
    s.queue.post([&s, frame] { s.desk->receive(frame, "en0"); });
    benchmark::DoNotOptimize(s.participant->receiveMidi());
    auto end = Clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    state.PauseTiming();
    s.queue.sync([] {});
    state.ResumeTiming();
  }
  report(state, us);
}
void DeskToRtp(benchmark::State& state) { deskToRtp(state, true); }
void DeskToRtpJournalOff(benchmark::State& state) { deskToRtp(state, false); }
BENCHMARK(DeskToRtp)->UseManualTime()->Iterations(20000);
BENCHMARK(DeskToRtpJournalOff)->UseManualTime()->Iterations(20000);

void RtpToDesk(benchmark::State& state) {
  Setup s;
  int value = 0;
  std::vector<double> us;
  s.queue.sync([] {});
  uint64_t seen = s.wire.dataFrameCount();
  for (auto _ : state) {
    value = (value + 1) % 1024;
    const uint8_t bytes[] = {0xB0, 0x02, uint8_t(value >> 3), 0xB0, 0x22, uint8_t((value & 7) << 4)};
    auto start = Clock::now();
    s.participant->sendMidi(bytes);
    seen = s.wire.waitDataPast(seen);
    auto end = Clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    state.PauseTiming();
    s.queue.sync([] {});
    seen = s.wire.dataFrameCount();
    state.ResumeTiming();
  }
  report(state, us);
}
BENCHMARK(RtpToDesk)->UseManualTime()->Iterations(20000);

}  // namespace

namespace {

// The HUI a session's history holds in steady state: every fader's halves, a touch and its
// release, the ping's answer.
std::vector<uint8_t> steadyHistory() {
  std::vector<uint8_t> g;
  for (uint8_t c = 0; c < 8; ++c) g.insert(g.end(), {0xB0, c, 0x40, 0xB0, uint8_t(0x20 + c), 0x10});
  g.insert(g.end(), {0xB0, 0x0F, 0x02, 0xB0, 0x2F, 0x40, 0xB0, 0x0F, 0x02, 0xB0, 0x2F, 0x00, 0x90, 0x00, 0x7F});
  return g;
}

void JournalWrite(benchmark::State& state) {
  const bool journal = state.range(0) != 0;
  RtpMidiEncoder encoder;
  JournalSender sender;
  sender.reset(0);
  uint16_t seq = 0;
  encoder.encode(seq, 0, 1, steadyHistory(), kMaxListBytes, &sender);
  uint8_t move[] = {0xB0, 0x03, 0x40, 0xB0, 0x23, 0x10};
  size_t bytes = 0;
  uint64_t journals = sender.journals(), journalBytes = sender.journalBytes();
  for (auto _ : state) {
    // No RS here: the history would grow past its 32,767 packets and drop the steady part.
    if ((seq & 0x3FF) == 0) {
      state.PauseTiming();
      encoder.encode(seq, 0, 1, steadyHistory(), kMaxListBytes, &sender);
      journals = sender.journals();
      journalBytes = sender.journalBytes();
      state.ResumeTiming();
    }
    move[2] = uint8_t((move[2] + 1) & 0x7F);
    auto d = encoder.encode(seq, 0, 1, move, kMaxListBytes, journal ? &sender : nullptr);
    benchmark::DoNotOptimize(d.data());
    bytes = d.front().size();
  }
  state.counters["datagram_bytes"] = double(bytes);
  const uint64_t n = sender.journals() - journals;
  state.counters["journal_bytes"] = journal && n ? double(sender.journalBytes() - journalBytes) / double(n) : 0;
}
BENCHMARK(JournalWrite)->Arg(0)->Arg(1);

void JournalRepair(benchmark::State& state) {
  // A journal as a journaling Pro Tools would send it: 32 faders' halves and an LED pair.
  std::vector<uint8_t> journal;
  {
    RtpMidiEncoder encoder;
    JournalSender sender;
    sender.reset(0);
    uint16_t seq = 0;
    auto g = steadyHistory();
    g.insert(g.end(), {0xB0, 0x0C, 0x03, 0xB0, 0x2C, 0x42});
    encoder.encode(seq, 0, 1, g, kMaxListBytes, &sender);
    sender.writeJournal(seq, journal);
  }
  RecoveryJournal::Journal read;
  JournalReceiver receiver;
  size_t replayed = 0;
  for (auto _ : state) {
    receiver.reset();  // nothing seen: every log differs and is replayed
    RecoveryJournal::decode(journal, read);
    replayed = receiver.repair(read, [](std::span<const uint8_t> m) { benchmark::DoNotOptimize(m.data()); }).replayed;
  }
  state.counters["journal_bytes"] = double(journal.size());
  state.counters["replayed"] = double(replayed);
}
BENCHMARK(JournalRepair);

}  // namespace
