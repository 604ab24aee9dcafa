#include "ptsl/ssh_tunnel.h"

#include "core/log.h"
#include "core/mutex.h"
#include "ptsl/ssh_child.h"
#include "ptsl/ssh_key.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <utility>

namespace {

constexpr size_t kKeptErrorText = size_t{16} * 1024;  // the end of what ssh wrote; its last words matter
constexpr auto kSocketLook = std::chrono::milliseconds(100);

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The last line that says something, without ssh's "ssh: " prefix.
std::string lastLine(std::string_view text) {
  std::string last;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) last = line;
    start = end + 1;
  }
  if (last.starts_with("ssh: ")) last.erase(0, 5);
  return last;
}

// The fingerprint ssh prints for the key a changed host now shows: "SHA256:…" after "is".
std::string shownFingerprint(std::string_view text) {
  const auto at = text.find("sent by the remote host is");
  if (at == std::string_view::npos) return {};
  const auto sha = text.find("SHA256:", at);
  if (sha == std::string_view::npos) return {};
  auto end = text.find_first_of(". \r\n", sha);
  return std::string(text.substr(sha, end == std::string_view::npos ? std::string_view::npos : end - sha));
}

bool isSocket(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::vector<std::string> sshArguments(const SSHTunnel::Options& o) {
  std::vector<std::string> args = {o.ssh, "-F", "none", "-N", "-T", "-p", std::to_string(o.port)};
  if (!o.user.empty()) args.insert(args.end(), {"-l", o.user});
  args.insert(args.end(), {"-i", SSHKey::privateKey(o.dataFolder).string()});
  for (const std::string& option : {std::string("IdentitiesOnly=yes"),
                                    std::string("IdentityAgent=none"),
                                    std::string("BatchMode=yes"),
                                    std::string("PasswordAuthentication=no"),
                                    std::string("KbdInteractiveAuthentication=no"),
                                    std::string("ExitOnForwardFailure=yes"),
                                    std::string("ServerAliveInterval=5"),
                                    std::string("ServerAliveCountMax=2"),
                                    std::string("ConnectTimeout=10"),
                                    std::string("StreamLocalBindUnlink=yes"),
                                    std::string("StreamLocalBindMask=0177"),
                                    std::string("StrictHostKeyChecking=accept-new"),
                                    "UserKnownHostsFile=" + SSHKey::knownHosts(o.dataFolder).string(),
                                    std::string("GlobalKnownHostsFile=/dev/null"),
                                    std::string("UpdateHostKeys=no"),
                                    std::string("ForwardAgent=no"),
                                    std::string("ForwardX11=no"),
                                    std::string("PermitLocalCommand=no"),
                                    std::string("ControlMaster=no"),
                                    std::string("ControlPath=none")})
    args.insert(args.end(), {"-o", option});
  args.insert(args.end(), {"-L", o.socket.string() + ":127.0.0.1:31416", "--", o.host});
  return args;
}

SSHFailure sshFailure(std::string_view text, const std::string& host, int port, bool wasConnected) {
  const std::string lead = "Pro Tools scripting: ";
  // The host key first: ssh says more after it ("Connection closed") that would mislead.
  if (has(text, "REMOTE HOST IDENTIFICATION HAS CHANGED") || has(text, "Host key verification failed")) {
    const auto now = shownFingerprint(text);
    return {lead + "the host key of " + host + " changed" + (now.empty() ? "" : " (it now shows " + now + ")") +
                "; nothing was sent to it. If that computer was set up again, `vantlow scripting-trust` accepts " +
                "the new key",
            false, true};
  }
  // Before the key: a socket ssh may not make is also "Permission denied".
  if (has(text, "cannot listen to path") || has(text, "Could not request local forwarding") ||
      has(text, "forwarding failed"))
    return {lead + "the forward's socket could not be made: " + lastLine(text), false};
  if (has(text, "Permission denied"))
    return {lead + host + " refused Vantlow's key: add the line shown on the page (or by `vantlow scripting-key`) " +
                "to ~/.ssh/authorized_keys on " + host,
            true};
  if (has(text, "Could not resolve hostname")) return {lead + host + " is not found on the network", true};
  if (!wasConnected && has(text, "Connection refused"))
    return {lead + "Remote Login is off on " + host + " (its port " + std::to_string(port) + " refuses connections)",
            true};
  if (!wasConnected && (has(text, "timed out") || has(text, "No route to host") ||
                        has(text, "Network is unreachable") || has(text, "Host is down")))
    return {lead + host + " does not answer (asleep, off, or on another network)", true};
  if (wasConnected || has(text, "Connection closed") || has(text, "Connection reset") || has(text, "not responding") ||
      has(text, "Broken pipe"))
    return {lead + "the connection to " + host + " was lost; connecting again", true};
  const auto last = lastLine(text);
  return {lead + "ssh to " + host + " ended" + (last.empty() ? " without saying why" : ": " + last), false};
}

std::chrono::seconds retryDelay(int failures, bool elsewhere) {
  const int cap = elsewhere ? 8 : 30;
  const int shift = std::clamp(failures - 1, 0, 5);
  return std::chrono::seconds(std::min(cap, 1 << shift));
}

SSHTunnel::SSHTunnel(Options options) : options_(std::move(options)) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

std::unique_ptr<SSHTunnel> SSHTunnel::start(Options options) {
  std::unique_ptr<SSHTunnel> tunnel(new SSHTunnel(std::move(options)));
  {
    MutexLock guard(tunnel->lock_);
    tunnel->status_.destination =
        tunnel->options_.user.empty() ? tunnel->options_.host : tunnel->options_.user + "@" + tunnel->options_.host;
    tunnel->status_.sentence = "Pro Tools scripting: connecting to " + tunnel->status_.destination;
  }
  tunnel->thread_ = std::thread([t = tunnel.get()] { t->run(); });
  return tunnel;
}

SSHTunnel::~SSHTunnel() {
  {
    MutexLock guard(lock_);
    stopping_ = true;
    if (child_ > 0) ::kill(child_, SIGTERM);
  }
  retryNow();
  if (thread_.joinable()) thread_.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  std::error_code ignored;
  std::filesystem::remove(options_.socket, ignored);
}

SSHTunnel::Status SSHTunnel::status() const {
  MutexLock guard(lock_);
  return status_;
}

pid_t SSHTunnel::child() const {
  MutexLock guard(lock_);
  return child_;
}

void SSHTunnel::retryNow() {
  const uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

void SSHTunnel::setSentence(std::string sentence, bool warn) {
  {
    MutexLock guard(lock_);
    if (status_.sentence == sentence) return;
    status_.sentence = sentence;
  }
  if (warn)
    Log::warn(sentence);
  else
    Log::info(sentence);
  if (options_.onChange) options_.onChange();
}

bool SSHTunnel::pause(std::chrono::milliseconds delay) {
  pollfd wake{wakeFd_, POLLIN, 0};
  const int ready = ::poll(&wake, 1, int(delay.count()));
  if (ready > 0) {
    uint64_t count = 0;
    (void)!::read(wakeFd_, &count, sizeof count);
  }
  MutexLock guard(lock_);
  return !stopping_;
}

std::string SSHTunnel::runChild(const std::vector<std::string>& args, bool& cameUp) {
  auto child = startSSHChild(args);
  if (!child) return "ssh: " + child.error();
  {
    MutexLock guard(lock_);
    child_ = child->pid;
    if (stopping_) ::kill(child_, SIGTERM);
  }
  std::string text;
  char buffer[2048];
  for (;;) {
    pollfd fds[1] = {{child->stderrFd, POLLIN, 0}};
    const int ready = ::poll(fds, 1, int(kSocketLook.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const ssize_t n = ::read(child->stderrFd, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      if (n > 0) {
        text.append(buffer, size_t(n));
        if (text.size() > kKeptErrorText) text.erase(0, text.size() - kKeptErrorText);
        // While up, what ssh says of the connections through it (Pro Tools not listening, a
        // forward the key does not allow) goes to the log; the state stays. Its ending is said
        // once it has ended.
        if (cameUp) {
          if (auto line = lastLine(std::string_view(buffer, size_t(n))); has(line, "open failed"))
            Log::warn("Pro Tools scripting: " + options_.host + " says: " + line);
        }
      }
    }
    if (!cameUp && isSocket(options_.socket)) {
      cameUp = true;
      auto key = SSHKey::pinned(options_.dataFolder, options_.host, options_.port, options_.keygen);
      bool firstPin = false;
      {
        MutexLock guard(lock_);
        firstPin = key && (!status_.hostKey || status_.hostKey->sha256 != key->sha256);
        status_.hostKey = key;
        status_.connected = true;
        status_.hostKeyRefused = false;
      }
      if (firstPin)
        Log::info("Pro Tools scripting: the host key of " + options_.host + " is " + key->sha256 + " (" + key->kind +
                  "), pinned");
      text.clear();
      setSentence("Pro Tools scripting: connected through " + status().destination, false);
    }
  }
  ::close(child->stderrFd);
  int status = 0;
  while (::waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    MutexLock guard(lock_);
    child_ = -1;
    status_.connected = false;
  }
  return text;
}

void SSHTunnel::run() {
  int failures = 0;
  for (;;) {
    {
      MutexLock guard(lock_);
      if (stopping_) return;
    }
    auto key = SSHKey::ensure(options_.dataFolder, options_.keygen);
    if (!key) {
      setSentence("Pro Tools scripting: " + key.error(), true);
      if (!pause(retryDelay(++failures, false))) return;
      continue;
    }
    {
      MutexLock guard(lock_);
      status_.keyLine = SSHKey::authorizedLine(*key);
    }
    std::error_code ignored;
    std::filesystem::remove(options_.socket, ignored);
    bool cameUp = false;
    const std::string text = runChild(sshArguments(options_), cameUp);
    {
      MutexLock guard(lock_);
      if (stopping_) return;
    }
    // A connection that came up starts the count again: the first retry after a drop is at once
    // plus a second.
    if (cameUp) failures = 0;
    auto failure = sshFailure(text, options_.host, options_.port, cameUp);
    {
      MutexLock guard(lock_);
      status_.hostKeyRefused = failure.hostKeyChanged;
    }
    setSentence(failure.sentence, true);
    if (!pause(retryDelay(++failures, failure.elsewhere))) return;
  }
}
