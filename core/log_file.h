#pragma once
// One log file with a size cap, so a flood of lines cannot fill the disk. Lines are appended to
// `path`, each flushed as it is written. When a line would take the file past `maxBytes`, the
// file is moved to "<path>.1" (an older ".1" to ".2", and so on up to "<path>.<kept>"; the one
// past that is removed) and a fresh file is started, so at most kept + 1 files of about
// `maxBytes` each exist and the newest lines are always in `path`. A line longer than the cap
// goes whole into a file of its own.
//
// The file is opened (to append) on the first line and kept open. Failures are returned as a
// sentence naming the file: one that cannot be opened is said once, and nothing is written
// after that; one that cannot be moved aside is started afresh instead (its lines are lost,
// the cap holds).
//
// Threads: none of its own; one caller at a time (the log's queue).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

class LogFile {
 public:
  LogFile(std::filesystem::path path, uint64_t maxBytes, int kept);
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends `line` (with its line feed). Nothing when all went well, else a sentence saying
  // what went wrong (as above, the line may still have reached a fresh file).
  std::expected<void, std::string> append(std::string_view line);

  // "<path>.<n>": the n-th older file.
  std::filesystem::path older(int n) const;

 private:
  std::expected<void, std::string> rotate();
  bool open(std::ios::openmode mode);

  const std::filesystem::path path_;
  const uint64_t maxBytes_;
  const int kept_;
  bool tried_ = false;  // opening was tried once
  std::ofstream out_;
  uint64_t size_ = 0;  // bytes in the current file
};
