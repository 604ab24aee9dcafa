// `vantlow --selftest` as a real process: against the real HUI ports on the MIDI system, and
// with no MIDI system to make them on.
#include "tests/e2e/run_program.h"

#include "tests/support/cpu_hog.h"
#include "tests/support/private_jack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// The MIDI system the program's ports are on here, as its texts name it.
std::string midiSystem() { return std::filesystem::exists("/dev/snd/seq") ? "ALSA sequencer" : "JACK"; }

// The whole report of a run in which every check passes.
std::string allPass() {
  return "Vantlow self-test\n"
         "\n"
         "1. Desk protocol\n"
         "  PASS  fader 512 on strip 3 encodes as B0 02 40 22 00\n"
         "  PASS  running status: B0 03 40 23 10 = two control changes\n"
         "  PASS  button + display message in one body\n"
         "  PASS  frame encode/decode round trip\n"
         "  PASS  frames are padded to the Ethernet minimum\n"
         "  PASS  header sum = byte sum of the body\n"
         "  PASS  ring LED 1 lives in the address byte\n"
         "  PASS  meter: 14 segments = mask 3FFF\n"
         "  PASS  counter digits go rightmost first\n"
         "  PASS  the 0x70 firmware family is refused\n"
         "  PASS  HUI pan centre lights the middle ring LED\n"
         "  PASS  taper: 0 dB ↔ position 835\n"
         "\n"
         "2. Session with a pretend ProControl (Main + 2 Fader Packs)\n"
         "  PASS  all three units come online (e0 → e2 → ACK → e1)\n"
         "  PASS  the Main unit is first in fader order\n"
         "\n"
         "3. Pro Tools side (real " +
         midiSystem() +
         " ports)\n"
         "  PASS  Vantlow 1-4 are visible to Pro Tools in the MIDI system (" +
         midiSystem() +
         ")\n"
         "  PASS  answers Pro Tools' ping (90 00 00 → 90 00 7F)\n"
         "  PASS  desk PLAY → HUI transport zone 0E port 4 pressed\n"
         "  PASS  Vantlow ACKs the desk's frame with the desk's own counter\n"
         "  PASS  fader touch on strip 3 → HUI touch\n"
         "  PASS  fader move on strip 3 → HUI fader 512\n"
         "  PASS  Fader Pack 1 = Pro Tools' second HUI (mute on its strip 2)\n"
         "  PASS  Pro Tools fader move → desk motor on strip 6\n"
         "  PASS  track name \"Vox\" → strip 1 bottom display\n"
         "  PASS  Pro Tools mute LED → desk MUTE light on strip 1\n"
         "  PASS  Pro Tools clip meter → desk meter all 14 segments\n"
         "  PASS  the clip is remembered for \"is anything clipping?\"\n"
         "  PASS  on release the exact hand position is echoed to the motor\n"
         "  PASS  a frame the desk did not ACK is re-sent (retry field set) and arrives\n"
         "  PASS  the session survives the lost frame\n"
         "\n"
         "ALL PASS\n";
}

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Each step of the self-test waits for its result up to a deadline; ten runs in a row while
// every core is kept busy show that a busy computer does not fail a good bridge. "--selftest"
// wins over any other option.
TEST(SelfTestMode, PassesEveryCheckTenTimesInARowOnABusyComputer) {
  // A fresh server: clients that earlier tests left on the shared one can stall its cycles.
  PrivateJack jack("vantlow-selftest-e2e");
  ASSERT_TRUE(jack.up());
  CpuHog hog;
  const std::vector<std::vector<std::string>> argLists = {
      {"--selftest"}, {"--interfaces", "--selftest"}, {"--listen", "eth0", "--selftest"}};
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    ProgramRun run = runVantlow(argLists[size_t(i) % argLists.size()]);
    EXPECT_EQ(run.out, allPass()) << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "") << "log lines are not echoed";
  }
}

TEST(SelfTestMode, StopsAtTheHUIPortsWithoutAMidiSystem) {
  if (std::filesystem::exists("/dev/snd/seq"))
    GTEST_SKIP() << "this machine has an ALSA sequencer: the MIDI system cannot be taken away";
  ScopedEnv server("JACK_DEFAULT_SERVER", "vantlow-selftest-no-such-server");
  ScopedEnv noStart("JACK_NO_START_SERVER", "1");
  ProgramRun run = runVantlow({"--selftest"});
  EXPECT_EQ(run.status, 1);
  const std::string section1 = allPass().substr(0, allPass().find("\n2. "));
  EXPECT_TRUE(run.out.starts_with(section1)) << run.out;
  const std::string last = "\n  FAIL  create HUI ports: ";
  auto at = run.out.rfind(last);
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\n', at + last.size()), run.out.size() - 1) << "the report ends with that line:\n" << run.out;
  EXPECT_GT(run.out.size(), at + last.size() + 1) << "the line carries the error";
  EXPECT_EQ(run.out.substr(at + last.size()).rfind("MIDI client (JACK) found no MIDI system: ", 0), 0u)
      << "the error names the MIDI system it asked:\n"
      << run.out;
}

}  // namespace
