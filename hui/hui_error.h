#pragma once
// A failure to create the MIDI client or a port's endpoints. Domain "HUI"; `code` is the
// status the MIDI system gave (RtMidi's error type, JACK's status bits); description() names
// the failing step and the MIDI system it was asked of, then what that system said:
// "MIDI client (JACK): JACK refused the client (status 0x11).", "MIDI source (ALSA
// sequencer): …", "MIDI destination (JACK): …". Without a system name the step stands alone
// ("MIDI source: network MIDI has no session named …").

#include <string>
#include <string_view>

struct HUIError {
  static constexpr std::string_view domain = "HUI";

  std::string call;    // the failing step and its MIDI system, as description() begins
  int code = 0;
  std::string detail;  // the MIDI system's own words

  // `system`: the MIDI system asked, as texts name it ("JACK", "ALSA sequencer").
  static HUIError clientCreate(int code, std::string detail, std::string_view system = {}) {
    return {step("MIDI client", system), code, std::move(detail)};
  }
  static HUIError sourceCreate(int code, std::string detail, std::string_view system = {}) {
    return {step("MIDI source", system), code, std::move(detail)};
  }
  static HUIError destinationCreate(int code, std::string detail, std::string_view system = {}) {
    return {step("MIDI destination", system), code, std::move(detail)};
  }
  // Neither an ALSA sequencer nor a JACK server to put the ports on; JACK was asked last.
  static HUIError noMidiSystem(int code);

  std::string description() const { return call + " " + detail; }
  bool operator==(const HUIError&) const = default;

 private:
  // "MIDI client (JACK):", or "MIDI client:" without a system.
  static std::string step(std::string_view what, std::string_view system);
};
