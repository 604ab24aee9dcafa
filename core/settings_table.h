#pragma once
// Every setting of "config.json", one row each: its key, the field of Config it fills, its
// kind, how strictly the file's reader takes it, whether the page shows or changes it, and
// where a change is put in force. The codec (Config::decode, encode, problems), the page's view
// of the settings and its changes (pageView, mergePageChange) and the program's putting of a
// change in force (changedParts) all walk this table; nothing else lists the keys.
//
// A new setting is one row in settings_table.cc, its field in Config (core/config.h), its
// lines in the README; when it applies at once, the part named in `applies` takes it.
//
// Strictness, as config.h's file format says it:
//   required  missing, or not of its JSON type, sets the whole file aside (every field its
//             default); a value of its type that breaks the rule does too, unless the row has
//             an `outcome` (then it is a warning, the field keeps its default)
//   optional  as required, but absent or null is allowed and means "not set"
//   lenient   inside a section ("networkMidi", "web", "scripting"): missing takes the default,
//             a bad value keeps the default with a warning naming the key and the outcome
//
// Pure data and pure functions; any thread. Built into the codec library (no std::expected).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct Config;

// Where a change made while the program runs is put in force: flags, as a change of who may
// connect applies in network MIDI and on the page alike. None: at the next start.
enum class Applies : uint8_t { restart = 0, netmidi = 1, bridge = 2, web = 4 };
constexpr Applies operator|(Applies a, Applies b) { return Applies(uint8_t(a) | uint8_t(b)); }
constexpr bool has(Applies set, Applies part) { return (uint8_t(set) & uint8_t(part)) != 0; }

enum class Strictness : uint8_t { required, optional, lenient };

// hidden: the page neither shows nor sends it (the device key, a secret; the unit order).
// shown: the page shows it and may send back what it was shown, never another value (set in
// the settings file on the box alone). changed: the page changes it.
enum class OnPage : uint8_t { hidden, shown, changed };

enum class SettingKind : uint8_t {
  boolean,  // true or false
  integer,  // a whole number in [min, max], a multiple of `step` when step > 1
  number,   // any number
  text,     // a string
  sshName,  // a string ssh reads as one name: empty, or no option, space, quote or '@'
  texts,    // an array of strings
  choice,   // one of `choices`
  textMap,  // an object whose members are strings; another member is left out, a warning
};

struct Setting {
  std::string_view key = {};  // its path in the file: "vpotInvert", "networkMidi.firstPort"
  SettingKind kind = SettingKind::text;
  Strictness strictness = Strictness::required;
  OnPage page = OnPage::hidden;
  Applies applies = Applies::restart;
  std::string_view want = {};     // the rule as "must be <want>": "an even port number from 1024 to 65528"
  std::string_view label = {};    // the page's words for it; the restart answer names it so
  std::string_view outcome = {};  // what a bad value is read as ("using the default"); see above
  int64_t min = 0, max = 0, step = 1;
  std::span<const std::string_view> choices = {};
  // A list of this computer's the page offers the value from, beside "automatic" (null) and a
  // name typed by hand ("ethernetInterfaces": the status's ethernet_interfaces); the value's
  // meaning is checked by settingsMeaning. Empty: none.
  std::string_view choicesFrom = {};
  // The field in Config, as JSON (null: not set, for optional rows), and the setter, given a
  // value that fits the row.
  nlohmann::json (*get)(const Config&) = nullptr;
  void (*set)(Config&, const nlohmann::json&) = nullptr;

  // The section it sits in ("networkMidi"), empty at the top; and its name inside that.
  std::string_view section() const;
  std::string_view member() const;
};

// A section: an object of lenient rows. `outcome`: what a section that is not an object is
// read as. `written`: whether encode writes it for these settings (scripting only with a host).
struct SettingsSection {
  std::string_view key = {};
  std::string_view outcome = {};
  bool (*written)(const Config&) = nullptr;
  bool nullMeansAbsent = false;  // null reads as a section that is not there
};

std::span<const Setting> settingsTable();
std::span<const SettingsSection> settingsSections();
// The row of `key` ("networkMidi.allow"), or nullptr.
const Setting* settingNamed(std::string_view key);

// Whether `parent[name]` (present) is of the row's JSON type: a string for text, choice and
// sshName; an array of strings for texts; any number for number and integer; … A value of the
// wrong type fails a required row outright.
bool settingHasType(const Setting& row, const nlohmann::json& parent, std::string_view name);
// Whether it also keeps the row's rule (range, step, choices, ssh's reading).
bool settingFits(const Setting& row, const nlohmann::json& parent, std::string_view name);

// The page's view: every row it shows or changes, at its path, with the values of `config`.
nlohmann::json pageView(const Config& config);
// What the page needs to draw its settings form: per row it shows, the key, label, kind, the
// choices or bounds (or the list it offers them from, "choicesFrom"), whether it changes it, and
// "at once" or "after a restart".
nlohmann::json pageForm();

// Puts the page's change into `file` (the settings as written): each member the page changes
// is taken as it comes (the codec checks it next). A member of no row, or of a hidden row, is
// a problem ("<key>: is not a setting the page changes"); so is another value for a row the
// page only shows ("<key>: is set in the settings file on the box, not from the page"), while
// the value the file already has passes, as a page sends back what it was shown. A section
// that is not an object is "<section>: must be an object".
std::vector<std::string> mergePageChange(const nlohmann::json& change, nlohmann::json& file);

// The parts that must take `after` in place of `before` (the union of the changed rows'
// `applies`), and the labels of the changed rows that wait for a restart.
struct SettingsChange {
  Applies parts = Applies::restart;
  std::vector<std::string> atRestart;
};
SettingsChange changedParts(const Config& before, const Config& after);
