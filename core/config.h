#pragma once
// The user's settings, read once at start from "config.json" in the data folder. Each key is
// one row of core/settings_table.h, which the codec below walks: its kind, how strictly it is
// read, what the page does with it and where a change applies. Every long-lived part keeps its
// own copy of what it reads; nothing edits the settings while running but the menu's one-click
// pairing, which writes networkMidi.pair and hands it to network MIDI, and the page's settings
// (web/), each written atomically and handed to the parts that take a change at once (the
// table's `applies`: network MIDI, the bridge on the desk queue, the page's access list).
//
// File format: one JSON object. Every key but "interface", "networkMidi", "web" and "scripting" must be present
// with a value of the right type, and "extraUnits" must be one of "display", "dark", "mirror";
// otherwise the whole file is undecodable and every field takes its default. "topRow" should be
// one of "db", "name", "blank"; another text is a warning naming the key, and the dB readout is
// shown (it always was for such a text). "interface" may
// be absent or null (both mean absent). Unknown keys are ignored. The file holds the device
// key, a secret: it is written with mode 0600.
//
// "networkMidi" came later, so it is lenient: missing, it takes its defaults and the file is
// written back with them; a member that is missing or of the wrong kind takes its default and
// a bad one is a warning naming the key, never a reason to drop the rest of the file:
//   "networkMidi": {"enabled": true, "firstPort": 5004, "invite": ["studio-mac.local:5004"],
//                   "allow": ["10.0.0.0/8"], "ownSubnets": true,
//                   "pair": {"Vantlow 1": "Studio-Mac: Session 1"}}
// enabled: the four network MIDI sessions on or off. firstPort: control port of "Vantlow 1"
// (even, 1024-65528); session k uses firstPort + 2k and the port above it. invite: "host:port"
// of a computer's first session that Vantlow invites (session k invites port + 2k); those hosts
// may connect. allow: CIDR ranges allowed to connect besides loopback and, while ownSubnets is
// true, the subnets of this computer's interfaces that are not virtual. pair: for each of our
// sessions, the session it invites wherever that one is published, as
// "<host>: <session name>" (netmidi/pairing.h reads the texts; a member that is not a text is
// left out with a warning, the others kept). journal: the RTP MIDI recovery journal, sent and
// read (true unless a peer chokes on it; netmidi/net_session.h).

#include <version>
// The fuzz build (clang 14 on libstdc++ 12) has no std::expected; it only needs the codec, so
// loading and key making are left out there.
#if defined(__cpp_lib_expected)
#include "core/secure_random.h"

#include <expected>
#endif
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ExtraUnitMode { display, dark, mirror };

std::string_view extraUnitModeName(ExtraUnitMode mode);
std::optional<ExtraUnitMode> extraUnitModeNamed(std::string_view name);

// What the top row of a strip's scribble display shows on units that have one
// (UnitTraits::hasTopRow): the fader's level in dB ("db"), the track's name ("name"), nothing
// ("blank"). The texts are the settings file's.
enum class TopRowMode { db, name, blank };

std::string_view topRowModeName(TopRowMode mode);
std::optional<TopRowMode> topRowModeNamed(std::string_view name);

// The default assistant endpoint. The host is a reserved name that never resolves, until a
// service exists.
inline constexpr std::string_view kDefaultCloudURL = "wss://assistant.vantlow.invalid/link";

struct NetworkMidiSettings {
  bool enabled = true;
  int firstPort = 5004;
  std::vector<std::string> invite;
  std::vector<std::string> allow;
  bool ownSubnets = true;
  std::map<std::string, std::string> pair;  // our session's name -> "<host>: <session name>"
  bool journal = true;  // the RTP MIDI recovery journal, both ways
  bool operator==(const NetworkMidiSettings&) const = default;
};

