// Allocations per message on the paths every fader move takes, counted per thread by the
// replaced operator new (alloc_count.h), in steady state (after a warm-up that lets maps and
// buffers reach their size):
//   decode_and_parse   a full 314-byte desk frame: decoded and its body read, per frame
//   desk_to_hui        a desk frame carrying one fader move, taken by the desk queue → HUI
//                      bytes handed to the MIDI system (desk, bridge, HUI port), per move
//   handoff            the same frame handed over by the packet reader to the desk queue
//   hui_to_desk        HUI fader bytes arriving at a port → the data frame written to the
//                      wire and its acknowledgement taken (HUI port, bridge, desk outbox), per move
//   net_in             an RTP MIDI datagram with HUI fader bytes from a participant on loopback →
//                      the messages handed to the port's receiver (network MIDI session), per datagram
//   net_in_journal     the same with a recovery journal on every datagram and every fifth one lost
//                      on the way: the gap seen, the journal read and what it holds replayed, per
//                      datagram sent
//   net_out            HUI fader bytes sent to a network MIDI port → the datagram read by the
//                      participant, per send
//   desk_to_jack       desk_to_hui with the HUI ports on JACK (a private JACK server), per move;
//                      "stalled": the same while the server is stopped (SIGSTOP) and every group
//                      waits in the sources' backlogs
// Real Desk, Bridge and HUIPort; the MIDI system and the wire are in memory and allocate
// nothing themselves. The network MIDI cases run the real NetMidi (its own thread and sockets)
// with no desk, and count every thread of the process: the participant reuses its buffers.
// Prints the allocations per message of each case as a line of JSON (bench/bench_result.h).

#include "bench/bench_result.h"
#include "bench/alloc_count.h"
#include "tests/support/counting_midi.h"
#include "tests/support/desk_rig.h"
#include "tests/support/participant.h"
#include "hui/jack_midi_backend.h"
#include "netmidi/net_midi.h"
#include "tests/support/private_jack.h"

#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using bench::kHost;
using bench::kUnit;

// The rig with a MIDI system that only counts (or, given one, the HUI ports on that client),
// and a unit that, once online, hears nothing: every acknowledgement is made here, by hand, so
// the desk thread's allocations are the path's.
struct Rig {
  explicit Rig(std::unique_ptr<MidiClient> client = nullptr)
      : rig{std::make_unique<HUIBank>(
            std::move((client ? HUIBank::create(one(std::move(client)), 4) : HUIBank::create(midi, 4)).value()))} {
    pretend.deafen();
  }
  static std::vector<std::unique_ptr<MidiClient>> one(std::unique_ptr<MidiClient> client) {
    std::vector<std::unique_ptr<MidiClient>> clients;
    clients.push_back(std::move(client));
    return clients;
  }
  // Allocations made so far on the desk queue's thread.
  uint64_t deskAllocations() { return queue.sync([] { return bench::threadAllocations(); }); }

  // Acknowledges the newest data frame, as the unit would.
  void acknowledge() {
    auto ack = bench::frameFrom(FrameCmd::ack, {}, 0);
    {
      std::lock_guard lock(wire.mutex);
      ack.ackCounter = wire.lastDataCounter;
    }
    const auto bytes = ack.encode();
    queue.sync([&] { desk->receive(*DigiFrameView::decode(bytes), "en0"); });
  }
  // Acknowledges until the desk sends nothing more (the repaint on coming online).
  void settle() {
    for (;;) {
      const uint64_t frames = wire.dataFrameCount();
      acknowledge();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (wire.dataFrameCount() == frames) return;
    }
  }
  // Waits for a data frame after the first `seen`; false after a second without one.
  bool waitFrame(uint64_t seen) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (wire.dataFrameCount() == seen)
      if (std::chrono::steady_clock::now() > until) return false;
    return true;
  }

  bench::CountingMidi midi;
  bench::DeskRig rig;
  SerialQueue& queue = rig.queue;
  std::shared_ptr<Desk>& desk = rig.desk;
  bench::PretendDesk& pretend = rig.pretend;
  LoopTransport& wire = rig.pretend.wire;
};

// A frame of 314 body bytes the way a unit fills it: fader moves and LED notes.
std::vector<uint8_t> fullFrame() {
  DigiFrame f;
  f.dst = kHost;
  f.src = kUnit;
  while (f.body.size() + 6 <= 314) {
    uint8_t strip = static_cast<uint8_t>(f.body.size() / 6 % 8);
    f.body.insert(f.body.end(), {0xB0, strip, 0x40, 0xB0, static_cast<uint8_t>(0x20 + strip), 0x10});
    ++f.numCommands;
  }
  while (f.body.size() < 314) f.body.push_back(0x00);
  return f.encode();
}

double decodeAndParse(int frames) {
  const auto wire = fullFrame();
  uint64_t seen = 0;
  const uint64_t before = bench::threadAllocations();
  for (int i = 0; i < frames; ++i) {
    auto f = DigiFrameView::decode(wire);
    for (const DigiMsg& m : DigiBody(f->body)) seen += m.value.index();
  }
  const uint64_t after = bench::threadAllocations();
  if (seen == 0) std::fprintf(stderr, "alloc_bench: nothing parsed\n");
  return double(after - before) / frames;
}

