#pragma once
// The real MIDI system, through RtMidi: the ALSA sequencer when this machine has one
// (/dev/snd/seq), else a JACK server (the one JACK_DEFAULT_SERVER names, or the default).
// The program uses it for ALSA only (system_midi.h); on JACK it takes JackMidiBackend, and
// the pretend peers (tests, self-test, benchmarks) keep to RtMidi, as Pro Tools would.
//
// Each source is an RtMidiOut and each destination an RtMidiIn with a virtual port of the
// endpoint's name. Every RtMidi object is a client of its own named after ours ("Vantlow");
// JACK gives duplicates a suffix ("Vantlow-01"), while the port names stay as asked, which is
// what peers match. Destinations take system-exclusive input (timing clock and active sensing
// are dropped) and call their receiver on the MIDI system's thread (JACK's process thread or
// RtMidi's ALSA thread), one message per call. A source splits a group into single messages,
// as both systems expect one message per event, and sends them under its own lock.
//
// createClient() checks that the MIDI system is there; with neither an ALSA sequencer nor a
// JACK server it fails with words that say so. Errors RtMidi reports after creation are
// logged. JACK's own error messages go to the log too.

#include "hui/midi_backend.h"

#include <RtMidi.h>

#include <string_view>

class RtMidiBackend : public MidiBackend {
 public:
  // ALSA when /dev/snd/seq exists, else JACK.
  static RtMidi::Api chooseApi();
  // kAlsaSequencer for ALSA, else kJack.
  static std::string_view systemName(RtMidi::Api api);

  std::expected<std::unique_ptr<MidiClient>, HUIError> createClient(const std::string& name) override;
};
