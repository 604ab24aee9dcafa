#pragma once
// A JACK server (dummy driver) of a test's own, started fresh and stopped when the object goes
// away, with JACK_DEFAULT_SERVER pointing at it meanwhile (children inherit it). For tests that
// start and stop the real program many times: they then never meet clients that earlier tests
// left behind on the shared fixture's server, and for tests that stop the server's cycles
// (pause()) without touching the fixture's.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>

class PrivateJack {
 public:
  // `period`: frames per cycle at 48 kHz.
  explicit PrivateJack(std::string name, int period = 256) : name_(std::move(name)), period_(period) {
    std::string t = (std::filesystem::temp_directory_path() / "vantlow-jack-XXXXXX").string();
    state_ = ::mkdtemp(t.data());
    if (const char* old = std::getenv("JACK_DEFAULT_SERVER")) old_ = old;
    up_ = run("start");
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  }
  ~PrivateJack() {
    run("stop");
    // A test that fails on a loaded machine should say whether JACK itself ran late.
    std::ifstream log(state_ / "jackd.log");
    int xruns = 0;
    for (std::string line; std::getline(log, line);) xruns += line.find("XRun") != std::string::npos;
    if (xruns > 0) std::fprintf(stderr, "JACK server \"%s\": %d xruns\n", name_.c_str(), xruns);
    if (old_)
      ::setenv("JACK_DEFAULT_SERVER", old_->c_str(), 1);
    else
      ::unsetenv("JACK_DEFAULT_SERVER");
    std::error_code ignored;
    std::filesystem::remove_all(state_, ignored);
  }
  PrivateJack(const PrivateJack&) = delete;
  PrivateJack& operator=(const PrivateJack&) = delete;

  // False when the server did not come up (its log went to standard error).
  bool up() const { return up_; }

  // Stops the server process (SIGSTOP) and lets it go on (SIGCONT): while paused it runs no
  // cycle, so no client's process callback runs, and a client's call into the server waits.
  // False when the server's process is not known.
  bool pause() const { return sendSignal(SIGSTOP); }
  bool resume() const { return sendSignal(SIGCONT); }

 private:
  bool run(const char* action) {
    std::string command = std::string(JACK_SERVER_SCRIPT) + " " + action + " " + name_ + " " + state_.string() + " " +
                          std::to_string(period_) + " >&2";
    return std::system(command.c_str()) == 0;
  }

  bool sendSignal(int number) const {
    std::ifstream file(state_ / "jackd.pid");
    long pid = 0;
    return file >> pid && pid > 0 && ::kill(pid_t(pid), number) == 0;
  }

  std::string name_;
  int period_;
  std::filesystem::path state_;
  std::optional<std::string> old_;
  bool up_ = false;
};
