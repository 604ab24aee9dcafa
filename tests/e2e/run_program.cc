#include "tests/e2e/run_program.h"

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <sys/wait.h>

#include <filesystem>

ProgramRun runVantlow(const std::vector<std::string>& args, const std::string& dataHome,
                      std::chrono::milliseconds limit) {
  TempFolder folder;
  std::string home = dataHome.empty() ? (folder.path() / "data").string() : dataHome;
  std::filesystem::create_directories(home);

  ChildProcess::Options options;
  options.env = {"XDG_DATA_HOME=" + home};
  options.readErrors = true;
  ProgramRun run;
  auto vantlow = ChildProcess::start(VANTLOW_BIN, args, options);
  if (!vantlow) return run;
  // A bound on a fault (a run that never ends), not a measure: the self-test's steps take
  // seconds each on a loaded machine.
  auto status = vantlow->wait(limit);
  if (!status) status = vantlow->signal(SIGKILL);
  if (WIFEXITED(*status)) run.status = WEXITSTATUS(*status);
  run.out = vantlow->output();
  run.err = vantlow->errors();
  return run;
}
