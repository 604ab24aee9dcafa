// Runs one MdnsBrowser for mdns_browser_test, in a process of its own: the client library
// finds the test's private system bus through DBUS_SYSTEM_BUS_ADDRESS, which libdbus reads
// once per process, and the test reads what the browser sees and logs.
//
// Arguments: none. Standard output carries, one line each:
//   "sessions [...]"  whenever the browser reports a change: a JSON array with one text per
//                     seen session, "<name> @ <host> <address>,<address> port <port>", with
//                     " (ours)" after one of ours;
//   every log line (the log's standard-error echo is sent here),
//   "sync <n>"  echoed for the command "sync <n>" once every earlier log line is written.
// Standard input: "sync <n>", "quit" (or its end) stops the browser and the program.

#include "core/log.h"
#include "netmidi/mdns_browser.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <string>

namespace {

std::mutex outputLock;

void printLine(const std::string& text) {
  std::lock_guard guard(outputLock);
  std::string line = text + "\n";
  // One write per line, so that lines from the two threads never interleave.
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return;
}

std::string describe(const SeenSession& s) {
  std::string text = s.name + " @ " + s.host + " ";
  for (size_t i = 0; i < s.addresses.size(); ++i) text += (i ? "," : "") + s.addresses[i].to_string();
  return text + " port " + std::to_string(s.port) + (s.ours ? " (ours)" : "");
}

}  // namespace

int main() {
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  {
    MdnsBrowser browser;
    browser.onChange = [&] {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& s : browser.sessions()) list.push_back(describe(s));
      printLine("sessions " + list.dump());
    };
    if (!browser.start()) return 1;
    std::string command;
    while (std::getline(std::cin, command) && command != "quit") {
      if (command.starts_with("sync ")) {
        Log::flush();
        printLine(command);
      }
    }
  }
  Log::flush();
  return 0;
}
