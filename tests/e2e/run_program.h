#pragma once
// Runs the real vantlow binary and collects what it prints.

#include <chrono>
#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs VANTLOW_BIN with `args` (through ChildProcess) and waits for it to end; a run still going
// after `limit` is killed and reports -1. The data folder is a fresh temporary folder unless
// `dataHome` is given.
ProgramRun runVantlow(const std::vector<std::string>& args, const std::string& dataHome = {},
                      std::chrono::milliseconds limit = std::chrono::minutes(5));
