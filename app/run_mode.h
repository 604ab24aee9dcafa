#pragma once
// The ways the program runs, chosen from the command line. Options are matched anywhere in the
// list, exactly and case-sensitively; everything else is ignored (the word after "--listen" is
// read by listen mode), so an option the program does not know still starts the tray
// application. The first that matches wins: "--help", "--version", "--selftest",
// "--interfaces", then "--listen"; with none of them the tray application starts.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

enum class RunMode { help, version, selftest, interfaces, listen, tray };

RunMode chooseMode(const std::vector<std::string>& args);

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
