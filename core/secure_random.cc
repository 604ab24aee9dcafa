#include "core/secure_random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads all of `out` from the file, or says why not.
std::expected<void, std::string> readAll(const std::filesystem::path& path, std::span<uint8_t> out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
  size_t done = 0;
  std::string why;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = path.string() + ": " + (n < 0 ? std::strerror(errno) : "ended early");
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (!why.empty()) return std::unexpected(why);
  return {};
}

}  // namespace

std::expected<void, std::string> SecureRandom::fill(std::span<uint8_t> out) const {
  size_t done = 0;
  int err = 0;
  while (done < out.size()) {
    ssize_t n = getrandom ? getrandom(out.data() + done, out.size() - done)
                          : ::getrandom(out.data() + done, out.size() - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    err = n < 0 ? errno : EIO;
    break;
  }
  if (done == out.size()) return {};
  // getrandom does not fail for a while and then work again: the rest comes from the file.
  if (auto read = readAll(fallback, out.subspan(done)); !read)
    return std::unexpected("This computer gives no secure random numbers (getrandom: " +
                           std::string(std::strerror(err)) + "; " + read.error() + ").");
  return {};
}
