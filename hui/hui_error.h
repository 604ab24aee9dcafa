#pragma once
// A failure to create the MIDI client or a port's endpoints. Domain "HUI"; `code` is the
// status the MIDI system gave (RtMidi's error type, JACK's status bits); description() is the
// name of the failing step ("MIDIClientCreate ", "MIDISourceCreate ",
// "MIDIDestinationCreate ") followed by what the MIDI system said.

#include <string>
#include <string_view>

struct HUIError {
  static constexpr std::string_view domain = "HUI";

  std::string call;    // "MIDIClientCreate", "MIDISourceCreate" or "MIDIDestinationCreate"
  int code = 0;
  std::string detail;  // the MIDI system's own words

  static HUIError clientCreate(int code, std::string detail) { return {"MIDIClientCreate", code, std::move(detail)}; }
  static HUIError sourceCreate(int code, std::string detail) { return {"MIDISourceCreate", code, std::move(detail)}; }
  static HUIError destinationCreate(int code, std::string detail) {
    return {"MIDIDestinationCreate", code, std::move(detail)};
  }
  // Neither an ALSA sequencer nor a JACK server to put the ports on.
  static HUIError noMidiSystem(int code);

  std::string description() const { return call + " " + detail; }
  bool operator==(const HUIError&) const = default;
};
