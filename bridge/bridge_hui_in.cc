// Pro Tools to the desk: faders, strip and section LEDs, V-pot rings and meters. The display
// events (names, main display, time code) are in bridge_displays.cc.

#include "bridge/bridge.h"

#include "bridge/button_map.h"
#include "bridge/hui_switch.h"
#include "desk/desk_unit.h"
#include "desk/digi_enc.h"
#include "hui/hui_in.h"

#include <algorithm>
#include <variant>

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

void Bridge::fromHUI(int port, const HUIIn& event) {
  auto index = [port](int strip) { return port * 8 + strip; };
  std::visit(Overloaded{
                 [&](const HUIIn::Fader& e) {
                   if (e.strip <= 7) hostFaderMoved(index(e.strip), e.value);
                 },
                 [&](const HUIIn::Led& e) {
                   if (e.zone >= 8)
                     sectionLED(HUISwitch{e.zone, e.port}, e.on);
                   else if (e.port <= 7)
                     stripLED(index(e.zone), e.port, e.on);
                 },
                 [&](const HUIIn::Ring& e) {
                   if (e.pot <= 7) hostRing(index(e.pot), e.value);
                 },
                 [&](const HUIIn::Meter& e) {
                   if (e.strip <= 7) hostMeter(index(e.strip), e.right, e.level);
                 },
                 [&](const HUIIn::Scribble& e) {
                   if (e.strip <= 7) scribble(index(e.strip), e.text);
                 },
                 [&](const HUIIn::MainDisplay& e) {
                   if (e.zone <= 7) setMainDisplay(e.zone, e.text);
                 },
                 [&](const HUIIn::Timecode& e) { setTimecode(e.digits); },
                 // The port has answered the ping itself.
                 [](const HUIIn::Ping&) {},
             },
             event.event);
}

void Bridge::hostFaderMoved(int index, int value) {
  if (index < 0 || index >= kStrips) return;
  Strip& s = strips_[size_t(index)];
  s.hostFader = value;
  // Pro Tools never moves a fader a hand is holding.
  if (!s.touched) {
    if (auto slot = slotAt(index)) {
      desk_.sendFader(*slot->unit, slot->strip, value);
      s.deskFader = value;
    }
  }
  updateTopRow(index, false);
  mirror(index);
}

void Bridge::stripLED(int index, int port, bool on) {
  if (index < 0 || index >= kStrips) return;
  strips_[size_t(index)].leds[size_t(port)] = on;
  auto button = ButtonMap::huiToStrip.find(uint8_t(port));
  if (button != ButtonMap::huiToStrip.end())
    if (auto slot = slotAt(index)) desk_.send(*slot->unit, {DigiEnc::led(button->second, slot->strip, on)});
  mirror(index);
}

void Bridge::sectionLED(HUISwitch sw, bool on) {
  sectionLEDs_[sw] = on;
  if (DeskUnit* target = mainTarget()) sendSectionLED(*target, sw, on);
}

void Bridge::sendSectionLED(DeskUnit& unit, HUISwitch sw, bool on) {
  std::vector<std::vector<uint8_t>> messages;
  for (const ButtonLink* row : ButtonMap::forHUI(buttons_, sw.zone, sw.key))
    messages.push_back(DigiEnc::led(row->deskButton, row->deskZone, on));
  if (!messages.empty()) desk_.send(unit, messages);
}

void Bridge::sendStripLEDs(const Slot& slot, int index) {
  const Strip& s = strips_[size_t(index)];
  std::vector<std::vector<uint8_t>> messages;
  for (const auto& [port, button] : ButtonMap::huiToStrip)
    if (port < 8) messages.push_back(DigiEnc::led(button, slot.strip, s.leds[port]));
  if (!messages.empty()) desk_.send(*slot.unit, messages);
}

void Bridge::hostRing(int index, int value) {
  if (index < 0 || index >= kStrips) return;
  strips_[size_t(index)].ring = value;
  if (auto slot = slotAt(index))
    desk_.send(*slot->unit, {DigiEnc::ring(slot->unit->traits().family, slot->strip, DigiEnc::ringMask(value))});
}

void Bridge::hostMeter(int index, bool right, int level) {
  if (index < 0 || index >= kStrips) return;
  Strip& s = strips_[size_t(index)];
  s.meter[right ? 1 : 0] = level;
  s.peak = std::max(s.peak, level);
  if (level > 11) s.lastClip = clock_();
  auto slot = slotAt(index);
  if (!slot) return;
  desk_.send(*slot->unit, {DigiEnc::meter(slot->unit->traits().family, slot->strip, right, DigiEnc::meterMask(level))});
}
