#include "app/settings_meaning.h"

#include "core/config.h"
#include "netmidi/address_ranges.h"
#include "netmidi/net_midi.h"

#include <algorithm>

namespace {

bool insidePrivateRanges(const AddressRange& range) {
  return std::ranges::any_of(kPrivateRanges, [&](std::string_view text) {
    const auto space = parseAddressRange(std::string(text));
    return space && range.prefix >= space->prefix && space->contains(range.base);
  });
}

std::string privateRangesText() {
  std::string text;
  for (auto r : kPrivateRanges) text += (text.empty() ? "" : ", ") + std::string(r);
  return text;
}

template <typename List>
bool holds(const List& list, const std::string& entry) {
  return std::ranges::find(list, entry) != list.end();
}

}  // namespace

SettingsMeaning settingsMeaning(const Config& c, const PageChange* page) {
  SettingsMeaning out;
  for (const auto& entry : c.networkMidi.invite)
    if (!hostAndPort(entry)) out.problems.push_back("networkMidi.invite: \"" + entry + "\" is not host:port");
  for (const auto& text : c.networkMidi.allow) {
    const auto range = parseAddressRange(text);
    if (!range) {
      out.problems.push_back("networkMidi.allow: \"" + text + "\" is not an address range (such as 192.168.1.0/24)");
      continue;
    }
    if (insidePrivateRanges(*range)) continue;
    if (!page)
      out.warnings.push_back("networkMidi.allow: \"" + text +
                             "\" reaches beyond the private, unique-local and link-local ranges: every address in "
                             "it may reach the network MIDI sessions and the page");
    else if (!holds(page->before.networkMidi.allow, text))
      out.problems.push_back("networkMidi.allow: \"" + text + "\" is not inside the private, unique-local and " +
                             "link-local ranges (" + privateRangesText() +
                             "); the page allows only those, the settings file on the box may allow more");
  }
  if (!c.scripting.host.empty() && c.scripting.user.empty())
    out.warnings.push_back("scripting.user: not set; Vantlow logs in to " + c.scripting.host +
                           " with the name of the account it runs as here");
  if (c.interface && c.interface->empty()) out.problems.push_back("interface: must not be empty (null for none)");
  if (page && c.interface && !c.interface->empty() && c.interface != page->before.interface &&
      !holds(page->interfaces, *c.interface)) {
    std::string known;
    for (const auto& name : page->interfaces) known += (known.empty() ? "" : ", ") + name;
    out.problems.push_back("interface: \"" + *c.interface + "\" is not one of this computer's Ethernet interfaces (" +
                           (known.empty() ? std::string("it has none") : known) + "); leave it empty to choose " +
                           "automatically");
  }
  return out;
}

SettingsCheck checkSettings(std::string_view text, const PageChange* page) {
  SettingsCheck out;
  out.problems = Config::problems(text);
  if (!out.problems.empty()) return out;
  auto settings = Config::decode(text);
  if (!settings) {
    out.problems.push_back("the settings do not decode");
    return out;
  }
  auto meaning = settingsMeaning(*settings, page);
  out.problems = std::move(meaning.problems);
  out.warnings = std::move(meaning.warnings);
  if (out.problems.empty()) out.settings = std::move(settings);
  return out;
}
