#include "app/run_mode.h"

#include "desk/frame_transport.h"

#include <algorithm>
#include <ostream>

RunMode chooseMode(const std::vector<std::string>& args) {
  auto has = [&](const char* option) { return std::find(args.begin(), args.end(), option) != args.end(); };
  if (has("--selftest")) return RunMode::selftest;
  if (has("--interfaces")) return RunMode::interfaces;
  if (has("--listen")) return RunMode::listen;
  return RunMode::tray;
}

void printInterfaces(std::ostream& out) {
  for (const auto& i : ethernetInterfaces(false)) out << i.name << "  " << macString(i.mac) << '\n';
  out.flush();
}
