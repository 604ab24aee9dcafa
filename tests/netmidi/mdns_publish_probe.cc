// Runs one MdnsPublisher for mdns_publisher_test, in a process of its own: the client library
// finds the test's private system bus through DBUS_SYSTEM_BUS_ADDRESS, which libdbus reads
// once per process, and the test reads what the publisher logs.
//
// Arguments: options first, each optional: "--reclaim-every=<ms>", "--type=<DNS-SD type>" (else
// the sessions' type), "--who=<what opens the log lines>" (else the publisher's own); then the
// services, each as "name=port".
// Standard output carries, one line each:
//   "state <published 0|1> <name>|<name>|..."  whenever the publisher reports a change,
//   every log line (the log's standard-error echo is sent here),
//   "sync <n>"  echoed for the command "sync <n>" once every earlier log line is written.
// Standard input: "sync <n>", "quit" (or its end) stops the publisher and the program.

#include "core/log.h"
#include "netmidi/mdns_publisher.h"

#include <unistd.h>

#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex outputLock;

void printLine(const std::string& text) {
  std::lock_guard guard(outputLock);
  std::string line = text + "\n";
  // One write per line, so that lines from the two threads never interleave.
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return;
}

}  // namespace

int main(int argc, char** argv) {
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  std::vector<MdnsService> services;
  auto reclaimEvery = MdnsPublisher::kReclaimEvery;
  std::string type = MdnsPublisher::kSessionType, who = "Network MIDI";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--reclaim-every=")) {
      reclaimEvery = std::chrono::milliseconds(std::stoi(arg.substr(16)));
      continue;
    }
    if (arg.starts_with("--type=")) {
      type = arg.substr(7);
      continue;
    }
    if (arg.starts_with("--who=")) {
      who = arg.substr(6);
      continue;
    }
    auto eq = arg.rfind('=');
    if (eq == std::string::npos) {
      std::cerr << "Expected name=port, found \"" << arg << "\".\n";
      return 2;
    }
    services.push_back({arg.substr(0, eq), static_cast<uint16_t>(std::stoi(arg.substr(eq + 1)))});
  }
  {
    MdnsPublisher publisher(services, reclaimEvery, type, who);
    publisher.onChange = [&] {
      std::string line = std::string("state ") + (publisher.published() ? "1 " : "0 ");
      auto names = publisher.names();
      for (size_t i = 0; i < names.size(); ++i) line += (i ? "|" : "") + names[i];
      printLine(line);
    };
    if (!publisher.start()) return 1;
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
