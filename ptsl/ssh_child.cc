#include "ptsl/ssh_child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace {

// The program's path as execvp would find it, found here because the child may not allocate.
std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// The environment without SSH_AUTH_SOCK: an agent's keys are never ours to offer.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "SSH_AUTH_SOCK=", 14) != 0) out.emplace_back(*e);
  return out;
}

std::expected<SSHChild, std::string> start(const std::vector<std::string>& argv, bool outputToPipe) {
  if (argv.empty()) return std::unexpected(std::string("no program to run"));
  const std::string program = findProgram(argv[0]);
  if (program.empty()) return std::unexpected(argv[0] + " is not installed (not found on PATH)");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto envText = childEnvironment();
  std::vector<char*> env;
  for (auto& e : envText) env.push_back(e.data());
  env.push_back(nullptr);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(errno));
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return std::unexpected("cannot start " + argv[0] + ": /dev/null: " + std::strerror(errno));
  }
  sigset_t none;
  sigemptyset(&none);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The program that starts us may block SIGTERM to take it with sigwait, and ignore SIGPIPE:
    // both would outlive the exec and leave ssh deaf to being stopped.
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // A forward must not outlive the thread that watches it, however this process ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(devNull, 0);
    ::dup2(outputToPipe ? pipeFds[1] : devNull, 1);
    ::dup2(pipeFds[1], 2);
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
    ::execve(program.c_str(), args.data(), env.data());
    ::_exit(127);
  }
  const int forkError = errno;
  ::close(devNull);
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(forkError));
  }
  return SSHChild{pid, pipeFds[0]};
}

}  // namespace

std::expected<SSHChild, std::string> startSSHChild(const std::vector<std::string>& argv) { return start(argv, false); }

std::expected<SSHChildOutcome, std::string> runSSHChild(const std::vector<std::string>& argv) {
  auto child = start(argv, true);
  if (!child) return std::unexpected(child.error());
  SSHChildOutcome outcome;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(child->stderrFd, buffer, sizeof buffer);
    if (n > 0) {
      outcome.output.append(buffer, size_t(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(child->stderrFd);
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}
