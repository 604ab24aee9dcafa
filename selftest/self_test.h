#pragma once
// `vantlow --selftest`: runs the whole bridge without a desk and without Pro Tools. Section 1
// checks the desk encoders and frame format directly; section 2 starts the real session
// manager and bridge against three pretend units (a Main unit and two Fader Packs) on a
// LoopTransport; section 3 plays Pro Tools with two pretend MIDI peers on the real "Vantlow 1"
// and "Vantlow 2" ports of the MIDI system.
//
// Each check prints one line, "  PASS  " or "  FAIL  " and its text; a failed check does not
// stop the run. The run ends with an empty line and "ALL PASS", or the number of failures and
// " FAILED". When the HUI ports cannot be created, or the pretend Pro Tools cannot see them,
// the run stops at once without the summary.
//
// Each step waits for its expected result, looking every few milliseconds, up to a deadline of
// a few seconds: a busy computer only makes the run slower, and a check fails only when its
// result did not come in time or came wrong (a failing check costs the whole deadline). Log
// lines are not echoed to standard error for the rest of the process.

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string_view>

class SelfTest {
 public:
  // Prints the report to `out`; 0 when every check passed, else 1. Once per process: the
  // desk queue and the HUI port names are the process's own.
  static int run(std::ostream& out);
  static int run();  // to standard output

  // True when `pattern` occurs as a contiguous run in `bytes`.
  static bool contains(std::span<const uint8_t> bytes, std::span<const uint8_t> pattern);

 private:
  explicit SelfTest(std::ostream& out) : out_(out) {}
  int session();
  void check(bool passed, std::string_view text);
  void deskProtocol();

  std::ostream& out_;
  int failures = 0;  // only grows
};
