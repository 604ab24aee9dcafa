#pragma once
// The MIDI system of this machine, for the program's HUI ports: RtMidi on the ALSA sequencer
// when /dev/snd/seq exists, else a JACK server straight through libjack (two JACK clients in
// all, where RtMidi would make one per endpoint). Pretend peers keep to RtMidi.

#include "hui/midi_backend.h"

#include <memory>
#include <string_view>

std::unique_ptr<MidiBackend> systemMidi();

// The MIDI system systemMidi() chooses, as texts name it: kAlsaSequencer or kJack.
std::string_view systemMidiName();
