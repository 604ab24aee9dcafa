#include "hui/hui_error.h"

std::string HUIError::step(std::string_view what, std::string_view system) {
  std::string text(what);
  if (!system.empty()) text += " (" + std::string(system) + ")";
  return text + ":";
}

HUIError HUIError::noMidiSystem(int code) {
  return {"MIDI client (JACK)", code,
          "found no MIDI system: this computer has no ALSA sequencer (/dev/snd/seq) and no JACK server is running."};
}
