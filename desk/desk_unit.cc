#include "desk/desk_unit.h"

#include "core/ascii.h"
#include "desk/desk_outbox.h"
#include "desk/unit_kind.h"

std::string_view unitStateText(UnitState state) {
  switch (state) {
    case UnitState::heard: return "heard";
    case UnitState::waking: return "waking";
    case UnitState::online: return "online";
    case UnitState::offline: return "offline";
  }
  return "heard";
}

std::string DeskUnit::label() const {
  if (kind == UnitKind::main) return "Main";
  if (kind == UnitKind::control24) return "Control|24";
  if (name.empty()) return "Unit";
  std::string out = name;
  bool wordStart = true;
  for (char& c : out) {
    const char was = c;
    c = wordStart ? asciiUpper(c) : asciiLower(c);
    wordStart = asciiSpace(was);
  }
  return out;
}

bool DeskUnit::busy() const { return DeskOutbox::busy(*this); }

std::optional<uint32_t> DeskUnit::inFlightCounter() const {
  if (!inFlight_) return std::nullopt;
  return inFlight_->sendCounter;
}
