#include "app/service_folders.h"

#include "app/status_socket.h"

namespace {

// The first of the folders systemd lists; nothing when it lists none.
std::optional<std::filesystem::path> firstFolder(const std::string& folders) {
  const std::string first = folders.substr(0, folders.find(':'));
  if (first.empty()) return std::nullopt;
  return std::filesystem::path(first);
}

}  // namespace

std::expected<ServiceFolders, std::string> ServiceFolders::from(const Given& given) {
  const auto& args = given.args;
  ServiceFolders folders;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--data" && i + 1 < args.size()) {
      folders.data = args[++i];
    } else if (args[i] == "--check-config") {
      // Its file is optional: a word after it that is not an option is the file.
      if (i + 1 < args.size() && !args[i + 1].starts_with("-")) ++i;
    } else {
      return std::unexpected((args[i].starts_with("-") ? "unknown option '" : "unexpected argument '") + args[i] + "'");
    }
  }
  if (!folders.data) folders.data = firstFolder(given.stateDirectory);
  if (auto runtime = firstFolder(given.runtimeDirectory))
    folders.statusSocket = *runtime / "status.sock";
  else if (given.root)
    folders.statusSocket = kServiceStatusSocket;
  return folders;
}
