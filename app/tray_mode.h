#pragma once
// Normal start: the tray application on Qt's event loop, until the user quits. Returns the
// process's exit status (0).

#include <string>
#include <vector>

int runTray(int argc, char** argv);
