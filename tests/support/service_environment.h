#pragma once
// The environment the whole-program tests start vantlow-service in: as systemd starts it on a
// box with no MIDI system at hand. A JACK server name that no server has, JACK told not to start
// one, no home folder, and, when `runtime` is given, the folder the unit's RuntimeDirectory=
// makes (RUNTIME_DIRECTORY: where the status socket goes). `more` adds or replaces entries
// ("NOTIFY_SOCKET=…"). For ChildProcess::Options::env.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

inline std::vector<std::string> serviceEnvironment(const std::filesystem::path& runtime = {},
                                                   const std::vector<std::string>& more = {}) {
  std::vector<std::string> env = {"JACK_DEFAULT_SERVER=vantlow-none-" + std::to_string(::getpid()),
                                  "JACK_NO_START_SERVER=1", "HOME=/nonexistent"};
  if (!runtime.empty()) env.push_back("RUNTIME_DIRECTORY=" + runtime.string());
  env.insert(env.end(), more.begin(), more.end());
  return env;
}
