#pragma once
// The four ways the program runs, chosen from the command line. Options are matched anywhere
// in the list, exactly and case-sensitively; everything else is ignored (the word after
// "--listen" is read by listen mode). The first that matches wins: "--selftest", then
// "--interfaces", then "--listen"; with none of them the tray application starts.

#include <iosfwd>
#include <string>
#include <vector>

enum class RunMode { selftest, interfaces, listen, tray };

RunMode chooseMode(const std::vector<std::string>& args);

// One line per Ethernet interface, with or without link: the name, two blanks, the MAC.
void printInterfaces(std::ostream& out);
