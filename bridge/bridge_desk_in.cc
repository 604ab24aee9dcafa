// Desk messages to Pro Tools: strip buttons and the touch sensor, section buttons, faders,
// V-pots and the jog wheel.

#include "bridge/bridge.h"

#include "bridge/button_map.h"
#include "bridge/hui_switch.h"
#include "core/ascii.h"
#include "core/log.h"
#include "desk/desk_unit.h"
#include "desk/digi_dec.h"
#include "desk/digi_frame.h"
#include "hui/hui_port.h"
#include "hui/hui_shape.h"

#include <cstdio>
#include <variant>

namespace {

std::string stripButtonName(int button) {
  switch (button) {
    case 0x00: return "Rec";
    case 0x01: return "Pan/Send";
    case 0x02: return "EQ";
    case 0x03: return "Dynamics";
    case 0x05: return "Auto";
    case 0x06: return "Select";
    case 0x07: return "Solo";
    case 0x08: return "Mute";
    case 0x0A: return "Inserts";
    default: return "strip button";
  }
}

}  // namespace

void Bridge::fromDesk(DeskUnit& unit, const DigiMsg& message) {
  const DeskEvent event = unit.decode(message);
  if (const auto* f = std::get_if<DeskEvent::Fader>(&event.value)) {
    deskFaderMoved(unit, f->strip, f->position);
  } else if (const auto* t = std::get_if<DeskEvent::Touch>(&event.value)) {
    deskTouch(unit, t->strip, t->down);
  } else if (const auto* b = std::get_if<DeskEvent::StripButton>(&event.value)) {
    deskStripButton(unit, b->strip, b->button, b->down);
  } else if (const auto* s = std::get_if<DeskEvent::SectionButton>(&event.value)) {
    deskSectionButton(s->button, s->zone, s->down);
  } else if (const auto* v = std::get_if<DeskEvent::Vpot>(&event.value)) {
    auto slot = slotOf(unit, v->strip);
    if (!slot) return;
    if (HUIPort* port = portFor(*slot))
      port->vpot(HUIShape::channelOf(*slot), settings_.vpotInvert ? -v->steps : v->steps);
  } else if (const auto* j = std::get_if<DeskEvent::Jog>(&event.value)) {
    if (hui_.count() > 0) hui_.port(0).jog(settings_.jogInvert ? -j->steps : j->steps);
  }
}

void Bridge::deskFaderMoved(DeskUnit& unit, int strip, int position) {
  auto slot = slotOf(unit, strip);
  if (!slot || *slot >= kSlots) return;
  Strip& s = strips_[size_t(*slot)];
  s.deskFader = position;
  HUIPort* port = portFor(*slot);
  if (!port) return;
  // A moving fader counts as touched even before the desk reports the touch.
  if (!s.touched) {
    s.touched = true;
    port->touch(HUIShape::channelOf(*slot), true);
  }
  if (s.releaseWork) {
    s.releaseWork->cancel();
    s.releaseWork.reset();
  }
  port->fader(HUIShape::channelOf(*slot), position);
  updateTopRow(*slot, false);
}

void Bridge::deskTouch(DeskUnit& unit, int strip, bool down) {
  auto slot = slotOf(unit, strip);
  if (!slot) return;
  HUIPort* port = portFor(*slot);
  if (!port) return;
  Strip& s = strips_[size_t(*slot)];
  // Cancelling (rather than only replacing) an earlier pending release keeps one release job
  // per strip, so a stale job can never release a strip that is held again.
  if (s.releaseWork) {
    s.releaseWork->cancel();
    s.releaseWork.reset();
  }
  if (down) {
    if (!s.touched) {
      s.touched = true;
      port->touch(HUIShape::channelOf(*slot), true);
    }
    return;
  }
  s.releaseWork = after(settings_.touchReleaseDebounce, [slot = *slot](Bridge& b) { b.releaseTouch(slot); });
}

void Bridge::deskStripButton(DeskUnit& unit, int strip, int button, bool down) {
  auto slot = slotOf(unit, strip);
  if (!slot) return;
  HUIPort* port = portFor(*slot);
  if (!port) return;
  const Strip& s = strips_[size_t(*slot)];
  if (auto hui = ButtonMap::stripToHUI.find(uint8_t(button)); hui != ButtonMap::stripToHUI.end())
    port->switchPress(HUIShape::channelOf(*slot), hui->second, down);
  if (down && onButton)
    onButton(stripButtonName(button) + " on fader " + std::to_string(*slot + 1) + " (" + trimSpaces(s.name) + ")");
}

void Bridge::releaseTouch(int slot) {
  Strip& s = strips_[size_t(slot)];
  // Only the strip's pending release runs: every other was cancelled, and a cancelled job
  // never runs (scheduler.h), even one whose time had come.
  s.touched = false;
  s.releaseWork.reset();
  if (HUIPort* port = portFor(slot)) port->touch(HUIShape::channelOf(slot), false);
  // The motor holds exactly where the hand let go, whatever Pro Tools sent meanwhile.
  if (auto at = deskStripAt(slot)) desk_.sendFader(*at->unit, at->strip, s.deskFader);
}

void Bridge::deskSectionButton(int button, int zone, bool down) {
  if (down) lastSectionPress_ = SectionPress{button, zone, lastSectionPress_ ? lastSectionPress_->count + 1 : 1};
  const ButtonLink* row = nullptr;
  for (const auto& l : buttons_)
    if (l.deskButton == button && l.deskZone == zone) {
      row = &l;
      break;
    }
  if (!row) {
    char text[64];
    std::snprintf(text, sizeof text, "Unmapped desk button %02x/%02x %s", button, zone, down ? "down" : "up");
    Log::info(text);
    if (down && onButton) {
      std::snprintf(text, sizeof text, "unmapped button %02x in section %02x", button, zone);
      onButton(text);
    }
    return;
  }
  if (down && onButton) onButton(row->label);
  if (row->local) {
    if (*row->local == "nudge")
      nudgeHeld_ = down;
    else if (*row->local == "snapshot" && down && onSnapshotButton)
      onSnapshotButton();
    return;
  }
  const std::optional<HUISwitch> linked = row->huiSwitch();
  if (!linked) return;
  if (!row->sendable()) {
    if (unsendableWarned_.insert(row).second)
      Log::warn("Button map row \"" + row->label + "\" names HUI zone " + std::to_string(linked->zone) + " key " +
                std::to_string(linked->key) +
                ", which a HUI switch message cannot carry (zone 0-127, key 0-63); the button is skipped");
    return;
  }
  HUISwitch sw = *linked;
  // While Nudge is held, bank left/right step by one channel instead.
  if (nudgeHeld_ && sw == HUISwitches::bankLeft) sw = HUISwitches::channelLeft;
  if (nudgeHeld_ && sw == HUISwitches::bankRight) sw = HUISwitches::channelRight;
  pressSwitch(sw, down);
}
