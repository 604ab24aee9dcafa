#pragma once
// Runs a program (vantlow itself, fake-desk, fake-ptsl, the npm participant under Node.js, a
// data-file writer, an X server …) as a child process, for tests and benchmarks: optionally
// inside a network namespace through `ip netns exec`, with the inherited environment plus
// what `Options::env` sets. Commands go to its standard input a line at a time; its standard
// output is read through a pipe line by line, and its standard error goes where ours goes
// unless `Options` asks for it to be read too. A pipe is read only while a method here waits;
// a child that writes more than a pipe holds meanwhile stops, so a run nobody reads while it
// lasts sends its output to files instead. Every wait has a deadline. When this object goes
// away the child is asked to quit ("quit" on its input, then its input closed), then killed.
//
// Threads: one thread at a time. Starting one ignores SIGPIPE in this process, so that a child
// that died does not take the caller down when it is written to.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  struct Options {
    std::string ns;                    // network namespace to run in, or empty
    std::vector<std::string> env;      // "NAME=value", replacing NAME's inherited value
    std::filesystem::path outFile;     // when set, standard output goes to this file
    std::filesystem::path errFile;     // when set, standard error goes to this file
    bool readErrors = false;           // standard error through a pipe, into errors()
  };

  // Starts `program` (a path, or a name looked up in PATH) with `args`; nothing when it could
  // not be started (a program that is not there exits with 127).
  static std::unique_ptr<ChildProcess> start(const std::string& program, const std::vector<std::string>& args,
                                             const Options& options);
  // The same with only a namespace (empty for none).
  static std::unique_ptr<ChildProcess> start(const std::string& program, const std::string& ns,
                                             const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes `line` and a newline to the child's input; false when it could not.
  bool command(const std::string& line);

  // Reads lines until one satisfies `match` (returned) or `timeout` passes (nothing). Every
  // line read is kept in lines(). Past the deadline the output is looked at once more, so a
  // wait of zero reads what has already come.
  std::optional<std::string> waitFor(const std::function<bool(const std::string&)>& match,
                                     std::chrono::milliseconds timeout);
  // Sends "sync <n>" and waits for its echo: every earlier command has run.
  bool sync(std::chrono::milliseconds timeout);

  const std::vector<std::string>& lines() const { return lines_; }
  // All of standard output (and standard error, when read) read so far, as written.
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }

  // Waits up to `timeout` for the child to end by itself, reading its output meanwhile; its
  // wait status (see waitpid), or nothing.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Sends `sig`, waits up to five seconds for the child to end (then kills it) and returns
  // the wait status.
  int signal(int sig);
  // Asks the program to quit and collects the rest of its output; kills it after five seconds.
  void stop();

 private:
  ChildProcess() = default;
  std::optional<std::string> nextLine(std::chrono::steady_clock::time_point deadline, bool& lookedLate);
  // Waits up to `wait` for output on either pipe and reads what is there; false when nothing
  // came (or no pipe is open).
  bool readSome(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string pending_;  // standard output not yet split into lines
  std::string output_, errors_;
  std::vector<std::string> lines_;
  int syncs_ = 0;
  std::optional<int> status_;
};
