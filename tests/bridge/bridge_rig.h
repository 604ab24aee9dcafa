#pragma once
// The bridge between a scripted desk and a scripted Pro Tools, both in memory: the real Desk
// runs on a private queue over a transport that acknowledges every data frame the host sends
// and records its messages per unit; the real HUI ports sit on MemoryMidi. The bridge's clock
// and its scheduler are the test's, stepped by hand together (advance()).

#include "bridge/bridge.h"
#include "core/hex.h"
#include "desk/digi_frame.h"
#include "tests/support/eventually.h"
#include "tests/support/manual_scheduler.h"
#include "hui/hui_port.h"
#include "tests/support/memory_midi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace rig {

inline constexpr Mac kHost{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

inline Mac unitMac(int k) { return {0x00, 0xA0, 0x7E, 0x00, 0x00, uint8_t(k + 1)}; }

// The host's messages of one data frame body in a readable form: "fader 3 683" for the
// two-control fader message, hexadecimal bytes for everything else ("90 08 43").
inline std::vector<std::string> describeBody(std::span<const uint8_t> body) {
  std::vector<std::string> out;
  auto msgs = parseBody(body);
  for (size_t k = 0; k < msgs.size(); ++k) {
    const auto& v = msgs[k].value;
    if (auto* cc = std::get_if<DigiMsg::CC>(&v)) {
      auto* next = k + 1 < msgs.size() ? std::get_if<DigiMsg::CC>(&msgs[k + 1].value) : nullptr;
      if (cc->a < 0x20 && next && next->a == cc->a + 0x20) {
        out.push_back("fader " + std::to_string(cc->a) + " " + std::to_string(cc->b << 3 | next->b >> 4));
        ++k;
      } else {
        out.push_back(hex(std::vector<uint8_t>{0xB0, cc->a, cc->b}));
      }
    } else if (auto* note = std::get_if<DigiMsg::Note>(&v)) {
      out.push_back(hex(std::vector<uint8_t>{0x90, note->a, note->b}));
    } else if (auto* sx = std::get_if<DigiMsg::Sysex>(&v)) {
      out.push_back(hex(sx->bytes));
    }
  }
  return out;
}

// A desk that acknowledges every data frame at once (from the desk's queue) and keeps what
// each unit was sent.
class ScriptedDesk : public FrameTransport {
 public:
  void send(std::span<const uint8_t> bytes, const std::string&) override {
    auto f = DigiFrame::decode(bytes);
    ASSERT_TRUE(f) << hex(bytes);
    if (f->cmd != FrameCmd::data) return;
    {
      std::lock_guard lock(mutex);
      auto& to = received[f->dst];
      for (auto& m : describeBody(f->body)) to.push_back(m);
      ++frames;
    }
    DigiFrame ack;
    ack.src = f->dst;
    ack.dst = kHost;
    ack.cmd = FrameCmd::ack;
    ack.ackCounter = f->sendCounter;
    std::weak_ptr<Desk> weak = desk;
    queue->post([weak, ack] {
      if (auto d = weak.lock()) d->receive(ack, "en0");
    });
  }
  std::optional<Mac> mac(const std::string& iface) override {
    return iface == "en0" ? std::optional<Mac>(kHost) : std::nullopt;
  }
  std::expected<void, BPFError> start() override { return {}; }

  SerialQueue* queue = nullptr;
  std::weak_ptr<Desk> desk;
  std::mutex mutex;
  std::map<Mac, std::vector<std::string>> received;  // Guarded by mutex.
  size_t frames = 0;                                  // Guarded by mutex.
};

class Rig {
 public:
  // Units are heard and brought online in the given order (their fader order unless a name
  // is "MAINUNIT", which goes first). `rows` are the bridge's section-button rows.
  Rig(Config config, std::vector<std::string> unitNames, int ports = 4,
      std::vector<ButtonLink> rows = ButtonMap::defaults())
      : config_(config) {
    bank_ = std::make_unique<HUIBank>(std::move(HUIBank::create(midi, ports).value()));
    Desk::Options options;
    options.queue = &queue;
    options.isOurs = [](const Mac& m) { return m == kHost; };
    options.clock = [this] { return Bridge::Time(Bridge::Time::duration(nowTicks.load())); };
    wire.queue = &queue;
    desk = Desk::create(wire, config, std::move(options));
    wire.desk = desk;
    Bridge::Options bo;
    bo.clock = [this] { return Bridge::Time(Bridge::Time::duration(nowTicks.load())); };
    bo.buttons = std::move(rows);
    bo.scheduler = &scheduler;
    bridge = Bridge::create(*desk, *bank_, config, std::move(bo));
    bridge->onButton = [this](const std::string& t) { buttons.push_back(t); };
    bridge->onSnapshotButton = [this] { ++snapshots; };
    bridge->onChange = [this] { ++changes; };
    for (size_t k = 0; k < unitNames.size(); ++k) online(int(k), unitNames[k]);
    settle();
  }
  ~Rig() {
    queue.sync([this] { bridge.reset(); });
  }

  // Brings unit k online: it announces out of session, is woken, announces in session.
  void online(int k, const std::string& name) {
    queue.sync([&] {
      desk->receive(Announce{{}, "", name, false}.encode(unitMac(k)), "en0");
      desk->receive(Announce{kHost, "", name, true}.encode(unitMac(k)), "en0");
    });
  }
  // Unit k restarts: it drops out of session and comes back online.
  void restart(int k, const std::string& name) {
    advance(std::chrono::seconds(2));  // past the session's spacing between wakes
    online(k, name);
  }

  // Unit k sends one data frame with `body`.
  void fromUnit(int k, const char* body) {
    DigiFrame f;
    f.src = unitMac(k);
    f.dst = kHost;
    f.cmd = FrameCmd::data;
    f.sendCounter = ++deskCounter_;
    f.body = fromHex(body).value();
    queue.sync([&] { desk->receive(f, "en0"); });
    settle();
  }

  // Pro Tools writes `bytes` to HUI port `port`.
  void fromProTools(int port, const char* bytes) {
    ASSERT_TRUE(midi.inject(port, fromHex(bytes).value()));
    settle();
  }

  // Waits until every posted job has run and every frame has been acknowledged.
  void settle() {
    EXPECT_TRUE(eventually(
        [this] {
          size_t before = frameCount();
          bool idle = queue.sync([this] {
            for (auto& u : desk->units())
              if (u->inFlight || !u->queue.empty() || !u->faderPending.empty()) return false;
            return true;
          });
          return idle && frameCount() == before;
        },
        std::chrono::seconds(10), "the desk queue idle and every frame acknowledged"));
  }

  std::vector<std::string> takeDesk(int k) {
    settle();
    std::lock_guard lock(wire.mutex);
    return std::exchange(wire.received[unitMac(k)], {});
  }
  std::string takeHUI(int port) {
    settle();
    return hex(midi.takeSent(port));
  }
  void clear() {
    settle();
    std::lock_guard lock(wire.mutex);
    wire.received.clear();
    for (int p = 0; p < bank_->count(); ++p) midi.takeSent(p);
  }

  template <typename F>
  auto onQueue(F&& f) {
    return queue.sync(std::forward<F>(f));
  }
  DeskUnit& unit(int k) {
    for (auto& u : desk->units())
      if (u->mac == unitMac(k)) return *u;
    throw std::runtime_error("no such unit");
  }
  // Moves the clock on by `d` and runs the bridge's delayed jobs that fall due meanwhile.
  void advance(std::chrono::milliseconds d) {
    nowTicks += Bridge::Time::duration(d).count();
    queue.sync([&] { scheduler.advance(d); });
    settle();
  }

  SerialQueue queue{"desk-test"};
  ScriptedDesk wire;
  MemoryMidi midi;
  ManualScheduler scheduler;  // used on the queue only
  std::shared_ptr<Desk> desk;
  std::shared_ptr<Bridge> bridge;
  std::atomic<Bridge::Time::rep> nowTicks{Bridge::Time::duration(std::chrono::hours(1)).count()};
  std::vector<std::string> buttons;  // written on the queue, read after settle()
  int snapshots = 0, changes = 0;

 private:
  size_t frameCount() {
    std::lock_guard lock(wire.mutex);
    return wire.frames;
  }
  Config config_;
  std::unique_ptr<HUIBank> bank_;
  uint32_t deskCounter_ = 0;
};

}  // namespace rig
