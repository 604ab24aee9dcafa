// Pro Tools to the desk: faders, strip and section LEDs, V-pot rings and meters. The display
// events (names, main display, time code) are in bridge_displays.cc.

#include "bridge/bridge.h"

#include "bridge/button_map.h"
#include "bridge/hui_switch.h"
#include "desk/desk_unit.h"
#include "desk/digi_enc.h"
#include "hui/hui_in.h"
#include "hui/hui_shape.h"

#include <algorithm>
#include <variant>

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

void Bridge::fromHUI(int port, const HUIIn& event) {
  auto slot = [port](int channel) { return HUIShape::slotOf(port, channel); };
  // Channels past the port's eight are dropped; zones from channelsPerPort on are the sections'.
  constexpr int channels = HUIShape::channelsPerPort;
  std::visit(Overloaded{
                 [&](const HUIIn::Fader& e) {
                   if (e.channel < channels) hostFaderMoved(slot(e.channel), e.value);
                 },
                 [&](const HUIIn::Led& e) {
                   if (e.zone >= channels)
                     hostSectionLED(HUISwitch{e.zone, e.key}, e.on);
                   else if (e.key <= 7)
                     hostStripLED(slot(e.zone), e.key, e.on);
                 },
                 [&](const HUIIn::Ring& e) {
                   if (e.pot < channels) hostRing(slot(e.pot), e.value);
                 },
                 [&](const HUIIn::Meter& e) {
                   if (e.channel < channels) hostMeter(slot(e.channel), e.right, e.level);
                 },
                 [&](const HUIIn::Scribble& e) {
                   if (e.channel < channels) hostScribble(slot(e.channel), e.text);
                 },
                 [&](const HUIIn::MainDisplay& e) {
                   if (e.zone <= 7) hostMainDisplay(e.zone, e.text);
                 },
                 [&](const HUIIn::Timecode& e) { hostTimecode(e.digits); },
                 // The port has answered the ping itself.
                 [](const HUIIn::Ping&) {},
             },
             event.event);
}

void Bridge::hostFaderMoved(int slot, int value) {
  if (slot < 0 || slot >= kSlots) return;
  Strip& s = strips_[size_t(slot)];
  s.hostFader = value;
  // Pro Tools never moves a fader a hand is holding.
  if (!s.touched) {
    if (auto at = deskStripAt(slot)) {
      desk_.sendFader(*at->unit, at->strip, value);
      s.deskFader = value;
    }
  }
  updateTopRow(slot, false);
  mirror(slot);
}

void Bridge::hostStripLED(int slot, int key, bool on) {
  if (slot < 0 || slot >= kSlots) return;
  strips_[size_t(slot)].leds[size_t(key)] = on;
  auto button = ButtonMap::huiToStrip.find(uint8_t(key));
  if (button != ButtonMap::huiToStrip.end())
    if (auto at = deskStripAt(slot)) desk_.send(*at->unit, {DigiEnc::led(button->second, at->strip, on)});
  mirror(slot);
}

void Bridge::hostSectionLED(HUISwitch sw, bool on) {
  sectionLEDs_[sw] = on;
  if (DeskUnit* target = mainTarget()) sendSectionLED(*target, sw, on);
}

void Bridge::sendSectionLED(DeskUnit& unit, HUISwitch sw, bool on) {
  std::vector<std::vector<uint8_t>> messages;
  for (const ButtonLink* row : ButtonMap::forHUI(buttons_, sw.zone, sw.key))
    messages.push_back(DigiEnc::led(row->deskButton, row->deskZone, on));
  if (!messages.empty()) desk_.send(unit, messages);
}

void Bridge::sendStripLEDs(const DeskStrip& at, int slot) {
  const Strip& s = strips_[size_t(slot)];
  std::vector<std::vector<uint8_t>> messages;
  for (const auto& [key, button] : ButtonMap::huiToStrip)
    if (key < 8) messages.push_back(DigiEnc::led(button, at.strip, s.leds[key]));
  if (!messages.empty()) desk_.send(*at.unit, messages);
}

void Bridge::hostRing(int slot, int value) {
  if (slot < 0 || slot >= kSlots) return;
  strips_[size_t(slot)].ring = value;
  if (auto at = deskStripAt(slot))
    desk_.send(*at->unit, {DigiEnc::ring(at->unit->traits().family, at->strip, DigiEnc::ringMask(value))});
}

void Bridge::hostMeter(int slot, bool right, int level) {
  if (slot < 0 || slot >= kSlots) return;
  Strip& s = strips_[size_t(slot)];
  s.meter[right ? 1 : 0] = level;
  s.peak = std::max(s.peak, level);
  if (level > 11) s.lastClip = nowFn_();
  auto at = deskStripAt(slot);
  if (!at) return;
  desk_.send(*at->unit, {DigiEnc::meter(at->unit->traits().family, at->strip, right, DigiEnc::meterMask(level))});
}
