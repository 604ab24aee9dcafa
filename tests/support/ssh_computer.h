#pragma once
// "The Mac": a Pro Tools computer as the box sees it over the studio network. A network
// namespace on the far end of a veth pair, with an IPv4 address on each end, Debian's OpenSSH
// server on its address (a config, a host key and an authorized_keys file of its own, in
// `folder`; root may log in with a key only) and the pretend scripting server
// (tools/fake-ptsl) on the namespace's own 127.0.0.1:31416, which nothing outside it can
// reach but through SSH. Needs root; tests call skipReason() first.
//
// The server's log goes to folder/sshd.log, fake-ptsl's requests (one JSON line each) to
// folder/ptsl.log. Everything is stopped and removed when the object goes.
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/veth.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

class SSHComputer {
 public:
  static constexpr const char* kSSHD = "/usr/sbin/sshd";

  static std::string skipReason() {
    if (auto why = VethPair::skipReason(); !why.empty()) return why;
    if (::access(kSSHD, X_OK) != 0) return "needs Debian's openssh-server (scripts/deps --test)";
    if (!shell("command -v ssh >/dev/null && command -v ssh-keygen >/dev/null")) return "needs openssh-client";
    return {};
  }

  // `session` is fake-ptsl's session file text. Nothing when a part could not be started.
  static std::unique_ptr<SSHComputer> start(const std::string& session) {
    std::unique_ptr<SSHComputer> mac(new SSHComputer);
    mac->pair = VethPair::create();
    if (!mac->pair) return nullptr;
    const int net = ::getpid() % 250;
    mac->address = "10.251." + std::to_string(net) + ".2";
    const std::string ours = "10.251." + std::to_string(net) + ".1";
    if (!shell("ip addr add " + ours + "/30 dev " + mac->pair->host) ||
        !shell("ip -n " + mac->pair->ns + " addr add " + mac->address + "/30 dev " + mac->pair->peer) ||
        !shell("ip -n " + mac->pair->ns + " link set lo up"))
      return nullptr;
    // Debian's sshd wants its privilege separation folder.
    std::filesystem::create_directories("/run/sshd");
    const auto& dir = mac->folder.path();
    std::ofstream(dir / "authorized_keys").close();
    std::ofstream(dir / "sshd_config") << "ListenAddress " << mac->address << "\n"
                                       << "HostKey " << (dir / "host_key").string() << "\n"
                                       << "AuthorizedKeysFile " << (dir / "authorized_keys").string() << "\n"
                                       << "PidFile none\nStrictModes no\nUsePAM no\n"
                                       << "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                       << "PermitRootLogin prohibit-password\nAllowTcpForwarding yes\n"
                                       << "LogLevel VERBOSE\n";
    if (!mac->newHostKey()) return nullptr;
    std::ofstream(dir / "session.json") << session;
    ChildProcess::Options ptsl;
    ptsl.ns = mac->pair->ns;
    ptsl.outFile = dir / "ptsl.log";
    mac->ptsl = ChildProcess::start(FAKE_PTSL, {"--port", "31416", (dir / "session.json").string()}, ptsl);
    if (!mac->ptsl || !mac->waitForLog("ptsl.log", "listening on 127.0.0.1:31416") || !mac->startSSHD()) return nullptr;
    return mac;
  }

  ~SSHComputer() { stopSSHD(); }

  // The server, listening again (its host key as it is now).
  bool startSSHD() {
    ChildProcess::Options options;
    options.ns = pair->ns;
    options.errFile = folder.path() / "sshd.log";
    sshd = ChildProcess::start(kSSHD, {"-D", "-e", "-f", (folder.path() / "sshd_config").string()}, options);
    return sshd && waitForLog("sshd.log", "Server listening on " + address);
  }

  // Waits up to five seconds for `text` in the log file `name`.
  bool waitForLog(const std::string& name, const std::string& text) const {
    for (int i = 0; i < 100; ++i) {
      if (fileText(folder.path() / name).find(text) != std::string::npos) return true;
      ::usleep(50 * 1000);
    }
    return false;
  }

  // The server gone as when the computer sleeps: the listener and every connection it serves.
  void stopSSHD() {
    if (!sshd) return;
    // The connections are the listener's children, in the namespace; fake-ptsl is not one.
    std::istringstream pids(runText("ip netns pids " + pair->ns));
    for (std::string pid; pids >> pid;)
      if (pid != std::to_string(ptsl ? ptsl->pid() : -1) && fileText("/proc/" + pid + "/comm") == "sshd\n")
        ::kill(std::stoi(pid), SIGKILL);
    sshd->signal(SIGKILL);
    sshd.reset();
  }

  // A fresh host key, as a computer set up again has; the running server keeps its old one
  // until it is started again.
  bool newHostKey() {
    const auto key = folder.path() / "host_key";
    std::filesystem::remove(key);
    std::filesystem::remove(key.string() + ".pub");
    return shell("ssh-keygen -q -t ed25519 -N '' -f " + key.string());
  }

  // The host key's fingerprint as `ssh-keygen -lf` prints it on that computer.
  std::string fingerprint() const {
    std::istringstream words(runText("ssh-keygen -lf " + (folder.path() / "host_key.pub").string()));
    std::string bits, sha;
    words >> bits >> sha;
    return sha;
  }

  void authorize(const std::string& line) {
    std::ofstream(folder.path() / "authorized_keys", std::ios::app) << line << "\n";
  }

  // The scripting commands fake-ptsl has been sent, in order.
  std::vector<std::string> commands() const {
    std::vector<std::string> out;
    std::istringstream lines(fileText(folder.path() / "ptsl.log"));
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find("\"command\":\"");
      if (at == std::string::npos) continue;
      const auto start = at + 11;
      out.push_back(line.substr(start, line.find('"', start) - start));
    }
    return out;
  }

  static std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static std::string runText(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
      ::pclose(p);
    }
    return out;
  }

  TempFolder folder;
  std::unique_ptr<VethPair> pair;
  std::string address;  // the computer's, on the pair
  std::unique_ptr<ChildProcess> ptsl, sshd;

 private:
  SSHComputer() = default;
};
