// The status report: one picture of the desk units, the HUI ports, the displays and the named
// faders, taken in one step on the desk's queue, plus whether Pro Tools' scripting answers.

#include "bridge/bridge.h"
#include "commands/commands.h"
#include "commands/resolution.h"
#include "commands/tool_results.h"
#include "core/config.h"
#include "desk/desk_unit.h"
#include "desk/digi_frame.h"
#include "hui/hui_shape.h"

using nlohmann::json;

namespace {

// By the unit's place in line, one HUI port each, whatever its strips: the assistant service
// reads this text as it is, so it keeps that rule (the menu and the page show the slots the
// bridge gives each unit).
std::string fadersText(int unit, ExtraUnitMode extra) {
  constexpr int channels = HUIShape::channelsPerPort;
  if (unit < HUIShape::ports)
    return "Pro Tools faders " + std::to_string(HUIShape::slotOf(unit, 0) + 1) + "-" +
           std::to_string(HUIShape::slotOf(unit, channels - 1) + 1);
  return "extra (" + std::string(extraUnitModeName(extra)) + ")";
}

json unitObject(const DeskUnit& unit, int index, ExtraUnitMode extra) {
  json u = json::object();
  u["position"] = index + 1;
  u["unit"] = unit.label();
  u["name"] = unit.name;
  u["firmware"] = unit.version;
  u["state"] = std::string(unitStateText(unit.state));
  u["mac"] = macString(unit.mac);
  u["faders"] = fadersText(index, extra);
  // Messages the unit's full queue had no room for, this run (desk/desk_queue.h).
  u["dropped"] = unit.dropped();
  return u;
}

}  // namespace

json Commands::deskReport() const {
  json report = json::object();
  json units = json::array();
  const auto ordered = desk_.ordered();
  for (size_t i = 0; i < ordered.size(); ++i)
    units.push_back(unitObject(*ordered[i], int(i), bridge_.settings().extraUnits));
  report["desk_units"] = std::move(units);

  json ports = json::array();
  for (const HUIPortState& port : bridge_.huiPorts(now())) {
    json p = json::object();
    p["port"] = port.name;
    p["connected"] = port.connected;
    ports.push_back(std::move(p));
  }
  report["pro_tools_hui"] = std::move(ports);

  report["counter"] = bridge_.counterText();
  auto [line1, line2] = bridge_.mainDisplayText();
  report["pro_tools_display"] = json::array({line1, line2});

  json faders = json::array();
  for (int k = 0; k < Bridge::kSlots; ++k) {
    const StripView s = bridge_.strip(k);
    const std::string name = Resolution::trimmed(s.name);
    if (name.empty()) continue;
    json f = json::object();
    f["fader"] = k + 1;
    f["name"] = name;
    f["db"] = ToolResults::tenth(s.db);
    f["mute"] = s.muted;
    f["solo"] = s.soloed;
    f["rec"] = s.recArmed;
    faders.push_back(std::move(f));
  }
  report["faders"] = std::move(faders);
  return report;
}

Commands::Task<json> Commands::status() {
  // The desk step ends here; what follows is added to the finished report off the desk's queue.
  json report = co_await onDesk([this] { return deskReport(); });
  report["ok"] = true;
  report["scripting_connected"] = ptsl_.connected();
  // Both network readings are optional: when one is not set, its key is absent from the report,
  // not null.
  if (networkMidiReport) report["network_midi"] = networkMidiReport();
  if (networkMidiSeen) report["seen_on_network"] = networkMidiSeen();
  co_return report;
}
