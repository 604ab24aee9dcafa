// The displays: strip names and top rows on the scribble strips, the main display on an extra
// unit, the time counter, mirrored strips, and repainting a unit that has come online.

#include "bridge/bridge.h"

#include "core/ascii.h"
#include "core/config.h"
#include "desk/desk_unit.h"
#include "desk/digi_enc.h"
#include "desk/unit_kind.h"

#include <algorithm>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

constexpr auto kTopRowInterval = 80ms;
// An extra unit shows each 40-character line of the main display five characters a strip: the
// whole line on eight strips.
constexpr size_t kMainDisplayPiece = 5;

std::string piece(const std::string& line, size_t from, size_t count) {
  return from < line.size() ? line.substr(from, count) : std::string();
}

}  // namespace

void Bridge::hostScribble(int slot, const std::string& text) {
  strips_[size_t(slot)].name = text;
  if (auto at = deskStripAt(slot)) writeName(*at, text);
  updateTopRow(slot, true);
  mirror(slot);
  if (onChange) onChange();
}

void Bridge::writeName(const DeskStrip& at, const std::string& text) {
  const UnitTraits& unit = at.unit->traits();
  std::string name = trimSpaces(text);
  const int pad = std::max(0, (unit.scribbleWidth - int(name.size())) / 2);
  name.insert(0, size_t(pad), ' ');
  desk_.send(*at.unit, {DigiEnc::scribble(unit.family, unit.nameLine + at.strip, name, unit.scribbleWidth)});
}

void Bridge::updateTopRow(int slot, bool force) {
  if (slot < 0 || slot >= kSlots || settings_.topRow == TopRowMode::blank) return;
  auto at = deskStripAt(slot);
  if (!at || !at->unit->traits().hasTopRow) return;
  Strip& s = strips_[size_t(slot)];
  const Time now = nowFn_();
  // Nothing is recorded: the next fader event tries again. Checked before the text is made,
  // as most events of a moving fader fall inside the interval.
  if (!force && now - s.lastTopRowSent <= kTopRowInterval) return;

  std::string text;
  if (settings_.topRow == TopRowMode::name) {
    text = trimSpaces(s.name);
  } else {
    const double db = settings_.taper.db(s.touched ? s.deskFader : s.hostFader);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%+.1f", db);
    text = db <= -150 ? "-inf" : buffer;
  }
  if (!force && text == s.lastTopRow) return;
  s.lastTopRow = text;
  s.lastTopRowSent = now;
  const UnitTraits& unit = at->unit->traits();
  text.insert(0, size_t(std::max(0, unit.topRowWidth - int(text.size()))), ' ');
  DigiEnc::scribbleInto(topRow_[0], unit.family, unit.topRowLine + at->strip, text, unit.topRowWidth);
  desk_.send(*at->unit, topRow_);
}

void Bridge::hostMainDisplay(int zone, const std::string& text) {
  mainDisplay_[size_t(zone)] = text;
  paintExtraDisplays();
}

std::pair<std::string, std::string> Bridge::mainDisplayText() const {
  return {mainDisplay_[0] + mainDisplay_[1] + mainDisplay_[2] + mainDisplay_[3],
          mainDisplay_[4] + mainDisplay_[5] + mainDisplay_[6] + mainDisplay_[7]};
}

void Bridge::paintExtraDisplays() {
  if (settings_.extraUnits != ExtraUnitMode::display) return;
  auto all = slots();
  if (all.size() <= size_t(kSlots)) return;
  // Only the first unit behind the slots that reach Pro Tools shows the main display.
  DeskUnit* unit = all[size_t(kSlots)].unit;
  const UnitTraits& traits = unit->traits();
  // Two lines per strip: the top row and the name line.
  if (!traits.hasTopRow) return;
  auto [line1, line2] = mainDisplayText();
  for (int u = 0; u < traits.strips; ++u) {
    const size_t from = kMainDisplayPiece * size_t(u);
    desk_.send(*unit, {DigiEnc::scribble(traits.family, traits.topRowLine + u, piece(line1, from, kMainDisplayPiece),
                                         traits.topRowWidth),
                       DigiEnc::scribble(traits.family, traits.nameLine + u, piece(line2, from, kMainDisplayPiece),
                                         traits.scribbleWidth)});
  }
}

