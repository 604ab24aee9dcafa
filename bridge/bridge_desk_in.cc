// Desk messages to Pro Tools: strip buttons and the touch sensor, section buttons, faders,
// V-pots and the jog wheel.

#include "bridge/bridge.h"

#include "bridge/button_map.h"
#include "bridge/hui_switch.h"
#include "core/ascii.h"
#include "core/log.h"
#include "desk/desk_unit.h"
#include "desk/digi_frame.h"
#include "hui/hui_port.h"

#include <cstdio>
#include <variant>

namespace {

constexpr int kTouchSensor = 0x09;
constexpr int kFirstSectionButton = 0x0E;
constexpr int kJog = 0x5C;
constexpr int kFirstVpot = 0x40;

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
  const bool control24 = unit.family() == 1;
  if (auto* note = std::get_if<DigiMsg::Note>(&message.value)) {
    const int zone = note->b & 0x3F;
    const bool down = (note->b & 0x40) != 0;
    if (note->a < kFirstSectionButton && zone < (control24 ? 24 : 8))
      stripButton(unit, zone, note->a, down);
    else
      sectionButton(note->a, zone, down);
    return;
  }
  auto* cc = std::get_if<DigiMsg::CC>(&message.value);
  if (!cc) return;
  const int number = cc->a, value = cc->b;
  if (number < 0x20) {
    faderMSB_[{unit.mac, number}] = value;
  } else if (number < 0x40) {
    const int strip = number - 0x20;
    auto hi = faderMSB_.find({unit.mac, strip});
    deskFaderMoved(unit, strip, (hi == faderMSB_.end() ? 0 : hi->second) * 8 + value / 16);
  } else if (number == kJog) {
    if (hui_.count() > 0) hui_.port(0).jog(config_.jogInvert ? 64 - value : value - 64);
  } else if (number >= kFirstVpot && number < (control24 ? 0x58 : 0x48)) {
    auto i = slotIndex(unit, number - kFirstVpot);
    if (!i) return;
    if (HUIPort* port = portFor(*i)) port->vpot(*i % 8, config_.vpotInvert ? 64 - value : value - 64);
  }
}

void Bridge::deskFaderMoved(DeskUnit& unit, int strip, int position) {
  auto i = slotIndex(unit, strip);
  if (!i || *i >= kStrips) return;
  Strip& s = strips_[size_t(*i)];
  s.deskFader = position;
  HUIPort* port = portFor(*i);
  if (!port) return;
  // A moving fader counts as touched even before the desk reports the touch.
  if (!s.touched) {
    s.touched = true;
    port->touch(*i % 8, true);
  }
  if (s.releaseWork) {
    s.releaseWork->cancel();
    s.releaseWork.reset();
  }
  port->fader(*i % 8, position);
  updateTopRow(*i, false);
}

void Bridge::stripButton(DeskUnit& unit, int strip, int button, bool down) {
  auto i = slotIndex(unit, strip);
  if (!i) return;
  HUIPort* port = portFor(*i);
  if (!port) return;
  Strip& s = strips_[size_t(*i)];
  if (button == kTouchSensor) {
    // Cancelling (rather than only replacing) an earlier pending release keeps one release
    // job per strip, so a stale job can never release a strip that is held again.
    if (s.releaseWork) {
      s.releaseWork->cancel();
      s.releaseWork.reset();
    }
    if (down) {
      if (!s.touched) {
        s.touched = true;
        port->touch(*i % 8, true);
      }
      return;
    }
    const int index = *i;
    s.releaseWork = after(config_.touchReleaseDebounce, [index](Bridge& b) { b.releaseTouch(index); });
    return;
  }
  if (auto hui = ButtonMap::stripToHUI.find(uint8_t(button)); hui != ButtonMap::stripToHUI.end())
    port->switchPress(*i % 8, hui->second, down);
  if (down && onButton)
    onButton(stripButtonName(button) + " on fader " + std::to_string(*i + 1) + " (" + trimSpaces(s.name) + ")");
}

void Bridge::releaseTouch(int index) {
  Strip& s = strips_[size_t(index)];
  // Only the strip's pending release runs: every other was cancelled, and a cancelled job
  // never runs (scheduler.h), even one whose time had come.
  s.touched = false;
  s.releaseWork.reset();
  if (HUIPort* port = portFor(index)) port->touch(index % 8, false);
  // The motor holds exactly where the hand let go, whatever Pro Tools sent meanwhile.
  if (auto slot = slotAt(index)) desk_.sendFader(*slot->unit, slot->strip, s.deskFader);
}

void Bridge::sectionButton(int button, int zone, bool down) {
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
      Log::warn("Button map row \"" + row->label + "\" names HUI zone " + std::to_string(linked->zone) + " port " +
                std::to_string(linked->key) +
                ", which a HUI switch message cannot carry (zone 0-127, port 0-63); the button is skipped");
    return;
  }
  HUISwitch sw = *linked;
  // While Nudge is held, bank left/right step by one channel instead.
  if (nudgeHeld_ && sw == HUISwitches::bankLeft) sw = HUISwitches::channelLeft;
  if (nudgeHeld_ && sw == HUISwitches::bankRight) sw = HUISwitches::channelRight;
  pressSwitch(sw, down);
}
