// The real vantlow binary with command lines it must refuse before anything starts, beside a
// few it takes: a mistyped option or a stray word never starts the bridge.
#include "tests/e2e/run_program.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr char kUsage[] =
    "Usage: vantlow [status [--json] | scripting-key | scripting-trust | --check-config [file] | --selftest | "
    "--interfaces | --listen [interface] | --set-web-password | --help | --version]";

TEST(CommandLine, RefusesWhatNoOptionTakesBeforeAnythingOpens) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* firstErrorLine;  // of standard error, when refused
  };
  const Case cases[] = {
      {{"--bogus"}, 2, "vantlow: unknown option '--bogus'"},
      {{"--selftets"}, 2, "vantlow: unknown option '--selftets'"},
      {{"-h"}, 2, "vantlow: unknown option '-h'"},
      {{"selftest"}, 2, "vantlow: unexpected argument 'selftest'"},
      {{"--interfaces", "extra"}, 2, "vantlow: unexpected argument 'extra'"},
      {{"-v", "--interfaces", "other"}, 2, "vantlow: unknown option '-v'"},
      {{"--help", "--bogus"}, 2, "vantlow: unknown option '--bogus'"},
      {{"--listen", "eth0", "stray"}, 2, "vantlow: unexpected argument 'stray'"},
      {{"status", "--verbose"}, 2, "vantlow: unknown option '--verbose'"},
      {{"--json"}, 2, "vantlow: unknown option '--json'"},
      {{"--check-config", "a.json", "b.json"}, 2, "vantlow: unexpected argument 'b.json'"},
      {{"--version"}, 0, ""},
      {{"--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    TempFolder data;
    // A program that started its bridge by mistake would run on: the limit ends it.
    ProgramRun run = runVantlow(c.args, data.path().string(), std::chrono::seconds(20));
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 2) {
      // Exactly these two lines: the log echoes every start-up step (network MIDI sessions,
      // MIDI ports, the desk link) to standard error after them.
      EXPECT_EQ(run.err, std::string(c.firstErrorLine) + "\n" + kUsage + "\n");
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.err, "");
      EXPECT_FALSE(run.out.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(data.path() / "Vantlow")) << "no settings, no log file";
  }
}

}  // namespace
