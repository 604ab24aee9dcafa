#pragma once
// The bridge between pretend desk units and a scripted Pro Tools, both in memory: the real Desk
// runs on a private queue over a LoopTransport whose far end holds one PretendUnit per unit
// (DeskUnits: they acknowledge every data frame and keep the messages they take); the real HUI
// ports sit on MemoryMidi. The bridge's clock and its scheduler are the test's, stepped by hand
// together (advance()).

#include "bridge/bridge.h"
#include "core/hex.h"
#include "core/mutex.h"
#include "desk/desk.h"
#include "desk/digi_frame.h"
#include "hui/hui_port.h"
#include "selftest/loop_transport.h"
#include "selftest/pretend_unit.h"
#include "tests/support/eventually.h"
#include "tests/support/manual_scheduler.h"
#include "tests/support/memory_midi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rig {

inline constexpr Mac kHost{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

inline Mac unitMac(int k) { return {0x00, 0xA0, 0x7E, 0x00, 0x00, uint8_t(k + 1)}; }

// Host messages (a body's bytes) in a readable form: "fader 3 683" for the two-control fader
// message, hexadecimal bytes for everything else ("90 08 43").
inline std::vector<std::string> describeBody(std::span<const uint8_t> body) {
  std::vector<std::string> out;
  const auto msgs = parseBody(body);
  for (size_t k = 0; k < msgs.size(); ++k) {
    const auto& v = msgs[k].value;
    if (auto* cc = std::get_if<DigiMsg::CC>(&v)) {
      auto* next = k + 1 < msgs.size() ? std::get_if<DigiMsg::CC>(&msgs[k + 1].value) : nullptr;
      if (cc->controller < 0x20 && next && next->controller == cc->controller + 0x20) {
        out.push_back("fader " + std::to_string(cc->controller) + " " +
                      std::to_string(cc->value << 3 | next->value >> 4));
        ++k;
        continue;
      }
    }
    out.push_back(hex(messageBytes(msgs[k])));
  }
  return out;
}

// The desk's side of the wire: one pretend unit (PretendUnit) per MAC at the far end of a
// LoopTransport whose host is kHost on "en0". The units take the host's frames where the host
// sends them (the desk queue); their own frames (acknowledgements, announcements, data) reach
// the Desk as frames from the wire do, through the transport's receiver as jobs on that queue.
// Each unit keeps every host message it takes, once and in order (as bytes: a message read from
// a frame points into it).
//
// Threads: the units live on the desk queue: powerOn(), send() and idle() are called there.
// frames(), take() and clear() may be called from anywhere.
class DeskUnits {
 public:
  DeskUnits() {
    wire.interfaces = {{"en0", kHost}};
    wire.deskSide = [this](std::span<const uint8_t> bytes, const std::string&) {
      auto f = DigiFrameView::decode(bytes);
      if (!f) {
        ADD_FAILURE() << "the host sent a frame that does not decode: " << hex(bytes);
        return;
      }
      for (auto& [mac, unit] : units_) unit->receive(*f);
    };
  }
  DeskUnits(const DeskUnits&) = delete;
  DeskUnits& operator=(const DeskUnits&) = delete;

  // Unit k (unitMac(k)) powers on as `name` and announces; the Desk wakes it. A unit that
  // exists restarts (counters from 0) under `name`.
  void powerOn(int k, const std::string& name, const std::string& version) {
    auto& unit = units_[unitMac(k)];
    if (!unit) {
      unit = std::make_unique<PretendUnit>(unitMac(k), name, version);
      unit->onSend = [this](const DigiFrame& frame) {
        {
          MutexLock lock(mutex_);
          ++unitFrames_;
        }
        wire.deliver(frame, "en0");
      };
      unit->onMessage = [this, mac = unitMac(k)](const DigiMsg& m, uint32_t) {
        const auto bytes = messageBytes(m);
        MutexLock lock(mutex_);
        auto& to = received_[mac];
        to.insert(to.end(), bytes.begin(), bytes.end());
      };
      unit->announce();
      return;
    }
    unit->name = name;
    unit->restart();
  }

  // Unit k sends the messages of `body` (running status allowed), in one frame.
  void send(int k, std::span<const uint8_t> body) {
    std::vector<std::vector<uint8_t>> messages;
    for (const auto& m : parseBody(body)) messages.push_back(messageBytes(m));
    auto it = units_.find(unitMac(k));
    ASSERT_NE(it, units_.end()) << "unit " << k << " was never powered on";
    ASSERT_FALSE(it->second->inFlight()) << "unit " << k << " still waits for an acknowledgement";
    ASSERT_TRUE(it->second->sendTogether(std::move(messages)));
  }

  // No unit has a frame in flight or waiting.
  bool idle() const {
    for (const auto& [mac, unit] : units_)
      if (unit->inFlight() || unit->queued() != 0) return false;
    return true;
  }

  // Frames both ways so far.
  uint64_t frames() {
    uint64_t host = 0;
    {
      MutexLock lock(wire.mutex);
      host = wire.frames;
    }
    MutexLock lock(mutex_);
    return host + unitFrames_;
  }

  // The host messages unit k took since the last take().
  std::vector<std::string> take(int k) {
    MutexLock lock(mutex_);
    return describeBody(std::exchange(received_[unitMac(k)], {}));
  }
  void clear() {
    MutexLock lock(mutex_);
    received_.clear();
  }

  LoopTransport wire;  // the Desk is created on it

 private:
  std::map<Mac, std::unique_ptr<PretendUnit>> units_;  // on the desk queue
  Mutex mutex_;
  std::map<Mac, std::vector<uint8_t>> received_ GUARDED_BY(mutex_);  // message bytes per unit
  uint64_t unitFrames_ GUARDED_BY(mutex_) = 0;
};

// True when the session has nothing left to do: every job posted to the desk queue so far has
// run, no unit on either side has a frame in flight or waiting, and no frame moved meanwhile.
// The queue's io_context runs one thread, so a job posted from a running job is queued only
// when that job returns: an empty job first puts everything posted before this call ahead of
// the check.
inline bool sessionQuiet(SerialQueue& queue, Desk& desk, DeskUnits& units) {
  const uint64_t before = units.frames();
  queue.sync([] {});
  const bool idle = queue.sync([&] {
    for (auto& u : desk.units())
      if (u->busy()) return false;
    return units.idle();
  });
  return idle && units.frames() == before;
}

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
    options.nowFn = [this] { return Bridge::Time(Bridge::Time::duration(nowTicks.load())); };
    desk = Desk::create(units.wire, config, std::move(options));
    Bridge::Options bo;
    bo.nowFn = [this] { return Bridge::Time(Bridge::Time::duration(nowTicks.load())); };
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
    queue.sync([this] {
      bridge.reset();
      units.wire.deskSide = nullptr;
    });
  }

  // Brings unit k online: it announces out of session, is woken, announces in session.
  void online(int k, const std::string& name) {
    queue.sync([&] { units.powerOn(k, name, ""); });
    settle();
    const bool online = queue.sync([&] {
      for (auto& u : desk->units())
        if (u->mac == unitMac(k)) return u->state == UnitState::online;
      return false;
    });
    EXPECT_TRUE(online) << "unit " << k << " did not come online";
  }
  // Unit k restarts: it drops out of session and comes back online.
  void restart(int k, const std::string& name) {
    advance(std::chrono::seconds(2));  // past the session's spacing between wakes
    online(k, name);
  }

  // Unit k sends one data frame with `body`.
  void fromUnit(int k, const char* body) {
    queue.sync([&] { units.send(k, fromHex(body).value()); });
    settle();
  }

  // Pro Tools writes `bytes` to HUI port `port`.
  void fromProTools(int port, const char* bytes) {
    ASSERT_TRUE(midi.inject(port, fromHex(bytes).value()));
    settle();
  }

  // Waits until every posted job has run and every frame has been acknowledged.
  void settle() {
    EXPECT_TRUE(eventually([this] { return sessionQuiet(queue, *desk, units); }, std::chrono::seconds(10),
                           "the desk queue idle and every frame acknowledged"));
  }

  std::vector<std::string> takeDesk(int k) {
    settle();
    return units.take(k);
  }
  std::string takeHUI(int port) {
    settle();
    return hex(midi.takeSent(port));
  }
  void clear() {
    settle();
    units.clear();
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
  DeskUnits units;
  MemoryMidi midi;
  ManualScheduler scheduler;  // used on the queue only
  std::shared_ptr<Desk> desk;
  std::shared_ptr<Bridge> bridge;
  std::atomic<Bridge::Time::rep> nowTicks{Bridge::Time::duration(std::chrono::hours(1)).count()};
  std::vector<std::string> buttons;  // written on the queue, read after settle()
  int snapshots = 0, changes = 0;

 private:
  Config config_;
  std::unique_ptr<HUIBank> bank_;
};

}  // namespace rig
