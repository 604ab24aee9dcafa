#include "core/files.h"

#include "core/ascii.h"
#include "core/log.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

std::expected<std::optional<std::string>, std::string> readIfPresent(const std::filesystem::path& path) {
  auto cannot = [&](const char* step, int err) {
    return std::unexpected("Could not read " + path.string() + " (" + step + ": " + std::strerror(err) + ").");
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return cannot("open", errno);
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, size_t(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    return cannot("read", err);
  }
  ::close(fd);
  return bytes;
}

namespace {

std::string failure(const std::filesystem::path& path, const char* step, int err) {
  return "Could not write " + path.string() + " (" + step + ": " + std::strerror(err) + ").";
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A new temporary "<name>.tmp-XXXXXX" in the folder `dir`, made here (O_EXCL, so never a
// file or link that was there); -1 with errno set when none could be made.
int makeTemporary(int dir, const std::string& name, std::string& made) {
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return -1;
    made = name + ".tmp-";
    for (unsigned char r : random) made += kLetters[r % kLetters.size()];
    const int fd = ::openat(dir, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::expected<void, std::string> writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                                                 std::optional<FileOwner> owner) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  // Everything happens through the folder's descriptor and the file's: a name swapped for a
  // link in a folder someone else may write to is never followed.
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(failure(path, "open the folder", errno));
  const std::string name = path.filename().string();
  std::string tmp;
  const int fd = makeTemporary(dir, name, tmp);
  if (fd < 0) {
    const int err = errno;
    ::close(dir);
    return std::unexpected(failure(path, "create", err));
  }
  const char* step = nullptr;
  if (owner && ::fchown(fd, owner->uid, owner->gid) != 0)
    step = "chown";
  else if (::fchmod(fd, mode) != 0)
    step = "chmod";
  else if (!writeAll(fd, bytes))
    step = "write";
  else if (::fsync(fd) != 0)
    step = "fsync";
  int err = errno;
  if (::close(fd) != 0 && !step) {
    step = "close";
    err = errno;
  }
  if (!step && ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    step = "rename";
    err = errno;
  }
  if (step) ::unlinkat(dir, tmp.c_str(), 0);
  ::close(dir);
  if (step) return std::unexpected(failure(path, step, err));
  return {};
}

int removeLeftoverTemporaries(const std::filesystem::path& folder,
                              const std::function<bool(std::string_view name)>& ours) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kRandomPart = 6;  // mkstemp's XXXXXX
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    if (file.size() < kMark.size() + kRandomPart) continue;
    const size_t mark = file.size() - kRandomPart - kMark.size();
    if (file.compare(mark, kMark.size(), kMark) != 0) continue;
    const std::string_view random = std::string_view(file).substr(file.size() - kRandomPart);
    if (!std::all_of(random.begin(), random.end(), [](char c) { return asciiAlnum(c); })) continue;
    if (!ours(std::string_view(file).substr(0, mark))) continue;
    std::error_code statError;
    if (!it->is_regular_file(statError)) continue;
    std::error_code gone;
    if (std::filesystem::remove(it->path(), gone)) {
      Log::info("Removed " + it->path().string() + ", left by an interrupted write.");
      ++removed;
    } else if (gone) {
      Log::warn("Could not remove " + it->path().string() + ", left by an interrupted write (" + gone.message() + ").");
    }
  }
  return removed;
}

void removeLeftoverTemporaries(const std::filesystem::path& support) {
  constexpr std::string_view kOwnFiles[] = {"config.json", "button-map.json", "fader-taper.json"};
  removeLeftoverTemporaries(support, [&](std::string_view name) {
    return std::find(std::begin(kOwnFiles), std::end(kOwnFiles), name) != std::end(kOwnFiles);
  });
  removeLeftoverTemporaries(support / "snapshots", [](std::string_view name) {
    return name.size() > 5 && name.ends_with(".json");
  });
}

std::optional<std::filesystem::path> keepUnreadable(const std::filesystem::path& path) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::filesystem::path aside = path;
  aside += std::string(".unreadable-") + stamp;
  for (int n = 2; std::filesystem::exists(aside); ++n) {
    aside = path;
    aside += std::string(".unreadable-") + stamp + "-" + std::to_string(n);
  }
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    Log::warn(path.filename().string() + " could not be read, and moving it aside failed (" +
              ec.message() + "); it will be replaced.");
    return std::nullopt;
  }
  Log::warn(path.filename().string() + " could not be read; it was kept as " + aside.string() +
            " and a fresh file takes its place.");
  return aside;
}
