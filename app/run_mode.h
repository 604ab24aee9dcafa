#pragma once
// The ways the program runs, chosen from the command line. "status" as the first argument asks
// the running program for its status; only "--json" may follow it. "scripting-key" and
// "scripting-trust" as the first argument take nothing after them. Otherwise options are
// matched anywhere in the list, exactly and case-sensitively. The first that matches wins:
// "--help", "--version", "--selftest", "--interfaces", "--check-config", then "--listen"; with
// none of them the tray application starts. The only other words allowed are the one right
// after the first "--listen" (the interface listen mode reads) and the one right after the
// first "--check-config" (the settings file it reads), each when it does not begin with "-".
// Anything else refuses the whole line, so a mistyped option never starts the bridge.

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

enum class RunMode {
  help,
  version,
  selftest,
  interfaces,
  checkConfig,
  listen,
  setWebPassword,
  status,
  scriptingKey,
  scriptingTrust,
  tray
};

// A command line the program refuses: the first argument it does not take. description() is
// the line the program prints for it: "vantlow: unknown option '--bogus'" for a word beginning
// with "-", else "vantlow: unexpected argument 'extra'".
struct UsageError {
  std::string argument;

  std::string description() const;
  bool operator==(const UsageError&) const = default;
};

// `args` holds the program path first (an empty list is the same as the path alone).
std::expected<RunMode, UsageError> chooseMode(const std::vector<std::string>& args);

// The word right after the first `option` when it does not begin with "-" (listen mode's
// interface, the settings file --check-config reads).
std::optional<std::string> wordAfter(const std::vector<std::string>& args, const std::string& option);

// The one usage line (the first line of the help text).
void printUsage(std::ostream& out);

// One line per Ethernet interface, with or without link: the name, two blanks, the MAC.
void printInterfaces(std::ostream& out);

// The usage text: the four modes, and where the settings file is for this user.
void printHelp(std::ostream& out);

// "Vantlow " and the version, one line.
void printVersion(std::ostream& out);

// --check-config: reads `file` (the user's settings file when none is given) and prints to
// `out` each of its problems (Config::problems, then what the values mean: settingsMeaning),
// one a line, then each warning as "warning: …", then "<file>: no problems" when there are
// none. Writes no file. Returns 0 when clean (warnings or not), 1 when there are problems or
// the file cannot be read (said on `err`).
int checkConfig(const std::optional<std::string>& file, std::ostream& out, std::ostream& err);

// Where the settings file is, from the environment as the data folder is found, without
// creating anything: $XDG_DATA_HOME/Vantlow/config.json, or ~/.local/share/Vantlow/config.json
// when XDG_DATA_HOME is unset or empty.
std::filesystem::path settingsFile();
