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
// Sources: send() (any thread, under the source's lock, so groups never interleave) never
// waits for JACK and allocates nothing. It splits the group into single messages (each with
// its status byte: no running status) and writes them, whole, into a ring buffer taken once
// per source; the next process cycle writes each as one JACK MIDI event, in order, as many as
// the port takes, and the rest waits for the cycles after. When the ring has no room (JACK ran
// no cycle for a while: a stopped or overloaded server, a client that holds up the graph), or
// something already waits, the group goes behind it in the source's backlog (1 MiB, taken once
// per source), and moves into the ring, oldest first, as cycles make room: on later sends and
// from a thread of ours, "midi-out", that the cycles wake. Only a full backlog loses a group.
// The client reports what waits, what ever waited and what was lost (outputBacklog()), and
// "midi-out" logs it at most once a second ("JACK is not taking HUI output: N messages
// waiting"). A cycle with nothing queued leaves a port alone once it is empty (JACK keeps an
// output port's buffer from cycle to cycle): the cycle after one that wrote clears it, and
// idle cycles touch no source port at all.
//
// Destinations: JACK's process thread only moves bytes: each event of the cycle, in order, is
// copied into one lock-free ring shared by all destinations (no lock, no allocation, no log
// there). A thread of ours, "midi-in", drains it and calls each destination's receiver once
// per event, so a packet is always one JACK event. System-exclusive is kept, timing clock (F8)
// and active sensing (FE) are dropped. The ring holds four cycles of four full MIDI ports; an
// event that still finds it full is counted and reported (one log line a second at most).
// Once an endpoint's destructor returns, its receiver is never called again.
//
// createClient() fails with plain words when no JACK server runs; JACK's later error and info
// messages go to the log.

#include "hui/midi_backend.h"

#include <atomic>
#include <cstdint>
#include <memory>

class JackMidiBackend : public MidiBackend {
 public:
  // What the process cycles of this backend's clients did since it was made, counted on JACK's
  // process thread (relaxed atomics: no lock there) and read from any thread. Shared with the
  // clients, which may outlive the backend.
  struct Activity {
    std::atomic<uint64_t> sourceCycles{0};      // cycles the sources' client ran
    std::atomic<uint64_t> sourcePortsTaken{0};  // source port buffers those cycles took
  };

  std::expected<std::unique_ptr<MidiClient>, HUIError> createClient(const std::string& name) override;
  const Activity& activity() const { return *activity_; }

 private:
  std::shared_ptr<Activity> activity_ = std::make_shared<Activity>();
};
