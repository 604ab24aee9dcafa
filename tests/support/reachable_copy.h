#pragma once
// A program of the build tree as another user can run it. The build tree may sit where only its
// owner reaches (a clone under /root, which Debian makes 0700), so a test that runs a program as
// nobody runs a copy in a folder of its own under the temporary folder (0755), made once per
// program in a test process and removed when the process ends. Returns an empty path when the
// copy cannot be made.

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

inline std::filesystem::path reachableCopy(const std::filesystem::path& program) {
  struct Copies {
    std::filesystem::path folder;
    std::map<std::filesystem::path, std::filesystem::path> made;
    ~Copies() {
      std::error_code ignored;
      if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
  };
  static Copies copies;
  if (auto it = copies.made.find(program); it != copies.made.end()) return it->second;
  std::error_code error;
  if (copies.folder.empty()) {
    std::string t = (std::filesystem::temp_directory_path() / "vantlow-programs-XXXXXX").string();
    if (!::mkdtemp(t.data())) return {};
    copies.folder = t;
    std::filesystem::permissions(copies.folder, std::filesystem::perms(0755), error);
  }
  const auto copy = copies.folder / program.filename();
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return {};
  std::filesystem::permissions(copy, std::filesystem::perms(0755), error);
  return copies.made[program] = copy;
}