// Fader moves on strip 5 of the Main unit, each a new position.
std::vector<std::vector<uint8_t>> deskMoves(int count, uint32_t firstCounter) {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < count; ++i) {
    const int v = (i * 37) % 1024;
    out.push_back(bench::frameFrom(FrameCmd::data, {0xB0, 0x05, uint8_t(v >> 3), 0x25, uint8_t((v & 7) << 4)},
                                   firstCounter + uint32_t(i))
                      .encode());
  }
  return out;
}

// The desk queue takes `count` frames in one job; every allocation on its thread meanwhile is
// the path's own.
double deskToHUI(Rig& rig, int count, uint32_t& counter) {
  const auto frames = deskMoves(count, counter);
  counter += uint32_t(count);
  const uint64_t groupsBefore = rig.midi.groups.load();
  const uint64_t allocations = rig.queue.sync([&] {
    const uint64_t before = bench::threadAllocations();
    for (const auto& bytes : frames) rig.desk->receive(*DigiFrameView::decode(bytes), "en0");
    return bench::threadAllocations() - before;
  });
  // On another MIDI system the caller checks what arrived.
  if (groupsBefore + rig.midi.groups.load() > 0 && rig.midi.groups.load() - groupsBefore < uint64_t(count))
    std::fprintf(stderr, "alloc_bench: only %llu of %d moves reached the MIDI system\n",
                 (unsigned long long)(rig.midi.groups.load() - groupsBefore), count);
  return double(allocations) / count;
}

// The packet reader's side of the handoff: what it allocates to pass a frame to the queue.
// Frames come in groups of four (one per unit, as a busy desk sends them) and the queue takes
// each group before the next, as it keeps up with a desk in steady state.
double handoff(Rig& rig, int count, uint32_t& counter) {
  const auto frames = deskMoves(count, counter);
  counter += uint32_t(count);
  uint64_t allocations = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto view = *DigiFrameView::decode(frames[i]);
    const uint64_t before = bench::threadAllocations();
    rig.wire.onFrame(view, "en0");
    allocations += bench::threadAllocations() - before;
    if (i % 4 == 3) rig.queue.sync([] {});
  }
  rig.queue.sync([] {});
  return double(allocations) / count;
}

// One move at a time: HUI bytes in on this thread (standing in for the MIDI input thread), the
// frame out on the desk queue, then its acknowledgement, so nothing coalesces.
double huiToDesk(Rig& rig, int count) {
  // The phases before acknowledge nothing, so a frame the desk sent meanwhile (a top-row
  // update, say) may still be in flight, holding back the first move: a desk in steady state
  // has acknowledged it.
  rig.settle();
  uint64_t allocations = 0;
  const uint64_t deskBefore = rig.deskAllocations();
  for (int i = 0; i < count; ++i) {
    const int v = (i * 37 + 1) % 1024;
    const uint8_t bytes[] = {0xB0, 0x02, uint8_t(v >> 3), 0xB0, 0x22, uint8_t((v & 7) << 4)};
    const uint64_t framesBefore = rig.wire.dataFrameCount();
    const uint64_t before = bench::threadAllocations();
    rig.midi.receiver(bytes);
    rig.midi.receiver({});  // the end of this arrival's run
    allocations += bench::threadAllocations() - before;
    if (!rig.waitFrame(framesBefore)) {
      std::fprintf(stderr, "alloc_bench: move %d never reached the wire\n", i);
      return -1;
    }
    rig.acknowledge();
  }
  // The acknowledgements' own frames are built here, on this thread; what the desk thread did
  // for them is the path's (taking an acknowledgement is part of sending a frame).
  allocations += rig.deskAllocations() - deskBefore;
  return double(allocations) / count;
}

// One network MIDI session and a participant joined to it; the port's receiver counts messages.
struct NetRig {
  NetRig() {
    const int port = 32000 + int(::getpid() % 1000) * 8;
    NetMidi::Options options;
    options.settings.firstPort = port;
    options.sessions = 1;
    options.allowed = AllowedAddresses(ownSubnets());
    auto started = NetMidi::start(std::move(options));
    if (!started) {
      std::fprintf(stderr, "alloc_bench: %s\n", started.error().description().c_str());
      std::exit(1);
    }
    net = std::move(*started);
    source = std::move(net->createSource("Vantlow 1").value());
    destination = std::move(net->createDestination("Vantlow 1", [this](std::span<const uint8_t> m) {
                                 if (!m.empty()) messages.fetch_add(1);
                               }).value());
    participant = std::make_unique<bench::Participant>(port);
    if (!participant->join()) {
      std::fprintf(stderr, "alloc_bench: the participant could not join Vantlow 1\n");
      std::exit(1);
    }
  }
  std::atomic<uint64_t> messages{0};
  std::unique_ptr<NetMidi> net;
  std::unique_ptr<MidiSource> source;
  std::unique_ptr<MidiDestination> destination;
  std::unique_ptr<bench::Participant> participant;
};

