#include "desk/digi_dec.h"

#include "desk/digi_frame.h"
#include "desk/unit_kind.h"

namespace {

DeskEvent decodeSwitch(const DigiMsg::Note& note, const UnitTraits& traits) {
  const int zone = note.velocity & 0x3F;
  const bool down = (note.velocity & 0x40) != 0;
  if (note.key >= DigiDec::kFirstSectionButton || zone >= traits.strips)
    return {DeskEvent::SectionButton{note.key, zone, down}};
  if (note.key == DigiDec::kTouchSensor) return {DeskEvent::Touch{zone, down}};
  return {DeskEvent::StripButton{zone, note.key, down}};
}

}  // namespace

DeskEvent DigiDec::decode(const DigiMsg& message, const UnitTraits& traits) {
  if (const auto* note = std::get_if<DigiMsg::Note>(&message.value)) return decodeSwitch(*note, traits);
  const auto* cc = std::get_if<DigiMsg::CC>(&message.value);
  if (!cc) return {};
  const int number = cc->controller, value = cc->value;
  if (number < 0x20) {
    coarse_[size_t(number)] = cc->value;
    return {};
  }
  if (number < 0x40) {
    const int strip = number - 0x20;
    return {DeskEvent::Fader{strip, coarse_[size_t(strip)] * 8 + value / 16}};
  }
  if (number == kJog) return {DeskEvent::Jog{value - 64}};
  if (number < kFirstVpot + traits.strips) return {DeskEvent::Vpot{number - kFirstVpot, value - 64}};
  return {};
}
