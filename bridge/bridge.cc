#include "bridge/bridge.h"

#include "bridge/button_map.h"
#include "bridge/hui_inbox.h"
#include "bridge/hui_switch.h"
#include "bridge/scheduler.h"
#include "bridge/channel_key.h"
#include "bridge/timer_scheduler.h"
#include "core/config.h"
#include "desk/desk.h"
#include "desk/desk_unit.h"
#include "desk/digi_frame.h"
#include "desk/unit_kind.h"
#include "hui/hui_in.h"
#include "hui/hui_port.h"
#include "hui/hui_shape.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace {


}  // namespace

Bridge::Bridge(Desk& desk, HUIBank& hui, const Config& config, Options options)
    : desk_(desk),
      hui_(hui),
      settings_(BridgeSettings::of(config, std::move(options.taper))),
      nowFn_(options.nowFn ? std::move(options.nowFn) : NowFn([] { return std::chrono::steady_clock::now(); })),
      buttons_(std::move(options.buttons)),
      ownScheduler_(options.scheduler ? nullptr : std::make_unique<TimerScheduler>(desk.queue().executor())),
      scheduler_(options.scheduler ? *options.scheduler : *ownScheduler_) {
  mainDisplay_.fill(std::string(10, ' '));
}

BridgeSettings BridgeSettings::of(const Config& config, Taper taper) {
  return {.extraUnits = config.extraUnits,
          .vpotInvert = config.vpotInvert,
          .jogInvert = config.jogInvert,
          .topRow = config.topRow,
          .touchReleaseDebounce = config.touchReleaseDebounce,
          .taper = std::move(taper)};
}

void Bridge::setSettings(BridgeSettings next) {
  const bool repaintUnits =
      next.topRow != settings_.topRow || next.extraUnits != settings_.extraUnits || next.taper != settings_.taper;
  const bool clear = next.topRow == TopRowMode::blank && settings_.topRow != TopRowMode::blank;
  settings_ = std::move(next);
  if (!repaintUnits) return;
  Desk::Burst burst(desk_);
  if (clear) clearTopRows();
  for (DeskUnit* unit : desk_.ordered())
    if (unit->state == UnitState::online) repaint(*unit);
}

void Bridge::setButtonMap(std::vector<ButtonLink> rows) {
  // The lights follow the rows: what the old rows lit goes dark, then the new rows light what
  // Pro Tools has lit.
  DeskUnit* target = mainTarget();
  Desk::Burst burst(desk_);
  for (const auto& [sw, on] : sectionLEDs_)
    if (on && target) sendSectionLED(*target, sw, false);
  buttons_ = std::move(rows);
  for (const auto& [sw, on] : sectionLEDs_)
    if (on && target) sendSectionLED(*target, sw, true);
  // The warnings name rows by their address, which the new rows may reuse.
  unsendableWarned_.clear();
  nudgeHeld_ = false;
}

std::shared_ptr<Bridge> Bridge::create(Desk& desk, HUIBank& hui, const Config& config, Options options) {
  std::shared_ptr<Bridge> bridge(new Bridge(desk, hui, config, std::move(options)));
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

std::vector<DeskStrip> Bridge::slots() const {
  std::vector<DeskStrip> out;
  for (DeskUnit* unit : desk_.ordered()) {
    int count = unit->traits().strips;
    for (int k = 0; k < count; ++k) out.push_back({unit, k});
  }
  return out;
}

std::optional<int> Bridge::slotOf(const DeskUnit& unit, int strip) const {
  // Walks the units rather than building slots(): this runs for every fader move.
  int first = 0;
  for (DeskUnit* u : desk_.ordered()) {
    const int count = u->traits().strips;
    if (u == &unit) return strip >= 0 && strip < count ? std::optional<int>(first + strip) : std::nullopt;
    first += count;
  }
  return std::nullopt;
}

std::optional<SlotRange> Bridge::proToolsSlots(const DeskUnit& unit) const {
  int first = 0;
  for (DeskUnit* u : desk_.ordered()) {
    const int count = u->traits().strips;
    if (u == &unit) {
      if (count == 0 || first >= kSlots) return std::nullopt;
      return SlotRange{first, std::min(first + count, kSlots) - 1};
    }
    first += count;
  }
  return std::nullopt;
}

std::optional<DeskStrip> Bridge::deskStripAt(int slot) const {
  // Walks the units rather than building slots(): this runs for every fader move.
  if (slot < 0) return std::nullopt;
  for (DeskUnit* unit : desk_.ordered()) {
    const int count = unit->traits().strips;
    if (slot < count) return DeskStrip{unit, slot};
    slot -= count;
  }
  return std::nullopt;
}

HUIPort* Bridge::portFor(int slot) const {
  if (slot < 0 || slot >= kSlots || HUIShape::portOf(slot) >= hui_.count()) return nullptr;
  return &hui_.port(HUIShape::portOf(slot));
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

void Bridge::setSlotFader(int slot, int value) {
  HUIPort* port = portFor(slot);
  if (!port) return;
  const int channel = HUIShape::channelOf(slot);
  port->touch(channel, true);
  port->fader(channel, value);
  after(0.08, [slot, value](Bridge& b) {
    HUIPort* port = b.portFor(slot);
    if (!port) return;
    port->fader(HUIShape::channelOf(slot), value);
    port->touch(HUIShape::channelOf(slot), false);
    Strip& s = b.strips_[size_t(slot)];
    s.hostFader = value;
    if (auto at = b.deskStripAt(slot)) {
      b.desk_.sendFader(*at->unit, at->strip, value);
      s.deskFader = value;
    }
    b.updateTopRow(slot, true);
  });
}

void Bridge::pressSwitch(HUISwitch sw, bool down) {
  if (hui_.count() > 0) hui_.port(0).switchPress(sw.zone, sw.key, down);
}

void Bridge::turnVpot(int slot, int delta) {
  if (HUIPort* port = portFor(slot)) port->vpot(HUIShape::channelOf(slot), delta);
}

StripView Bridge::strip(int slot) const {
  if (slot < 0 || slot >= kSlots) return {};
  const Strip& s = strips_[size_t(slot)];
  return {s.name,
          s.hostFader,
          s.deskFader,
          settings_.taper.db(s.hostFader),
          s.touched,
          s.leds[ChannelKey::select],
          s.leds[ChannelKey::mute],
          s.leds[ChannelKey::solo],
          s.leds[ChannelKey::recArm],
          s.leds[ChannelKey::automation],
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
