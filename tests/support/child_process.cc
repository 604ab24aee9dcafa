#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The inherited environment with `env`'s entries in place of those of the same name.
std::vector<std::string> environment(const std::vector<std::string>& env) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (std::none_of(env.begin(), env.end(), [&](const std::string& set) { return nameOf(set) == nameOf(entry); }))
      out.push_back(entry);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program, const std::string& ns,
                                                  const std::vector<std::string>& args) {
  Options options;
  options.ns = ns;
  return start(program, args, options);
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                  const Options& options) {
  std::vector<std::string> argv;
  if (!options.ns.empty()) argv = {"ip", "netns", "exec", options.ns};
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = environment(options.env);
  // Everything the child needs is made before fork: between fork and exec it only calls
  // what is safe in a copy of a threaded process.
  std::vector<char*> cargs = pointers(argv), cenv = pointers(env);

  int input[2] = {-1, -1}, output[2] = {-1, -1}, errors[2] = {-1, -1};
  // Standard input, output and error: a pipe each, a file, or (error only) ours.
  auto openEnd = [](int fds[2], const std::filesystem::path& file, bool pipe) {
    if (!file.empty()) {
      fds[1] = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      return fds[1] >= 0;
    }
    return !pipe || ::pipe2(fds, O_CLOEXEC) == 0;
  };
  auto closeAll = [&] {
    for (int* fds : {input, output, errors})
      for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) ::close(fds[i]);
  };
  if (::pipe2(input, O_CLOEXEC) != 0) return nullptr;
  if (!openEnd(output, options.outFile, true) || !openEnd(errors, options.errFile, options.readErrors)) {
    closeAll();
    return nullptr;
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    closeAll();
    return nullptr;
  }
  if (pid == 0) {
    ::dup2(input[0], 0);
    ::dup2(output[1], 1);
    if (errors[1] >= 0) ::dup2(errors[1], 2);
    ::execvpe(cargs[0], cargs.data(), cenv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  if (errors[1] >= 0) ::close(errors[1]);
  std::unique_ptr<ChildProcess> child(new ChildProcess);
  child->pid_ = pid;
  child->in_ = input[1];
  child->out_ = output[0];
  child->err_ = errors[0];
  ::signal(SIGPIPE, SIG_IGN);
  return child;
}

ChildProcess::~ChildProcess() {
  stop();
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

bool ChildProcess::command(const std::string& line) {
  if (in_ < 0) return false;
  std::string text = line + "\n";
  return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool ChildProcess::readSome(std::chrono::milliseconds wait) {
  pollfd fds[2];
  nfds_t n = 0;
  if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
  if (n == 0) return false;
  const int ready = ::poll(fds, n, static_cast<int>(wait.count()));
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    char buffer[65536];
    const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    const bool isOut = fds[i].fd == out_;
    if (got <= 0) {
      ::close(fds[i].fd);
      (isOut ? out_ : err_) = -1;
      continue;
    }
    if (isOut) {
      pending_.append(buffer, static_cast<size_t>(got));
      output_.append(buffer, static_cast<size_t>(got));
    } else {
      errors_.append(buffer, static_cast<size_t>(got));
    }
  }
  return true;
}

std::optional<std::string> ChildProcess::nextLine(Clock::time_point deadline, bool& lookedLate) {
  for (;;) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      lines_.push_back(line);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    // Rounded up, and at least one look at the pipes: a wait of a millisecond or less (a drain
    // of what has arrived) still reads what is there. Past the deadline they are read once
    // more, so a talkative process cannot keep the caller.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (lookedLate) return std::nullopt;
      lookedLate = true;
      left = std::chrono::milliseconds(0);
    }
    if (!readSome(left) && lookedLate) return std::nullopt;
  }
}

std::optional<std::string> ChildProcess::waitFor(const std::function<bool(const std::string&)>& match,
                                                 std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  bool lookedLate = false;
  while (auto line = nextLine(deadline, lookedLate))
    if (match(*line)) return line;
  return std::nullopt;
}

bool ChildProcess::sync(std::chrono::milliseconds timeout) {
  std::string token = "sync " + std::to_string(++syncs_);
  if (!command(token)) return false;
  return waitFor([&](const std::string& l) { return l == token; }, timeout).has_value();
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return status_;
  const auto deadline = Clock::now() + timeout;
  // The output is read meanwhile: a child writing more than a pipe holds would never end.
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = status;
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    // A child with nothing to say is looked at every 10 ms.
    if (!readSome(std::min(left, std::chrono::milliseconds(10))) && out_ < 0 && err_ < 0) ::usleep(10000);
  }
  // What it wrote before it ended; the pipes close then, unless a child of its own keeps them.
  while ((out_ >= 0 || err_ >= 0) && Clock::now() < deadline)
    readSome(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  while (pending_.find('\n') != std::string::npos) {
    bool lookedLate = true;
    nextLine(Clock::now(), lookedLate);
  }
  return status_;
}

int ChildProcess::signal(int sig) {
  if (pid_ < 0) return status_.value_or(-1);
  ::kill(pid_, sig);
  if (auto status = wait(std::chrono::seconds(5))) return *status;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  status_ = status;
  return status;
}

void ChildProcess::stop() {
  if (pid_ < 0) return;
  command("quit");
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  if (wait(std::chrono::seconds(5))) return;
  signal(SIGKILL);
}
