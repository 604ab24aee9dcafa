#pragma once
// Normal start: the tray application on Qt's event loop, until the user quits (the menu's
// Quit) or SIGTERM or SIGINT comes. Then, within a second: network MIDI says goodbye to every
// participant (AppDelegate::stop), the log's last line says the program stopped and why, the
// log is written, and the process ends with status 0.

#include <string>
#include <vector>

[[noreturn]] void runTray(int argc, char** argv);
