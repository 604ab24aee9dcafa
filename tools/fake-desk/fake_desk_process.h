#pragma once
// Runs the fake-desk program as a child process (optionally inside a network namespace, through
// `ip netns exec`), writes commands to its standard input and reads its output lines, for tests
// and benchmarks. The child is asked to quit, then killed, when this object goes away.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FakeDeskProcess {
 public:
  // `program` is the fake-desk binary; `ns` a namespace name or empty.
  static std::unique_ptr<FakeDeskProcess> start(const std::string& program, const std::string& ns,
                                                const std::vector<std::string>& args);
  ~FakeDeskProcess();
  FakeDeskProcess(const FakeDeskProcess&) = delete;
  FakeDeskProcess& operator=(const FakeDeskProcess&) = delete;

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

 private:
  FakeDeskProcess() = default;
  std::optional<std::string> nextLine(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  int syncs_ = 0;
};
