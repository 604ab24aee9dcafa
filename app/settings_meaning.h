#pragma once
// What the settings' values mean beyond their kinds (Config::problems checks those): the one
// check that --check-config runs on the settings file and the page runs on a change it sends.
// Pure: the caller passes this computer's Ethernet interfaces.
//
// For every source: each invite entry is host:port, each allowed range a range, and the
// interface, when set, not empty. A range that reaches beyond the private, unique-local and
// link-local ranges (kPrivateRanges) is the owner's word in the file, said as a warning; from
// the page it is refused, as is an interface that is not one of this computer's Ethernet
// interfaces. What a change from the page leaves as it was (a range the settings already
// allow, the interface they already name) passes: the file may say more than the page.

#include "core/config.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the page may open the sessions and the page itself: 10/8, 172.16/12, 192.168/16 (private),
// 100.64/10 (shared address space), fc00::/7 (unique local), fe80::/10 (link-local).
inline constexpr std::string_view kPrivateRanges[] = {"10.0.0.0/8",    "172.16.0.0/12", "192.168.0.0/16",
                                                      "100.64.0.0/10", "fc00::/7",      "fe80::/10"};

struct SettingsMeaning {
  std::vector<std::string> problems;  // each refuses the settings: "key: what is wrong"
  std::vector<std::string> warnings;  // said, never refused
};

// A change from the page: the settings in force it changes, and the names of this computer's
// Ethernet interfaces (those `--interfaces` lists).
struct PageChange {
  const Config& before;
  std::vector<std::string> interfaces;
};

// The settings from the file (no `page`) or as a change from the page would make them.
SettingsMeaning settingsMeaning(const Config& settings, const PageChange* page = nullptr);

// The one check of a settings text, which --check-config runs on the file and the page on the
// file as its change would make it, so both refuse a value with the same words: its kinds
// (Config::problems), then, when it decodes, what its values mean. `settings`: the decoded
// settings when there is no problem.
struct SettingsCheck {
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
  std::optional<Config> settings;
};
SettingsCheck checkSettings(std::string_view text, const PageChange* page = nullptr);
