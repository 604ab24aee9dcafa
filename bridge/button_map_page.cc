#include "bridge/button_map_page.h"

#include "bridge/button_map.h"
#include "bridge/hui_switch.h"
#include "core/json_fields.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

using nlohmann::json;

namespace ButtonMapPage {
namespace {

constexpr std::array kLocals = std::to_array<LocalAction>({
    {"nudge", "Nudge: while held, the bank buttons move by one channel"},
    {"snapshot", "Snapshot: saves the faders as a snapshot"},
});

const LocalAction* localNamed(std::string_view word) {
  const auto* found = std::ranges::find(kLocals, word, &LocalAction::word);
  return found == kLocals.end() ? nullptr : found;
}

bool sameButton(const ButtonLink& row, int button, int zone) {
  return row.deskButton == button && row.deskZone == zone;
}

const ButtonLink* defaultOf(int button, int zone) {
  const auto& rows = ButtonMap::defaults();
  const auto found = std::ranges::find_if(rows, [&](const ButtonLink& r) { return sameButton(r, button, zone); });
  return found == rows.end() ? nullptr : &*found;
}

std::string buttonName(int button, int zone) {
  char text[48];
  std::snprintf(text, sizeof text, "Desk button 0x%02x in section 0x%02x", button, zone);
  return text;
}

std::string switchText(HUISwitch sw) {
  if (const auto* n = HUISwitches::named(sw))
    return "HUI switch " + std::string(n->name) + " (" + std::string(n->group) + ")";
  char text[48];
  std::snprintf(text, sizeof text, "HUI zone 0x%02x key %d", sw.zone, sw.key);
  return text;
}

json rowView(const ButtonLink& row, const std::map<HUISwitch, std::vector<std::string>>& users) {
  json out = {{"label", row.label},       {"deskButton", row.deskButton},
              {"deskZone", row.deskZone}, {"hui", nullptr},
              {"group", nullptr},         {"local", nullptr},
              {"notes", json::array()}};
  const ButtonLink* byDefault = defaultOf(row.deskButton, row.deskZone);
  out["isDefault"] = !byDefault || *byDefault == row;
  if (const auto sw = row.huiSwitch()) {
    out["does"] = "hui";
    out["text"] = switchText(*sw);
    if (const auto* n = HUISwitches::named(*sw)) {
      out["hui"] = n->name;
      out["group"] = n->group;
    }
    std::string others;
    for (const auto& label : users.at(*sw))
      if (label != row.label) others += (others.empty() ? "" : ", ") + label;
    if (!others.empty()) out["notes"].push_back("Its switch is also on " + others + ".");
  } else if (row.local) {
    out["local"] = *row.local;
    const auto* action = localNamed(*row.local);
    out["does"] = action ? "local" : "reported";
    out["text"] = action ? std::string(action->words) : "Only reported (\"" + *row.local + "\")";
  } else {
    out["does"] = "none";
    out["text"] = "Nothing";
    out["notes"].push_back("It has no action: a press is only reported.");
  }
  return out;
}

// One row's edit, in place.
std::expected<void, std::string> applyRow(std::vector<ButtonLink>& rows, const json& edit) {
  if (!edit.is_object()) return std::unexpected(std::string("Each changed row must be an object."));
  const auto button = JsonField::integer(edit, "deskButton", {0, 255});
  const auto zone = JsonField::integer(edit, "deskZone", {0, 255});
  if (!button || !zone) return std::unexpected(std::string("Each changed row names its deskButton and deskZone."));
  const std::string name = buttonName(int(*button), int(*zone));
  const auto row =
      std::ranges::find_if(rows, [&](const ButtonLink& r) { return sameButton(r, int(*button), int(*zone)); });
  if (row == rows.end()) return std::unexpected(name + " is not in the button map.");
  if (edit.contains("default")) {
    const ButtonLink* byDefault = defaultOf(int(*button), int(*zone));
    if (!byDefault) return std::unexpected(name + " has no default row.");
    *row = *byDefault;
    return {};
  }
  ButtonLink next{row->label, row->deskButton, row->deskZone, std::nullopt, std::nullopt, std::nullopt};
  if (auto hui = JsonField::text(edit, "hui")) {
    const auto* sw = HUISwitches::named(*hui);
    if (!sw) return std::unexpected(name + ": there is no HUI switch called \"" + *hui + "\".");
    next.huiZone = sw->sw.zone;
    next.huiKey = sw->sw.key;
  } else if (auto local = JsonField::text(edit, "local")) {
    if (!localNamed(*local)) return std::unexpected(name + ": \"" + *local + "\" is not a local action.");
    next.local = *local;
  } else if (!edit.contains("none")) {
    return std::unexpected(name + ": say what it does (hui, local, none or default).");
  }
  *row = std::move(next);
  return {};
}

}  // namespace

std::span<const LocalAction> localActions() { return kLocals; }

json view(std::span<const ButtonLink> rows) {
  std::map<HUISwitch, std::vector<std::string>> users;
  for (const auto& r : rows)
    if (const auto sw = r.huiSwitch()) users[*sw].push_back(r.label);
  json out = {{"rows", json::array()}, {"switches", json::array()}, {"locals", json::array()}};
  for (const auto& r : rows) out["rows"].push_back(rowView(r, users));
  for (const auto& n : HUISwitches::named()) {
    auto& groups = out["switches"];
    if (groups.empty() || groups.back()["group"] != n.group)
      groups.push_back({{"group", n.group}, {"names", json::array()}});
    groups.back()["names"].push_back(n.name);
  }
  for (const auto& l : kLocals) out["locals"].push_back({{"word", l.word}, {"words", l.words}});
  return out;
}

std::expected<std::vector<ButtonLink>, std::string> apply(std::span<const ButtonLink> rows, const json& edit) {
  if (!edit.is_object()) return std::unexpected(std::string("The change must be an object."));
  if (edit.value("defaults", false)) return ButtonMap::defaults();
  const auto changed = edit.find("rows");
  if (changed == edit.end() || !changed->is_array() || changed->empty())
    return std::unexpected(std::string("Nothing was changed."));
  std::vector<ButtonLink> out(rows.begin(), rows.end());
  for (const auto& e : *changed)
    if (auto done = applyRow(out, e); !done) return std::unexpected(done.error());
  return out;
}

}  // namespace ButtonMapPage
