#include "bridge/bridge.h"

#include "bridge/hui_inbox.h"
#include "bridge/hui_switch.h"
#include "bridge/scheduler.h"
#include "bridge/strip_port.h"
#include "bridge/timer_scheduler.h"
#include "core/config.h"
#include "desk/desk.h"
#include "desk/desk_unit.h"
#include "desk/digi_frame.h"
#include "desk/unit_kind.h"
#include "hui/hui_in.h"
#include "hui/hui_port.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace {


}  // namespace

Bridge::Bridge(Desk& desk, HUIBank& hui, Config config, Options options)
    : desk_(desk),
      hui_(hui),
      config_(std::move(config)),
      clock_(options.clock ? std::move(options.clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      buttons_(std::move(options.buttons)),
      taper_(std::move(options.taper)),
      ownScheduler_(options.scheduler ? nullptr : std::make_unique<TimerScheduler>(desk.queue().executor())),
      scheduler_(options.scheduler ? *options.scheduler : *ownScheduler_) {
  mainDisplay_.fill(std::string(10, ' '));
}

std::shared_ptr<Bridge> Bridge::create(Desk& desk, HUIBank& hui, Config config, Options options) {
  std::shared_ptr<Bridge> bridge(new Bridge(desk, hui, std::move(config), std::move(options)));
  bridge->install();
  return bridge;
}

void Bridge::install() {
  std::weak_ptr<Bridge> weak = weak_from_this();
  desk_.onMessage = [weak](DeskUnit& unit, const DigiMsg& m) {
    if (auto b = weak.lock()) b->fromDesk(unit, m);
  };
  desk_.onOnline = [weak](DeskUnit& unit) {
    auto b = weak.lock();
    if (!b) return;
    Desk::Burst burst(b->desk_);
    b->repaint(unit);
  };
  desk_.onUnitsChanged = [weak] {
    if (auto b = weak.lock(); b && b->onChange) b->onChange();
  };
  // One inbox for all ports: what Pro Tools says on the four ports in one MIDI cycle reaches
  // the desk queue as one job and leaves as one frame per unit.
  SerialQueue* queue = &desk_.queue();
  auto inbox = std::make_shared<HUIInbox>(hui_.count());
  for (int n = 0; n < hui_.count(); ++n) {
    hui_.port(n).setOnEvents([weak, queue, n, inbox](std::span<const HUIIn> events) {
      if (!inbox->add(n, events)) return;  // the job already posted takes these too
      inbox->slot().post(*queue, [weak, inbox] {
        auto b = weak.lock();
        if (!b) return;
        inbox->take(b->huiEvents_);
        Desk::Burst burst(b->desk_);
        for (const auto& [port, event] : b->huiEvents_) b->fromHUI(port, event);
      });
    });
  }
}

std::vector<Slot> Bridge::slots() const {
  std::vector<Slot> out;
  for (DeskUnit* unit : desk_.ordered()) {
    int count = unit->traits().strips;
    for (int k = 0; k < count; ++k) out.push_back({unit, k});
  }
  return out;
}

std::optional<int> Bridge::slotIndex(const DeskUnit& unit, int strip) const {
  // Walks the units rather than building slots(): this runs for every fader move.
  int first = 0;
  for (DeskUnit* u : desk_.ordered()) {
    const int count = u->traits().strips;
    if (u == &unit) return strip >= 0 && strip < count ? std::optional<int>(first + strip) : std::nullopt;
    first += count;
  }
  return std::nullopt;
}

std::optional<Slot> Bridge::slotAt(int index) const {
  // Walks the units rather than building slots(): this runs for every fader move.
  if (index < 0) return std::nullopt;
  for (DeskUnit* unit : desk_.ordered()) {
    const int count = unit->traits().strips;
    if (index < count) return Slot{unit, index};
    index -= count;
  }
  return std::nullopt;
}

HUIPort* Bridge::portFor(int index) const {
  if (index < 0 || index >= kStrips || index / 8 >= hui_.count()) return nullptr;
  return &hui_.port(index / 8);
}

DeskUnit* Bridge::mainTarget() const {
  auto units = desk_.ordered();
  for (DeskUnit* u : units)
    if (u->kind == UnitKind::main) return u;
  return units.empty() ? nullptr : units.front();
}

std::shared_ptr<Scheduler::Job> Bridge::after(double seconds, Job job) {
  // A hand-edited setting may hold any number: keep the conversion to a duration in range.
  if (!std::isfinite(seconds)) seconds = 0;
  seconds = std::clamp(seconds, 0.0, 3600.0);
  const auto delay = std::chrono::duration_cast<Scheduler::Duration>(std::chrono::duration<double>(seconds));
  std::weak_ptr<Bridge> weak = weak_from_this();
  return scheduler_.after(delay, [weak, job = std::move(job)] {
    if (auto b = weak.lock()) job(*b);
  });
}

void Bridge::setSlotFader(int index, int value) {
  HUIPort* port = portFor(index);
  if (!port) return;
  const int strip = index % 8;
  port->touch(strip, true);
  port->fader(strip, value);
  after(0.08, [index, value](Bridge& b) {
    HUIPort* port = b.portFor(index);
    if (!port) return;
    port->fader(index % 8, value);
    port->touch(index % 8, false);
    Strip& s = b.strips_[size_t(index)];
    s.hostFader = value;
    if (auto slot = b.slotAt(index)) {
      b.desk_.sendFader(*slot->unit, slot->strip, value);
      s.deskFader = value;
    }
    b.updateTopRow(index, true);
  });
}

void Bridge::pressSwitch(HUISwitch sw, bool down) {
  if (hui_.count() > 0) hui_.port(0).switchPress(sw.zone, sw.key, down);
}

void Bridge::turnVpot(int index, int delta) {
  if (HUIPort* port = portFor(index)) port->vpot(index % 8, delta);
}

StripView Bridge::strip(int index) const {
  if (index < 0 || index >= kStrips) return {};
  const Strip& s = strips_[size_t(index)];
  return {s.name,
          s.hostFader,
          s.deskFader,
          taper_.db(s.hostFader),
          s.touched,
          s.leds[StripPort::select],
          s.leds[StripPort::mute],
          s.leds[StripPort::solo],
          s.leds[StripPort::recArm],
          s.ring,
          s.meter,
          s.peak,
          s.lastClip};
}

void Bridge::resetPeaks() {
  for (Strip& s : strips_) s.peak = 0;
}

std::optional<bool> Bridge::sectionLED(HUISwitch sw) const {
  auto it = sectionLEDs_.find(sw);
  return it == sectionLEDs_.end() ? std::nullopt : std::optional<bool>(it->second);
}

std::vector<HUIPortState> Bridge::huiPorts(Time now) const {
  std::vector<HUIPortState> out;
  for (int n = 0; n < hui_.count(); ++n) out.push_back({hui_.port(n).name, hui_.port(n).connected(now)});
  return out;
}
