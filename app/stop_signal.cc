#include "app/stop_signal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace StopSignal {
namespace {

// The pipe's ends. Globals, as a signal handler can reach nothing else.
int readEnd = -1;
int writeEnd = -1;

extern "C" void onSignal(int sig) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(sig);
  // Non-blocking: with the pipe full a signal is already waiting, and this one adds nothing.
  (void)!::write(writeEnd, &byte, 1);
  errno = saved;
}

std::string failed(const char* call) {
  return std::string("Cannot watch for SIGTERM and SIGINT: ") + call + " failed: " + std::strerror(errno) + ".";
}

}  // namespace

std::expected<int, std::string> install() {
  if (readEnd >= 0) return readEnd;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(failed("pipe2"));
  readEnd = ends[0];
  writeEnd = ends[1];
  struct sigaction action{};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int sig : {SIGTERM, SIGINT})
    if (::sigaction(sig, &action, nullptr) != 0) return std::unexpected(failed("sigaction"));
  return readEnd;
}

std::optional<std::string> take() {
  unsigned char byte = 0;
  if (readEnd < 0 || ::read(readEnd, &byte, 1) != 1) return std::nullopt;
  return byte == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace StopSignal
