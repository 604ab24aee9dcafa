#pragma once
// The ways the program runs, chosen from the command line. Options are matched anywhere in the
// list, exactly and case-sensitively. The first that matches wins: "--help", "--version",
// "--selftest", "--interfaces", then "--listen"; with none of them the tray application starts.
// The only other word allowed is the one right after the first "--listen" when it does not
// begin with "-" (the interface listen mode reads). Anything else refuses the whole line, so a
// mistyped option never starts the bridge.

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

enum class RunMode { help, version, selftest, interfaces, listen, tray };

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

// The one usage line (the first line of the help text).
void printUsage(std::ostream& out);

// One line per Ethernet interface, with or without link: the name, two blanks, the MAC.
void printInterfaces(std::ostream& out);

// The usage text: the four modes, and where the settings file is for this user.
void printHelp(std::ostream& out);

// "Vantlow " and the version, one line.
void printVersion(std::ostream& out);

// Where the settings file is, from the environment as the data folder is found, without
// creating anything: $XDG_DATA_HOME/Vantlow/config.json, or ~/.local/share/Vantlow/config.json
// when XDG_DATA_HOME is unset or empty.
std::filesystem::path settingsFile();
