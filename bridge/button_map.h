#pragma once
// The desk-button table. Strip buttons map onto a HUI channel's switches by a fixed table; section
// buttons (transport, edit modes, windows, keypad, function and automation keys, plug-in keys)
// map through the user-editable rows of "button-map.json" in the data folder, each linking one
// desk button (number, zone) to one HUI switch (zone, key) or to a local action. The same rows
// run backwards to light the desk's section LEDs.
//
// File format: a JSON array of objects in table order, each with "label" (string),
// "deskButton" and "deskZone" (integers 0-255), and where present "huiZone", "huiPort"
// (integers: the HUI switch's zone and its key within the zone, HUISwitch; the file calls the
// key "huiPort", ButtonLink::huiKey) and "local"
// (string); null or a missing optional key means absent; other keys
// are ignored. A file that does not decode is kept aside (core/files.h); a missing, empty or
// undecodable file is replaced by the 104 default rows.
//
// The program calls load() once at start-up and hands the rows to the Bridge (its Options);
// nothing here loads a file by itself. Rows are only read afterwards.

#include "bridge/hui_switch.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ButtonLink {
  std::string label;
  uint8_t deskButton = 0;
  uint8_t deskZone = 0;
  std::optional<int> huiZone;
  std::optional<int> huiKey;
  std::optional<std::string> local;  // "nudge", "snapshot", or a word only reported

  // A HUI switch message carries the zone in a 7-bit data byte and the key in six bits.
  bool sendable() const {
    return huiZone && huiKey && *huiZone >= 0 && *huiZone <= 127 && *huiKey >= 0 && *huiKey <= 63;
  }
  // The HUI switch the row names; nothing for a local row or a half-named one.
  std::optional<HUISwitch> huiSwitch() const {
    if (!huiZone || !huiKey) return std::nullopt;
    return HUISwitch{*huiZone, *huiKey};
  }
  bool operator==(const ButtonLink&) const = default;
};

namespace ButtonMap {

// Desk strip button -> HUI channel key (bridge/channel_key.h), and back. Strip buttons 02 (EQ)
// and 03 (Dynamics) and HUI key 0 (fader touch) have no entry; strip button 09 is the touch
// sensor.
extern const std::map<uint8_t, uint8_t> stripToHUI;
extern const std::map<uint8_t, uint8_t> huiToStrip;

// Reads `folder`/button-map.json, writing the defaults there when it is missing, empty or
// undecodable. Touches the disk: for start-up, not for the desk queue.
std::vector<ButtonLink> load(const std::filesystem::path& folder);

// Writes `rows` to `folder`/button-map.json, replacing the file atomically (core/files.h); the
// error names the file and the system's reason. Touches the disk: not for the desk queue. Left
// out of the fuzz build (clang 14 on libstdc++ 12 has no std::expected), which needs only the
// codec.
#if defined(__cpp_lib_expected)
std::expected<void, std::string> save(const std::filesystem::path& folder, std::span<const ButtonLink> rows);
#endif

const std::vector<ButtonLink>& defaults();
std::optional<std::vector<ButtonLink>> decode(std::string_view json);
std::string encode(std::span<const ButtonLink> rows);

// Every row linked to HUI switch (zone, key), in table order.
std::vector<const ButtonLink*> forHUI(std::span<const ButtonLink> rows, int zone, int key);

// The row a spoken or typed name refers to: lower case, blanks removed; an equal label first,
// else the first label containing the name.
const ButtonLink* byName(std::span<const ButtonLink> rows, std::string_view name);

}  // namespace ButtonMap
