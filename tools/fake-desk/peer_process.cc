#include "tools/fake-desk/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

std::unique_ptr<PeerProcess> PeerProcess::start(const std::string& program, const std::string& ns,
                                                        const std::vector<std::string>& args) {
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return nullptr;
  }
  std::vector<std::string> argv;
  if (!ns.empty()) argv = {"ip", "netns", "exec", ns};
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return nullptr;
  if (pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    ::execvp(cargs[0], cargs.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  std::unique_ptr<PeerProcess> p(new PeerProcess);
  p->pid_ = pid;
  p->in_ = toChild[1];
  p->out_ = fromChild[0];
  // A child that dies must not take the test down with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  return p;
}

PeerProcess::~PeerProcess() {
  stop();
  if (out_ >= 0) ::close(out_);
}

bool PeerProcess::command(const std::string& line) {
  if (in_ < 0) return false;
  std::string text = line + "\n";
  return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::optional<std::string> PeerProcess::nextLine(std::chrono::steady_clock::time_point deadline, bool& readLate) {
  for (;;) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      lines_.push_back(line);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    // Rounded up, and at least one look at the pipe: a wait of a millisecond or less (a drain
    // of what has arrived) still reads what is there. Past the deadline the pipe is read once,
    // so a talkative process cannot keep the caller.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (readLate) return std::nullopt;
      readLate = true;
      left = std::chrono::milliseconds(0);
    }
    pollfd p{out_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[65536];
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      continue;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::optional<std::string> PeerProcess::waitFor(const std::function<bool(const std::string&)>& match,
                                                    std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool readLate = false;
  while (auto line = nextLine(deadline, readLate))
    if (match(*line)) return line;
  return std::nullopt;
}

bool PeerProcess::sync(std::chrono::milliseconds timeout) {
  std::string token = "sync " + std::to_string(++syncs_);
  if (!command(token)) return false;
  return waitFor([&](const std::string& l) { return l == token; }, timeout).has_value();
}

std::optional<int> PeerProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return status_;
  // Whatever it printed before ending; the output closes when it ends.
  waitFor([](const std::string&) { return false; }, timeout);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = status;
      return status;
    }
    ::usleep(10000);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

int PeerProcess::signal(int sig) {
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

void PeerProcess::stop() {
  if (pid_ < 0) return;
  command("quit");
  if (in_ >= 0) ::close(in_);
  in_ = -1;
  if (wait(std::chrono::seconds(5))) return;
  signal(SIGKILL);
}