void Bridge::hostTimecode(const std::map<int, uint8_t>& digits) {
  for (const auto& [position, byte] : digits)
    if (position >= 0 && position <= 7) timecode_[size_t(position)] = byte;
  paintCounter();
}

void Bridge::paintCounter() {
  DeskUnit* target = mainTarget();
  if (!target) return;
  std::array<uint8_t, 8> glyphs{};
  uint8_t dots = 0;
  for (int p = 0; p < 8; ++p) {
    const uint8_t b = timecode_[size_t(7 - p)];
    const int digit = b & 0x0F;
    glyphs[size_t(p)] = digit > 9 ? 0 : Seg7::glyph(char('0' + digit));
    if (p < 7 && (b & 0x10)) dots |= uint8_t(1 << p);
  }
  const UnitTraits& traits = target->traits();
  desk_.send(*target, {DigiEnc::counter(traits.family, traits.counterAddress, glyphs, dots)});
}

std::string Bridge::counterText() const {
  std::string out;
  for (int p = 0; p < 8; ++p) {
    const uint8_t b = timecode_[size_t(7 - p)];
    const int digit = b & 0x0F;
    out += digit > 9 ? ' ' : char('0' + digit);
    if (b & 0x10) out += '.';
  }
  return out;
}

void Bridge::mirror(int slot) {
  if (settings_.extraUnits != ExtraUnitMode::mirror) return;
  const Strip& s = strips_[size_t(slot)];
  auto all = slots();
  for (size_t a = size_t(slot) + kSlots; a < all.size(); a += kSlots) {
    const DeskStrip& at = all[a];
    desk_.sendFader(*at.unit, at.strip, s.hostFader);
    writeName(at, s.name);
    sendStripLEDs(at, slot);
  }
}

void Bridge::repaint(DeskUnit& unit) {
  auto all = slots();
  const UnitTraits& traits = unit.traits();
  for (size_t slot = 0; slot < all.size(); ++slot) {
    const DeskStrip& at = all[slot];
    if (at.unit != &unit) continue;
    if (slot >= size_t(kSlots)) {
      if (settings_.extraUnits == ExtraUnitMode::dark) {
        const char* text = at.strip == 0 ? "VANT" : at.strip == 1 ? "LOW" : "";
        desk_.send(unit, {DigiEnc::scribble(traits.family, traits.nameLine + at.strip, text, traits.scribbleWidth)});
      }
      continue;
    }
    const Strip& s = strips_[slot];
    desk_.sendFader(unit, at.strip, s.hostFader);
    writeName(at, s.name);
    updateTopRow(int(slot), true);
    sendStripLEDs(at, int(slot));
    desk_.send(unit, {DigiEnc::ring(traits.family, at.strip, DigiEnc::ringMask(s.ring))});
  }
  if (&unit == mainTarget()) {
    for (const auto& [sw, on] : sectionLEDs_) sendSectionLED(unit, sw, on);
    desk_.send(unit, {DigiEnc::counterSetup(traits.family, traits.counterAddress)});
    paintCounter();
  }
  paintExtraDisplays();
  for (int slot = 0; slot < kSlots; ++slot) mirror(slot);
  if (onChange) onChange();
}

void Bridge::clearTopRows() {
  for (int slot = 0; slot < kSlots; ++slot) {
    auto at = deskStripAt(slot);
    if (!at || !at->unit->traits().hasTopRow) continue;
    Strip& s = strips_[size_t(slot)];
    s.lastTopRow.clear();
    const UnitTraits& unit = at->unit->traits();
    DigiEnc::scribbleInto(topRow_[0], unit.family, unit.topRowLine + at->strip,
                          std::string(size_t(unit.topRowWidth), ' '), unit.topRowWidth);
    desk_.send(*at->unit, topRow_);
  }
}
