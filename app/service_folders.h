#pragma once
// Where vantlow-service keeps its data and serves its status, from its command line
// ([--data DIR] [--check-config [FILE]]) and what systemd hands it: the unit's StateDirectory=
// and RuntimeDirectory= as $STATE_DIRECTORY and $RUNTIME_DIRECTORY, each perhaps several folders
// separated by ':', of which the service's is the first. Pure: the environment and whether root
// runs it are given, so that every way systemd or a person may start it can be tested.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ServiceFolders {
  // The data folder: --data's (the last given), else systemd's state folder; nothing for the
  // user's own (a person running the service by hand).
  std::optional<std::filesystem::path> data;
  // The status socket: status.sock in systemd's runtime folder, else, as root, the installed
  // one (kServiceStatusSocket, app/status_socket.h); nothing for the user's own.
  std::optional<std::filesystem::path> statusSocket;

  struct Given {
    std::vector<std::string> args;  // args[0] is the program's name
    std::string stateDirectory;     // $STATE_DIRECTORY, empty when not set
    std::string runtimeDirectory;   // $RUNTIME_DIRECTORY, empty when not set
    bool root = false;
  };
  // An argument that is not the service's is refused, named: "unknown option '--x'" for one that
  // starts with '-', else "unexpected argument 'x'". --data with no folder after it is unknown.
  static std::expected<ServiceFolders, std::string> from(const Given& given);
};
