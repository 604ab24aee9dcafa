#include "core/settings_table.h"

#include "core/config.h"
#include "core/json_fields.h"

#include <algorithm>
#include <array>

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 3> kExtraUnitChoices = {"display", "dark", "mirror"};
constexpr std::array<std::string_view, 3> kTopRowChoices = {"db", "name", "blank"};

constexpr std::string_view kDefault = "using the default";
constexpr std::string_view kOnThisComputer = "Pro Tools is reached on this computer";
constexpr std::string_view kBoolean = "true or false";
constexpr std::string_view kTexts = "a list of texts";
constexpr std::string_view kPort = "a port number from 1 to 65535";
constexpr std::string_view kSSHName = "a name without spaces, quotes or '@' that does not start with '-'";

// A field of Config as JSON and back; the value given to `set` fits its row.
#define FIELD(expr)                                            \
  .get = [](const Config& c) { return json(c.expr); },         \
  .set = [](Config& c, const json& v) { v.get_to(c.expr); }

// The settings, in the order the codec reads and reports them: the top-level members, then
// each section's.
const Setting kSettings[] = {
    {.key = "unitOrder",
     .kind = SettingKind::texts,
     .strictness = Strictness::required,
     .page = OnPage::hidden,
     .applies = Applies::restart,
     .want = kTexts,
     .label = "the order of the desk units",
     FIELD(unitOrder)},
    {.key = "interface",
     .kind = SettingKind::text,
     .strictness = Strictness::optional,
     .page = OnPage::changed,
     .applies = Applies::restart,
     .want = "a text or null",
     .label = "the desk interface",
     .choicesFrom = "ethernetInterfaces",
     .get = [](const Config& c) { return c.interface ? json(*c.interface) : json(nullptr); },
     .set =
         [](Config& c, const json& v) {
           c.interface = v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
         }},
    {.key = "cloudURL",
     .kind = SettingKind::text,
     .strictness = Strictness::required,
     .page = OnPage::shown,
     .applies = Applies::restart,
     .want = "a text",
     .label = "the assistant service",
     FIELD(cloudURL)},
    // The device key is a secret: never on the page.
    {.key = "deviceKey",
     .kind = SettingKind::text,
     .strictness = Strictness::required,
     .page = OnPage::hidden,
     .applies = Applies::restart,
     .want = "a text",
     .label = "the device key",
     FIELD(deviceKey)},
    {.key = "extraUnits",
     .kind = SettingKind::choice,
     .strictness = Strictness::required,
     .page = OnPage::changed,
     .applies = Applies::bridge,
     .want = "one of \"display\", \"dark\", \"mirror\"",
     .label = "units beyond the 32 Pro Tools faders",
     .choices = kExtraUnitChoices,
     .get = [](const Config& c) { return json(std::string(extraUnitModeName(c.extraUnits))); },
     .set = [](Config& c, const json& v) { c.extraUnits = *extraUnitModeNamed(v.get<std::string>()); }},
    {.key = "vpotInvert",
     .kind = SettingKind::boolean,
     .strictness = Strictness::required,
     .page = OnPage::changed,
     .applies = Applies::bridge,
     .want = kBoolean,
     .label = "V-pots turn the other way",
     FIELD(vpotInvert)},
    {.key = "jogInvert",
     .kind = SettingKind::boolean,
     .strictness = Strictness::required,
     .page = OnPage::changed,
     .applies = Applies::bridge,
     .want = kBoolean,
     .label = "the jog wheel turns the other way",
     FIELD(jogInvert)},
    // Any other text always showed the dB readout; it still does, with a warning.
    {.key = "topRow",
     .kind = SettingKind::choice,
     .strictness = Strictness::required,
     .page = OnPage::changed,
     .applies = Applies::bridge,
     .want = "one of \"db\", \"name\", \"blank\"",
     .label = "the scribble strips' top row",
     .outcome = "the level in dB is shown",
     .choices = kTopRowChoices,
     .get = [](const Config& c) { return json(std::string(topRowModeName(c.topRow))); },
     .set = [](Config& c, const json& v) { c.topRow = *topRowModeNamed(v.get<std::string>()); }},
    {.key = "touchReleaseDebounce",
     .kind = SettingKind::number,
     .strictness = Strictness::required,
     .page = OnPage::changed,
     .applies = Applies::bridge,
     .want = "a number",
     .label = "seconds a fader's release waits",
     FIELD(touchReleaseDebounce)},
    {.key = "ptslEnabled",
     .kind = SettingKind::boolean,
     .strictness = Strictness::required,
     .page = OnPage::hidden,
     .applies = Applies::restart,
     .want = kBoolean,
     .label = "Pro Tools scripting",
     FIELD(ptslEnabled)},

    {.key = "networkMidi.enabled",
     .kind = SettingKind::boolean,
     .strictness = Strictness::lenient,
     .page = OnPage::changed,
     .applies = Applies::restart,
     .want = kBoolean,
     .label = "network MIDI on or off",
     .outcome = kDefault,
     FIELD(networkMidi.enabled)},
    // Who may connect: the sessions and the page alike.
    {.key = "networkMidi.ownSubnets",
     .kind = SettingKind::boolean,
     .strictness = Strictness::lenient,
     .page = OnPage::changed,
     .applies = Applies::netmidi | Applies::web,
     .want = kBoolean,
     .label = "this computer's own subnets may connect",
     .outcome = kDefault,
     FIELD(networkMidi.ownSubnets)},
    {.key = "networkMidi.firstPort",
     .kind = SettingKind::integer,
     .strictness = Strictness::lenient,
     .page = OnPage::changed,
     .applies = Applies::restart,
     .want = "an even port number from 1024 to 65528",
     .label = "network MIDI's first port",
     .outcome = kDefault,
     .min = 1024,
     .max = 65528,
     .step = 2,
     FIELD(networkMidi.firstPort)},
    {.key = "networkMidi.invite",
     .kind = SettingKind::texts,
     .strictness = Strictness::lenient,
     .page = OnPage::changed,
     .applies = Applies::netmidi | Applies::web,
     .want = kTexts,
     .label = "invited computers (host:port, one a line)",
     .outcome = kDefault,
     FIELD(networkMidi.invite)},
    {.key = "networkMidi.allow",
     .kind = SettingKind::texts,
     .strictness = Strictness::lenient,
     .page = OnPage::changed,
     .applies = Applies::netmidi | Applies::web,
     .want = kTexts,
     .label = "also allowed to connect (one address range a line)",
     .outcome = kDefault,
     FIELD(networkMidi.allow)},
    // Written by the menu's pairing, which puts it in force itself.
    {.key = "networkMidi.pair",
     .kind = SettingKind::textMap,
     .strictness = Strictness::lenient,
     .page = OnPage::hidden,
     .applies = Applies::netmidi,
     .want = "an object whose members are texts",
     .label = "paired sessions",
     .outcome = kDefault,
     .get = [](const Config& c) { return json(c.networkMidi.pair); },
     .set =
         [](Config& c, const json& v) {
           c.networkMidi.pair.clear();
           for (const auto& [key, value] : v.items())
             if (value.is_string()) c.networkMidi.pair[key] = value.get<std::string>();
         }},
    // The RTP MIDI recovery journal, both ways (netmidi/net_session.h); off only for a peer
    // that chokes on it (none known).
    {.key = "networkMidi.journal",
     .kind = SettingKind::boolean,
     .strictness = Strictness::lenient,
     .page = OnPage::changed,
     .applies = Applies::restart,
     .want = kBoolean,
     .label = "recover what the network loses (the recovery journal)",
     .outcome = kDefault,
     FIELD(networkMidi.journal)},

    // The page's own switch and port would let a stranger close or move it: the file's alone.
    {.key = "web.enabled",
     .kind = SettingKind::boolean,
     .strictness = Strictness::lenient,
     .page = OnPage::shown,
     .applies = Applies::restart,
     .want = kBoolean,
     .label = "the page on or off",
     .outcome = kDefault,
     FIELD(web.enabled)},
    {.key = "web.port",
     .kind = SettingKind::integer,
     .strictness = Strictness::lenient,
     .page = OnPage::shown,
     .applies = Applies::restart,
     .want = kPort,
     .label = "the page's port",
     .outcome = kDefault,
     .min = 1,
     .max = 65535,
     FIELD(web.port)},

    {.key = "scripting.host",
     .kind = SettingKind::sshName,
     .strictness = Strictness::lenient,
     .page = OnPage::hidden,
     .applies = Applies::restart,
     .want = kSSHName,
     .label = "the Pro Tools computer",
     .outcome = kOnThisComputer,
     FIELD(scripting.host)},
    {.key = "scripting.user",
     .kind = SettingKind::sshName,
     .strictness = Strictness::lenient,
     .page = OnPage::hidden,
     .applies = Applies::restart,
     .want = kSSHName,
     .label = "the account there",
     .outcome = "using none",
     FIELD(scripting.user)},
    {.key = "scripting.port",
     .kind = SettingKind::integer,
     .strictness = Strictness::lenient,
     .page = OnPage::hidden,
     .applies = Applies::restart,
     .want = kPort,
     .label = "its SSH port",
     .outcome = "using 22",
     .min = 1,
     .max = 65535,
     FIELD(scripting.port)},
};

