#include "desk/digi_dec.h"

#include "desk/digi_frame.h"
#include "desk/unit_kind.h"

namespace {

DeskEvent decodeSwitch(const DigiMsg::Note& note, const UnitTraits& traits) {
  const int zone = note.b & 0x3F;
  const bool down = (note.b & 0x40) != 0;
  if (note.a >= DigiDec::kFirstSectionButton || zone >= traits.strips)
    return {DeskEvent::SectionButton{note.a, zone, down}};
  if (note.a == DigiDec::kTouchSensor) return {DeskEvent::Touch{zone, down}};
  return {DeskEvent::StripButton{zone, note.a, down}};
}

}  // namespace

DeskEvent DigiDec::decode(const DigiMsg& message, const UnitTraits& traits) {
  if (const auto* note = std::get_if<DigiMsg::Note>(&message.value)) return decodeSwitch(*note, traits);
  const auto* cc = std::get_if<DigiMsg::CC>(&message.value);
  if (!cc) return {};
  const int number = cc->a, value = cc->b;
  if (number < 0x20) {
    coarse_[size_t(number)] = cc->b;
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
