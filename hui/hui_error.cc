#include "hui/hui_error.h"

HUIError HUIError::noMidiSystem(int code) {
  return clientCreate(code,
                      "found no MIDI system: this computer has no ALSA sequencer (/dev/snd/seq) "
                      "and no JACK server is running.");
}