#undef FIELD

const SettingsSection kSections[] = {
    {.key = "networkMidi", .outcome = "using the defaults", .written = [](const Config&) { return true; }},
    {.key = "web", .outcome = "using the defaults", .written = [](const Config&) { return true; }},
    // Without a host, Pro Tools is on this computer and the file says nothing of it.
    {.key = "scripting",
     .outcome = kOnThisComputer,
     .written = [](const Config& c) { return !c.scripting.host.empty(); },
     .nullMeansAbsent = true},
};

// A host or user name that ssh reads as itself and nothing else: no option ('-'), no space or
// control character, nothing that would be a second word or a user in the host.
bool plainSSHName(const std::string& name) {
  if (name.empty() || name.front() == '-') return false;
  return std::ranges::none_of(name, [](char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return u <= 0x20 || u == 0x7f || ch == '@' || ch == '\'' || ch == '"' || ch == '\\';
  });
}

// The member at `key` of `object`, or nullptr.
const json* at(const json& object, const Setting& row) {
  const json* parent = &object;
  if (!row.section().empty()) parent = JsonField::object(object, row.section());
  return parent ? JsonField::find(*parent, row.member()) : nullptr;
}

void put(json& object, const Setting& row, json value) {
  if (row.section().empty())
    object[std::string(row.key)] = std::move(value);
  else
    object[std::string(row.section())][std::string(row.member())] = std::move(value);
}

