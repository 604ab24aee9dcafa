/*
 * Each call looks at the machine afresh, so backend and name agree only while /dev/snd/seq neither
 * appears nor goes.
 */
#include "hui/system_midi.h"

#include "hui/jack_midi_backend.h"
#include "hui/midi_backend.h"
#include "hui/rtmidi_backend.h"

std::unique_ptr<MidiBackend> systemMidi() {
  if (RtMidiBackend::chooseApi() == RtMidi::LINUX_ALSA) return std::make_unique<RtMidiBackend>();
  return std::make_unique<JackMidiBackend>();
}

std::string_view systemMidiName() { return RtMidiBackend::systemName(RtMidiBackend::chooseApi()); }
