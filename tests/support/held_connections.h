#pragma once
// Plain TCP connections to 127.0.0.1:`port` from the loopback address `from` (any of
// 127.0.0.0/8, so that a test can pose as several hosts), held open without a byte sent: what a
// client that opens connections and never speaks costs a server. Stops at the first that cannot
// be made, with `why` saying so; the caller closes the descriptors.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline std::vector<int> holdConnections(const char* from, uint16_t port, int count, std::string* why = nullptr) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}, .sin_zero = {}};
    ::inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in to = source;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      if (why) *why = "cannot hold connection " + std::to_string(i) + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      break;
    }
    fds.push_back(fd);
  }
  return fds;
}
