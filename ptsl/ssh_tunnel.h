#pragma once
// SSHTunnel: Pro Tools' scripting port on another computer, brought to a stream socket of ours.
// Pro Tools serves scripting only on its own computer's 127.0.0.1:31416; OpenSSH's client,
// run and watched as a child, forwards `socket` (in our runtime folder, 0600: ssh makes it
// under StreamLocalBindMask 0177; never a TCP port) there, and the scripting client calls
// "unix:" + socket (ptsl.h).
//
// ssh runs with its own options only: no config file (-F none), no agent, Vantlow's own key
// and known_hosts in the data folder (ssh_key.h), batch mode (it never asks anyone anything),
// the host key pinned on the first connection (StrictHostKeyChecking=accept-new) and a changed
// one refused. One child at a time: when it ends, what it wrote on standard error becomes one
// sentence (sshFailure) and the next one starts after retryDelay; once the forward's socket is
// there the tunnel is connected. A sentence is logged once per change.
//
// Threads: one of its own ("ssh-tunnel") starts, reads and reaps the child and waits out the
// delays; status() and retryNow() from any thread. The destructor ends the child (SIGTERM) and
// the thread.

#include "core/mutex.h"
#include "ptsl/ssh_key.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class SSHTunnel {
 public:
  struct Options {
    std::string host, user;  // user empty: ssh's own choice, this account's name
    int port = 22;
    std::filesystem::path dataFolder;  // the key and known_hosts
    std::filesystem::path socket;      // the forward's socket
    std::string ssh = "ssh", keygen = "ssh-keygen";
    // The sentence changed; on the tunnel's thread.
    std::function<void()> onChange;
  };

  struct Status {
    bool connected = false;
    std::string sentence;      // "Pro Tools scripting: …"
    std::string keyLine;       // the authorized_keys line (SSHKey::authorizedLine); empty without a key
    std::optional<SSHKey::Fingerprint> hostKey;  // the pinned one, once connected
    std::string destination;   // "user@host" or "host"
    bool hostKeyRefused = false;  // the last attempt met a host key other than the pinned one
  };

  static std::unique_ptr<SSHTunnel> start(Options options);
  ~SSHTunnel();
  SSHTunnel(const SSHTunnel&) = delete;
  SSHTunnel& operator=(const SSHTunnel&) = delete;

  Status status() const;
  // The scripting client's target: "unix:" and the socket.
  std::string endpoint() const { return "unix:" + options_.socket.string(); }
  // Cuts the current wait short (a host came back, the pinned key was forgotten).
  void retryNow();
  // The running child's process id; -1 between children (tests count them).
  pid_t child() const;

 private:
  explicit SSHTunnel(Options options);
  void run();
  // One child from start to end; the text it wrote on standard error.
  std::string runChild(const std::vector<std::string>& args, bool& cameUp);
  void setSentence(std::string sentence, bool warn);
  // Waits `delay` or until retryNow() or the destructor; false once stopping.
  bool pause(std::chrono::milliseconds delay);

  const Options options_;
  int wakeFd_ = -1;  // an eventfd: retryNow() and the destructor
  mutable Mutex lock_;
  Status status_ GUARDED_BY(lock_);
  pid_t child_ GUARDED_BY(lock_) = -1;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread thread_;
};

// ssh's command line for `options`, key and known_hosts in its data folder.
std::vector<std::string> sshArguments(const SSHTunnel::Options& options);

// What ssh's standard error says about why it ended, as a sentence naming `host`.
// `elsewhere`: what ends it happens on the other computer (it wakes, its SSH server comes
// back, its owner adds the key's line), so it is tried again soon; the others (a changed host
// key, a socket of ours that cannot be made) wait for the user here. `wasConnected`: the
// tunnel was up before it ended.
struct SSHFailure {
  std::string sentence;
  bool elsewhere = false;
  bool hostKeyChanged = false;
};
SSHFailure sshFailure(std::string_view stderrText, const std::string& host, int port, bool wasConnected);

// The wait before attempt `failures` + 1 after `failures` failures in a row (1 or more):
// 1, 2, 4 … seconds, capped at 30 s for a failure that waits for the user here, and at 8 s
// for one that ends on the other computer, so that a computer that wakes, or a key line just
// added, is reached within seconds. Either way one attempt at a time, never a spin.
std::chrono::seconds retryDelay(int failures, bool elsewhere);