// One datagram at a time, each waited for, so nothing coalesces.
double netIn(NetRig& rig, int count) {
  const uint64_t before = bench::processAllocations();
  for (int i = 0; i < count; ++i) {
    const int v = (i * 37 + 1) % 1024;
    const uint8_t bytes[] = {0xB0, 0x02, uint8_t(v >> 3), 0xB0, 0x22, uint8_t((v & 7) << 4)};
    const uint64_t want = rig.messages.load() + 2;
    rig.participant->sendMidi(bytes);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (rig.messages.load() < want)
      if (std::chrono::steady_clock::now() > until) {
        std::fprintf(stderr, "alloc_bench: datagram %d never reached the port\n", i);
        return -1;
      }
  }
  return double(bench::processAllocations() - before) / count;
}

// Every fifth datagram is lost: the next one's journal brings its fader back.
double netInJournal(NetRig& rig, int count) {
  const uint64_t before = bench::processAllocations();
  for (int i = 0; i < count; ++i) {
    const int v = (i * 37 + 1) % 1024;
    const uint8_t bytes[] = {0xB0, 0x03, uint8_t(v >> 3), 0xB0, 0x23, uint8_t((v & 7) << 4)};
    const bool lose = i % 5 == 4;
    const uint64_t want = rig.messages.load() + 2;
    rig.participant->sendJournaled(bytes, lose);
    if (lose) continue;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (rig.messages.load() < want)
      if (std::chrono::steady_clock::now() > until) {
        std::fprintf(stderr, "alloc_bench: journaled datagram %d never reached the port\n", i);
        return -1;
      }
  }
  return double(bench::processAllocations() - before) / count;
}

double netOut(NetRig& rig, int count) {
  const uint64_t before = bench::processAllocations();
  for (int i = 0; i < count; ++i) {
    const int v = (i * 37 + 1) % 1024;
    const uint8_t bytes[] = {0xB0, 0x05, uint8_t(v >> 3), 0xB0, 0x25, uint8_t((v & 7) << 4)};
    rig.source->send(bytes);
    if (rig.participant->receiveMidi().size() != 2) {
      std::fprintf(stderr, "alloc_bench: send %d did not arrive as two messages\n", i);
      return -1;
    }
  }
  return double(bench::processAllocations() - before) / count;
}

// desk_to_hui with the HUI ports on JACK (a server of the bench's own): while the server runs,
// then while it is stopped, when every group waits in the sources' backlogs. Returns the two
// figures, or -1 for a case whose moves did not all reach JACK's side.
std::pair<double, double> deskToJack(int count) {
  PrivateJack jack("vantlow-bench-alloc");
  if (!jack.up()) return {-1, -1};
  auto client = JackMidiBackend().createClient("Vantlow");
  if (!client) {
    std::fprintf(stderr, "alloc_bench: %s\n", client.error().description().c_str());
    return {-1, -1};
  }
  MidiClient& jackClient = **client;
  Rig rig(std::move(*client));
  rig.settle();
  uint32_t counter = 1;
  deskToHUI(rig, 200, counter);
  auto sent = [&] {
    const auto b = jackClient.outputBacklog();
    return b ? b->waiting + b->delayed : 0;
  };
  const double running = deskToHUI(rig, count, counter);
  if (!jack.pause()) return {running, -1};
  const uint64_t before = sent();
  const double stalled = deskToHUI(rig, count, counter);
  // Each move is two messages, all of them waiting while the server is stopped.
  const bool allWaited = sent() - before >= 2 * uint64_t(count);
  jack.resume();
  if (!allWaited) std::fprintf(stderr, "alloc_bench: not every move reached JACK's side while it was stopped\n");
  return {running, allWaited ? stalled : -1};
}

// Ten digits: the budget is none at all, and one allocation in 2,000 moves must show.
using bench::result;

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  result("decode_and_parse_allocs_per_frame", decodeAndParse(count));
  {
    Log::echo = false;
    NetRig net;
    netIn(net, 200);
    netOut(net, 200);
    result("net_in_allocs_per_datagram", netIn(net, count));
    result("net_out_allocs_per_send", netOut(net, count));
    netInJournal(net, 200);
    result("net_in_journal_allocs_per_datagram", netInJournal(net, count));
  }
  Rig rig;
  rig.settle();
  uint32_t counter = 1;
  // Warm-up: maps, queues and buffers reach their steady size.
  deskToHUI(rig, 200, counter);
  handoff(rig, 200, counter);
  huiToDesk(rig, 200);
  result("desk_to_hui_allocs_per_move", deskToHUI(rig, count, counter));
  result("handoff_allocs_per_frame", handoff(rig, count, counter));
  result("hui_to_desk_allocs_per_move", huiToDesk(rig, count));
  const auto [jackRunning, jackStalled] = deskToJack(count);
  result("desk_to_jack_allocs_per_move", jackRunning);
  result("desk_to_jack_stalled_allocs_per_move", jackStalled);
  return 0;
}
