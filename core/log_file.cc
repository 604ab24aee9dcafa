#include "core/log_file.h"

#include <string>
#include <system_error>

LogFile::LogFile(std::filesystem::path path, uint64_t maxBytes, int kept)
    : path_(std::move(path)), maxBytes_(maxBytes), kept_(kept) {}

std::filesystem::path LogFile::older(int n) const {
  auto p = path_;
  p += "." + std::to_string(n);
  return p;
}

bool LogFile::open(std::ios::openmode mode) {
  out_.open(path_, std::ios::out | std::ios::binary | mode);
  if (!out_.is_open()) return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path_, ec);
  size_ = ec ? 0 : size;
  return true;
}

std::expected<void, std::string> LogFile::append(std::string_view line) {
  if (!tried_) {
    tried_ = true;
    if (!open(std::ios::app))
      return std::unexpected("The log file " + path_.string() + " cannot be opened; lines go to standard error only.");
  }
  if (!out_.is_open()) return {};  // said when opening failed
  std::expected<void, std::string> outcome;
  if (size_ > 0 && size_ + line.size() > maxBytes_) outcome = rotate();
  if (!out_.is_open()) return outcome;
  out_ << line;
  out_.flush();
  size_ += line.size();
  return outcome;
}

std::expected<void, std::string> LogFile::rotate() {
  out_.close();
  std::error_code ec;
  std::filesystem::remove(older(kept_), ec);
  for (int n = kept_ - 1; n >= 1; --n) {
    std::error_code moved;
    std::filesystem::rename(older(n), older(n + 1), moved);  // a missing one is no matter
  }
  std::error_code moved;
  if (kept_ > 0) std::filesystem::rename(path_, older(1), moved);
  // Without a place for the full file, it is started afresh: the cap matters more than its lines.
  if (!open(std::ios::trunc))
    return std::unexpected("The log file " + path_.string() +
                           " cannot be opened again after reaching its size cap; lines go to standard error only.");
  if (moved)
    return std::unexpected("The log file " + path_.string() + " could not be moved to " + older(1).string() + " (" +
                           moved.message() + "); it was started afresh.");
  return {};
}
