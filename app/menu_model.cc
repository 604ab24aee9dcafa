#include "app/menu_model.h"

#include "core/config.h"
#include "desk/desk_unit.h"
#include "hui/hui_shape.h"

#include <boost/url/parse.hpp>

#include <algorithm>

namespace {

MenuItem status(std::string text) { return {MenuItem::Kind::status, std::move(text), false, MenuAction::none, {}}; }
MenuItem separator() { return {MenuItem::Kind::separator, {}, false, MenuAction::none, {}}; }
MenuItem action(std::string text, MenuAction a, std::optional<bool> checked = {}) {
  return {MenuItem::Kind::action, std::move(text), true, a, checked};
}

const char* stateMark(UnitState s) {
  switch (s) {
    case UnitState::online:
      return "🟢";
    case UnitState::waking:
      return "🟡";
    case UnitState::heard:
    case UnitState::offline:
      break;
  }
  return "⚪️";
}

std::string unitLine(const MenuState::Unit& unit, int n, ExtraUnitMode extra) {
  std::string line = std::string(stateMark(unit.state)) + " " + std::to_string(n) + ". " + unit.label + " — ";
  const std::string extraText = "extra (" + std::string(extraUnitModeName(extra)) + ")";
  if (!unit.faders) return line + extraText;
  line += "Pro Tools faders " + std::to_string(unit.faders->first) + "–" + std::to_string(unit.faders->last);
  // A unit that reaches past the last slot: its other strips are extra.
  if (unit.extraStrips > 0) line += "; " + std::to_string(unit.extraStrips) + " strips " + extraText;
  return line;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

MenuModel MenuModel::build(const MenuState& state) {
  MenuModel m;
  for (const auto& u : state.units)
    if (u.state == UnitState::online) m.anyOnline = true;
  m.title = std::string(kMark) + (m.anyOnline ? "" : "·");

  auto& items = m.items;
  items.push_back(status("Vantlow — Orvek"));
  items.push_back(separator());
  if (state.problem) items.push_back(status("⚠️ " + *state.problem));
  if (state.units.empty()) {
    items.push_back(status("Desk: not heard yet — check the Ethernet switch and power"));
  } else {
    int n = 0;
    for (const auto& u : state.units) items.push_back(status(unitLine(u, ++n, state.extraUnits)));
  }
  if (state.huiPortsConnected > 0)
    items.push_back(status("🟢 Pro Tools HUI: " + std::to_string(state.huiPortsConnected) + " of " +
                           std::to_string(HUIShape::ports) + " connected"));
  else
    items.push_back(status("⚪️ Pro Tools HUI: not connected (Setup > Peripherals > MIDI Controllers)"));
  for (const auto& line : state.networkSessions)
    items.push_back(status(std::string(line.find(" — connected") != std::string::npos ? "🟢 " : "⚪️ ") + line));
  if (state.seen) items.push_back(status(*state.seen));
  if (state.tunnel) {
    // Through SSH the tunnel's sentence says more than the client: why it is down, or where.
    const bool up = state.tunnel->connected && state.scriptingConnected;
    items.push_back(status(std::string(up ? "🟢 " : "⚪️ ") + state.tunnel->sentence +
                           (state.tunnel->connected && !state.scriptingConnected ? " (waiting for Pro Tools)" : "")));
    if (state.tunnel->hostKey) items.push_back(status("Pro Tools computer's host key: " + *state.tunnel->hostKey));
  } else {
    items.push_back(status(state.scriptingConnected ? "🟢 Pro Tools scripting: connected"
                                                    : "⚪️ Pro Tools scripting: waiting for Pro Tools"));
  }
  items.push_back(status(state.voiceLinkOnline ? "🟢 Voice link: online" : "⚪️ Voice link: offline"));
  items.push_back(status("Link code for the phone app: " + state.linkCode));
  items.push_back(separator());
  for (size_t k = 0; k < state.pairOffers.size(); ++k) {
    items.push_back(action(state.pairOffers[k].text, MenuAction::pairWith, state.pairOffers[k].inForce));
    items.back().argument = int(k);
  }
  items.push_back(action("Open the Vantlow phone app", MenuAction::openWeb));
  items.push_back(action("Save a snapshot of every fader", MenuAction::snapshot));
  items.push_back(action("Show the data folder", MenuAction::openFolder));
  items.push_back(action("Start Vantlow at login", MenuAction::startAtLogin, state.startAtLogin));
  items.push_back(separator());
  items.push_back(action("Quit Vantlow", MenuAction::quit));
  return m;
}

std::string statusSummary(const MenuState& state) {
  std::string line;
  if (state.problem) line = "Problem: " + *state.problem + "; ";
  const auto online = std::count_if(state.units.begin(), state.units.end(),
                                    [](const MenuState::Unit& u) { return u.state == UnitState::online; });
  line += state.units.empty()
              ? std::string("Desk: not heard yet")
              : "Desk: " + std::to_string(online) + " of " + std::to_string(state.units.size()) + " units online";
  line += "; Pro Tools HUI: " + std::to_string(state.huiPortsConnected) + " of " + std::to_string(HUIShape::ports) +
          " connected";
  if (!state.networkSessions.empty()) {
    const auto connected =
        std::count_if(state.networkSessions.begin(), state.networkSessions.end(),
                      [](const std::string& l) { return l.find(" — connected") != std::string::npos; });
    line += "; network MIDI: " + std::to_string(connected) + " of " + std::to_string(state.networkSessions.size()) +
            " sessions connected";
  }
  return line;
}

std::optional<std::string> phoneAppPage(const std::string& cloudURL) {
  std::string page = replaceAll(replaceAll(cloudURL, "wss://", "https://"), "/link", "/");
  auto url = boost::urls::parse_absolute_uri(page);
  if (!url || url->host().empty()) return std::nullopt;
  return page;
}
