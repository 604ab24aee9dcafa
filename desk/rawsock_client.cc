#include "desk/rawsock_client.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace {

constexpr const char* kHelper = "vantlow-rawsock";

// Beside the running program (a build tree) or where the installation puts it, relative to
// the program: <prefix>/bin/vantlow and <prefix>/lib/vantlow/vantlow-rawsock.
std::filesystem::path helperPath() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto bin = ec ? std::filesystem::path("/usr/bin") : self.parent_path();
  if (auto beside = bin / kHelper; std::filesystem::exists(beside, ec)) return beside;
  return bin.parent_path() / "lib" / "vantlow" / kHelper;
}

// The descriptor the helper sent; nothing when it sent none (it failed and closed its end).
std::optional<int> receiveDescriptor(int sock) {
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.data();
  msg.msg_controllen = control.size();
  ssize_t n = 0;
  do {
    n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n != 1) return std::nullopt;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      return fd;
    }
  return std::nullopt;
}

std::string readAll(int fd) {
  std::string text;
  std::array<char, 512> buffer{};
  for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) text.append(buffer.data(), size_t(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string notAllowed(const std::filesystem::path& helper) {
  return "this user may not open raw Ethernet: " + helper.string() +
         " is for members of the group vantlow-desk (an administrator runs: sudo usermod -aG vantlow-desk <user>; "
         "then log in again), or run Vantlow as the service (systemctl enable --now vantlow)";
}

}  // namespace

std::expected<int, std::string> openDeskSocketThroughHelper(const std::string& iface) {
  const auto helper = helperPath();
  if (::access(helper.c_str(), F_OK) != 0) return std::unexpected(helper.string() + " is not installed");
  if (::access(helper.c_str(), X_OK) != 0) return std::unexpected(notAllowed(helper));

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return std::unexpected(std::string("socketpair failed: ") + std::strerror(errno));
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(pair[0]);
    ::close(pair[1]);
    return std::unexpected(std::string("pipe failed: ") + std::strerror(err));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  std::string program = helper.string(), name = iface;
  std::vector<char*> argv{program.data(), name.data(), nullptr};
  char* noEnvironment[] = {nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), noEnvironment);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  ::close(errors[1]);
  std::optional<int> fd;
  std::string said;
  if (spawned == 0) {
    fd = receiveDescriptor(pair[0]);
    said = readAll(errors[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::close(pair[0]);
  ::close(errors[0]);
  if (spawned == EACCES || spawned == EPERM) return std::unexpected(notAllowed(helper));
  if (spawned != 0) return std::unexpected("could not run " + helper.string() + ": " + std::strerror(spawned));
  if (!fd) return std::unexpected(said.empty() ? helper.string() + " handed over no socket" : said);
  return *fd;
}
