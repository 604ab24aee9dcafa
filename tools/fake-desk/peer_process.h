#pragma once
// Runs a peer program (fake-desk, or the vantlow binary itself) as a child process, optionally
// inside a network namespace through `ip netns exec`; writes commands to its standard input and
// reads its standard output line by line, for tests and benchmarks. The child inherits the
// environment. When this object goes away the child is asked to quit ("quit" on its input),
// then killed.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PeerProcess {
 public:
  // `program` is the binary; `ns` a namespace name or empty.
  static std::unique_ptr<PeerProcess> start(const std::string& program, const std::string& ns,
                                                const std::vector<std::string>& args);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool command(const std::string& line);

  // Reads lines until one satisfies `match` (returned) or `timeout` passes (nothing). Every
  // line read is kept in lines().
  std::optional<std::string> waitFor(const std::function<bool(const std::string&)>& match,
                                     std::chrono::milliseconds timeout);
  // Sends "sync <n>" and waits for its echo: every earlier command has run.
  bool sync(std::chrono::milliseconds timeout);

  const std::vector<std::string>& lines() const { return lines_; }
  // Asks the program to quit and collects the rest of its output.
  void stop();
  // Sends `sig`, collects the rest of the output and returns the wait status.
  int signal(int sig);
  // Waits up to `timeout` for the child to end by itself; its wait status, or nothing.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  PeerProcess() = default;
  std::optional<std::string> nextLine(std::chrono::steady_clock::time_point deadline, bool& readLate);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  int syncs_ = 0;
  std::optional<int> status_;
};
