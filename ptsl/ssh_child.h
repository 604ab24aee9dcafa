#pragma once
// The OpenSSH programs as children of ours: started with no descriptor of ours but a pipe on
// standard error (the desk's raw socket, the page's sockets and the status socket stay
// behind), standard input and output on /dev/null, and without the SSH agent's address, so
// only the key named on the command line is ever offered. The program is looked up on PATH
// before the fork; the child calls nothing but sigprocmask, signal, prctl, dup2, close_range and
// execve (signals unblocked and SIGPIPE at its default, whatever the parent set; SIGTERM when
// the thread that started it ends, so no child outlives its watcher).
//
// Any thread; each child belongs to its caller, who reaps it.

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

struct SSHChild {
  pid_t pid = -1;
  int stderrFd = -1;  // the read end of the child's standard error; the caller closes it
};

// Starts `argv` (argv[0] the program's name or path). An error names the program and why.
std::expected<SSHChild, std::string> startSSHChild(const std::vector<std::string>& argv);

// Runs `argv` to its end: its exit status (or 128 + the signal) and what it wrote on standard
// error and standard output together.
struct SSHChildOutcome {
  int status = 0;
  std::string output;
};
std::expected<SSHChildOutcome, std::string> runSSHChild(const std::vector<std::string>& argv);