// The page a browser on the studio network opens (web/web_server.h). "web" is read as leniently
// as "networkMidi"; missing, these defaults:
//   "web": {"enabled": true, "port": 7086}
struct WebSettings {
  bool enabled = true;
  int port = 7086;  // HTTPS; a port common software leaves free
  bool operator==(const WebSettings&) const = default;
};

// Pro Tools on another computer, its scripting reached through SSH (ptsl/ssh_tunnel.h). Read as
// leniently as "web"; missing, or without a host, Pro Tools is on this computer:
//   "scripting": {"host": "studio-mac.local", "user": "engineer", "port": 22}
// host: a host name or address (no spaces, not starting with '-'); user: the account there
// (empty: the same name as here); port: its SSH server's.
struct ScriptingSettings {
  std::string host;
  std::string user;
  int port = 22;
  bool operator==(const ScriptingSettings&) const = default;
};

struct Config {
  std::vector<std::string> unitOrder;
  std::optional<std::string> interface;
  std::string cloudURL{kDefaultCloudURL};
  std::string deviceKey;
  ExtraUnitMode extraUnits = ExtraUnitMode::display;
  bool vpotInvert = false;
  bool jogInvert = false;
  TopRowMode topRow = TopRowMode::db;
  double touchReleaseDebounce = 0.25;
  bool ptslEnabled = true;
  NetworkMidiSettings networkMidi;
  WebSettings web;
  ScriptingSettings scripting;

#if defined(__cpp_lib_expected)
  // Reads `folder`/config.json. A file that exists but does not decode is kept aside (see
  // core/files.h) and the defaults are used. When the key is then empty, a new key is made and
  // the record saved; when no key can be made (no working random source), the error says so
  // and nothing is written. Only a missing file is made afresh: one that is there but cannot be
  // read (permissions, an I/O error, a folder in its place) is an error naming it, and nothing
  // is written. First removes the leftovers of interrupted writes of the program's
  // own files from `folder` and its snapshots folder (removeLeftoverTemporaries).
  static std::expected<Config, std::string> load(const std::filesystem::path& folder,
                                                 const SecureRandom& random = {});
#endif
  // The program's start: load(Paths::support()). Without its settings and a device key the
  // program cannot run: the reason is logged (and shown on standard error) and the process ends
  // with status 1.
  static Config load();

  // Writes `folder`/config.json atomically: pretty-printed, keys sorted, no "interface" key
  // when absent, mode 0600. Failures are logged, never returned.
  void save() const;
  void save(const std::filesystem::path& folder) const;

#if defined(__cpp_lib_expected)
  // 24 characters from kKeyAlphabet, uniformly, from the system's secure random source; or
  // the source's failure, a sentence for the user.
  static std::expected<std::string, std::string> newKey(const SecureRandom& random = {});
#endif

  // The key's first eight characters as "ABCD-EFGH" (shorter keys: the first four of those
  // eight, "-", the last four of them; an empty key gives "-"). Characters as a reader counts
  // them, so a hand-edited key of any script gives whole characters.
  std::string linkCode() const;

  // `notes`, when given, receives a warning for each bad "networkMidi" member and "missing"
  // flags that the key was absent (the caller writes the defaults back).
  struct DecodeNotes {
    std::vector<std::string> warnings;
    bool networkMidiMissing = false;
  };
  static std::optional<Config> decode(std::string_view json, DecodeNotes* notes = nullptr);
  // Everything in a settings text that is not as the format above wants, one line each,
  // "<path>: <what is wrong>" ("networkMidi.firstPort: must be an even port number from 1024
  // to 65528", "colour: is not a setting", "deviceKey: missing (…)"), in the order: the strict
  // members, "networkMidi", unknown keys. A text that is not JSON gives one line, "not JSON: "
  // and where the parser stopped. Empty when the text is clean.
  static std::vector<std::string> problems(std::string_view json);
  std::string encode() const;

  bool operator==(const Config&) const = default;
};

// Capital letters without I and O, then the digits 2 to 9.
inline constexpr std::string_view kKeyAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
