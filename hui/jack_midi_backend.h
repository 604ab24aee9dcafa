#pragma once
// The MIDI system on a JACK server, straight on libjack (the server JACK_DEFAULT_SERVER
// names, or the default one; a server is never started from here). For machines without an
// ALSA sequencer (system_midi.h chooses).
//
// A client makes two JACK clients named after it ("Vantlow", and JACK's "Vantlow-01" for the
// second): one holds every source as a MIDI output port, the other every destination as a
// MIDI input port, each port named as the endpoint ("Vantlow 1"), which is what peers match.
// Two, because JACK port names are unique within a client whatever their direction. Each
// JACK client is woken by the server every period, so the count of clients is what an idle
// program costs; RtMidi would make one per endpoint.
//
// Sources: send() (any thread, under the source's lock, so groups never interleave) splits the
// group into single messages and queues them in a ring buffer; the next process cycle writes
// each as one JACK MIDI event, in order. A group that does not fit the ring (the server has
// stopped taking MIDI) is dropped whole and logged.
//
// Destinations: each process cycle hands the receiver every event of that cycle on the port,
// concatenated into one packet, on JACK's process thread; system-exclusive is kept, timing
// clock (F8) and active sensing (FE) are dropped. Once an endpoint's destructor returns, the
// process thread no longer touches it: its receiver is never called again.
//
// createClient() fails with plain words when no JACK server runs; JACK's later error and info
// messages go to the log.

#include "hui/midi_backend.h"

class JackMidiBackend : public MidiBackend {
 public:
  std::expected<std::unique_ptr<MidiClient>, HUIError> createClient(const std::string& name) override;
};