std::string_view kindName(SettingKind kind) {
  switch (kind) {
    case SettingKind::boolean: return "boolean";
    case SettingKind::integer: return "integer";
    case SettingKind::number: return "number";
    case SettingKind::text:
    case SettingKind::sshName: return "text";
    case SettingKind::texts: return "texts";
    case SettingKind::choice: return "choice";
    case SettingKind::textMap: return "textMap";
  }
  return "text";
}

}  // namespace

std::string_view Setting::section() const {
  const auto dot = key.find('.');
  return dot == std::string_view::npos ? std::string_view() : key.substr(0, dot);
}

std::string_view Setting::member() const {
  const auto dot = key.find('.');
  return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

std::span<const Setting> settingsTable() { return kSettings; }
std::span<const SettingsSection> settingsSections() { return kSections; }

const Setting* settingNamed(std::string_view key) {
  for (const Setting& row : kSettings)
    if (row.key == key) return &row;
  return nullptr;
}

bool settingHasType(const Setting& row, const json& parent, std::string_view name) {
  const json* v = JsonField::find(parent, name);
  if (!v) return false;
  switch (row.kind) {
    case SettingKind::boolean: return v->is_boolean();
    case SettingKind::integer:
    case SettingKind::number: return v->is_number();
    case SettingKind::text:
    case SettingKind::sshName:
    case SettingKind::choice: return v->is_string() || (row.strictness == Strictness::optional && v->is_null());
    case SettingKind::texts: return JsonField::texts(parent, name).has_value();
    case SettingKind::textMap: return v->is_object();
  }
  return false;
}

bool settingFits(const Setting& row, const json& parent, std::string_view name) {
  if (!settingHasType(row, parent, name)) return false;
  switch (row.kind) {
    case SettingKind::integer: {
      const auto v = JsonField::integer(parent, name, {row.min, row.max});
      return v && *v % row.step == 0;
    }
    case SettingKind::sshName: {
      const auto v = JsonField::text(parent, name);
      return v && (v->empty() || plainSSHName(*v));
    }
    case SettingKind::choice: {
      const auto v = JsonField::text(parent, name);
      return v && std::ranges::find(row.choices, *v) != row.choices.end();
    }
    default: return true;
  }
}

json pageView(const Config& config) {
  json view = json::object();
  for (const Setting& row : kSettings)
    if (row.page != OnPage::hidden) put(view, row, row.get(config));
  return view;
}

json pageForm() {
  json rows = json::array();
  for (const Setting& row : kSettings) {
    if (row.page == OnPage::hidden) continue;
    json r = {{"key", row.key},
              {"label", row.label},
              {"kind", kindName(row.kind)},
              {"changes", row.page == OnPage::changed},
              {"applies", row.applies == Applies::restart ? "after a restart" : "at once"}};
    if (row.kind == SettingKind::integer) r.update({{"min", row.min}, {"max", row.max}, {"step", row.step}});
    if (!row.choices.empty()) r["choices"] = row.choices;
    if (!row.choicesFrom.empty()) r["choicesFrom"] = row.choicesFrom;
    if (row.strictness == Strictness::optional) r["nullable"] = true;
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<std::string> mergePageChange(const json& change, json& file) {
  std::vector<std::string> problems;
  auto take = [&](const std::string& key, const json& value) {
    const Setting* row = settingNamed(key);
    if (!row || row->page == OnPage::hidden) {
      problems.push_back(key + ": is not a setting the page changes");
    } else if (row->page == OnPage::shown) {
      const json* now = at(file, *row);
      if (!now || value != *now) problems.push_back(key + ": is set in the settings file on the box, not from the page");
    } else {
      put(file, *row, value);
    }
  };
  for (const auto& item : change.items()) {
    const std::string& key = item.key();
    const json& value = item.value();
    const bool section = std::ranges::any_of(kSections, [&](const SettingsSection& s) { return s.key == key; });
    if (!section) {
      take(key, value);
      continue;
    }
    if (!value.is_object()) {
      problems.push_back(key + ": must be an object");
      continue;
    }
    for (const auto& [member, v] : value.items()) take(key + "." + member, v);
  }
  return problems;
}

SettingsChange changedParts(const Config& before, const Config& after) {
  SettingsChange out;
  for (const Setting& row : kSettings) {
    if (row.get(before) == row.get(after)) continue;
    out.parts = out.parts | row.applies;
    if (row.applies == Applies::restart) out.atRestart.emplace_back(row.label);
  }
  return out;
}
