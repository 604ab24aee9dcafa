/*
 * Exchanges MIDI events between a test thread and JACK's process thread through two byte rings per
 * port. Outgoing events are packed as length-prefixed records by the test thread and copied into
 * JACK's buffers by the process callback; incoming ones take the reverse path and are unpacked
 * into per-port lists when the test thread next looks. Atomics carry the rest: a hold flag, a
 * cycle counter that tells a sender its batch has had its turn, and the time of the first send.
 * Ports and rings must all exist before the client is activated, because the callback walks them
 * without a lock.
 */
#include "tests/support/jack_peer.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

// Each record in a ring: its length (4 bytes), then its bytes.
using Length = uint32_t;

// Writes the length and the bytes separately, so a reader on the other thread can find a length
// whose bytes have not arrived; drain() allows for that. The caller checks the space first.
void putRecord(jack_ringbuffer_t* ring, const uint8_t* bytes, size_t size) {
  Length n = Length(size);
  jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&n), sizeof n);
  jack_ringbuffer_write(ring, reinterpret_cast<const char*>(bytes), size);
}

// A JACK ring holds one byte less than its size, so 4194303 bytes here: 599186 three-byte messages
// at 7 bytes a record.
constexpr size_t kRingBytes = 4 * 1024 * 1024;

}  // namespace

// Each ring has one writer and one reader: the test thread fills `outgoing` and empties
// `incoming`, the process thread does the opposite. The ring functions need no lock only while
// that stays so.
struct JackPeer::State {
  struct Port {
    jack_port_t* out = nullptr;
    jack_port_t* in = nullptr;
    jack_ringbuffer_t* outgoing = nullptr;  // records queued to send
    jack_ringbuffer_t* incoming = nullptr;  // every event received
    std::vector<Event> received;            // drained from `incoming`; test thread
  };
  jack_client_t* client = nullptr;
  std::vector<Port> ports;
  std::atomic<bool> holding{false};   // a batch is being queued: send nothing yet
  std::atomic<uint64_t> cycles{0};    // process cycles run
  std::atomic<bool> overflow{false};  // queued events waited for a later cycle
  std::atomic<bool> inputFull{false};
  std::atomic<Clock::rep> firstSent{0};  // 0: nothing sent since the last take
  size_t bufferBytes = 0;
  uint32_t period = 0;

  ~State() {
    // The client goes first: once it is deactivated the callback no longer runs, and the rings it
    // uses can be freed.
    if (client) {
      jack_deactivate(client);
      jack_client_close(client);
    }
    for (auto& p : ports) {
      if (p.outgoing) jack_ringbuffer_free(p.outgoing);
      if (p.incoming) jack_ringbuffer_free(p.incoming);
    }
  }

  static int process(jack_nframes_t frames, void* self) {
    auto* s = static_cast<State*>(self);
    // Read once per cycle, so the same answer holds for every port in it.
    const bool send = !s->holding.load();
    bool wrote = false;
    for (auto& p : s->ports) {
      void* out = jack_port_get_buffer(p.out, frames);
      // JACK does not empty an output buffer by itself; without this, old contents could go out
      // again.
      jack_midi_clear_buffer(out);
      Length n = 0;
      while (send && jack_ringbuffer_read_space(p.outgoing) >= sizeof n) {
        // Only peeked: a record that does not fit this cycle must stay whole in the ring, length
        // included.
        jack_ringbuffer_peek(p.outgoing, reinterpret_cast<char*>(&n), sizeof n);
        jack_midi_data_t* at = jack_midi_max_event_size(out) >= n ? jack_midi_event_reserve(out, 0, n) : nullptr;
        if (!at) {
          s->overflow.store(true);  // the rest waits for the next cycle
          break;
        }
        jack_ringbuffer_read_advance(p.outgoing, sizeof n);
        jack_ringbuffer_read(p.outgoing, reinterpret_cast<char*>(at), n);
        wrote = true;
      }
      void* in = jack_port_get_buffer(p.in, frames);
      const uint32_t count = jack_midi_get_event_count(in);
      for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t e;
        if (jack_midi_event_get(&e, in, i) != 0) continue;
        // An event that does not fit is dropped whole, since half a record would make drain() take
        // data bytes for a length.
        if (jack_ringbuffer_write_space(p.incoming) < sizeof(Length) + e.size) {
          s->inputFull.store(true);
          continue;
        }
        putRecord(p.incoming, e.buffer, e.size);
      }
    }
    // Later sends leave the time alone until takeFirstSent() puts it back to 0.
    if (wrote && s->firstSent.load() == 0) s->firstSent.store(Clock::now().time_since_epoch().count());
    s->cycles.fetch_add(1);
    return 0;
  }
};

JackPeer::JackPeer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, as the unique_ptr needs to delete it.
JackPeer::~JackPeer() = default;

std::unique_ptr<JackPeer> JackPeer::connect(const std::vector<std::string>& portNames, std::string& error) {
  auto s = std::make_unique<State>();
  jack_status_t status{};
  s->client = jack_client_open("Pro Tools", JackNoStartServer, &status);
  if (!s->client) {
    error = "no JACK server to connect to (status " + std::to_string(int(status)) + ")";
    return nullptr;
  }
  s->bufferBytes = jack_port_type_get_buffer_size(s->client, JACK_DEFAULT_MIDI_TYPE);
  s->period = jack_get_buffer_size(s->client);
  for (size_t i = 0; i < portNames.size(); ++i) {
    State::Port p;
    p.out = jack_port_register(s->client, ("to " + portNames[i]).c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    p.in = jack_port_register(s->client, ("from " + portNames[i]).c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    p.outgoing = jack_ringbuffer_create(kRingBytes);
    p.incoming = jack_ringbuffer_create(kRingBytes);
    if (!p.out || !p.in) {
      error = "JACK refused the peer's ports for " + portNames[i];
      return nullptr;
    }
    s->ports.push_back(p);
  }
  jack_set_process_callback(s->client, &State::process, s.get());
  // JACK connects ports only for an active client, so this comes before the connections below but
  // after the callback and ports are set.
  if (jack_activate(s->client) != 0) {
    error = "JACK did not activate the peer";
    return nullptr;
  }
  // Vantlow's ports of each name: one it reads (JACK input), one it writes (JACK output).
  const char** all = jack_get_ports(s->client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
  // Asked of JACK because the server may have given another name if the requested one was taken.
  const std::string self = std::string(jack_get_client_name(s->client)) + ":";
  for (size_t i = 0; i < portNames.size(); ++i) {
    bool wrote = false, read = false;
    for (const char** name = all; name && *name; ++name) {
      std::string n = *name;
      // The colon makes the whole short name match: ":Vantlow 1" does not accept a port called "My
      // Vantlow 1".
      if (n.starts_with(self) || !n.ends_with(":" + portNames[i])) continue;
      jack_port_t* theirs = jack_port_by_name(s->client, *name);
      if (!theirs) continue;
      if ((jack_port_flags(theirs) & JackPortIsInput) && !wrote)
        wrote = jack_connect(s->client, jack_port_name(s->ports[i].out), *name) == 0;
      else if ((jack_port_flags(theirs) & JackPortIsOutput) && !read)
        read = jack_connect(s->client, *name, jack_port_name(s->ports[i].in)) == 0;
    }
    if (!wrote || !read) {
      error = "cannot connect to both directions of \"" + portNames[i] + "\"";
      jack_free(all);
      return nullptr;
    }
  }
  jack_free(all);
  return std::unique_ptr<JackPeer>(new JackPeer(std::move(s)));
}

bool JackPeer::queue(const std::vector<std::vector<Event>>& events) {
  State& s = *state_;
  s.holding.store(true);
  bool fits = true;
  for (size_t p = 0; p < events.size() && p < s.ports.size(); ++p) {
    // One write per port: the process thread sees all of it or none.
    std::vector<uint8_t> records;
    for (const Event& e : events[p]) {
      Length n = Length(e.size());
      const auto* at = reinterpret_cast<const uint8_t*>(&n);
      records.insert(records.end(), at, at + sizeof n);
      records.insert(records.end(), e.begin(), e.end());
    }
    // Checked for the port's whole batch: events of 3 and 13 bytes need 24. A port without room
    // gets none of its batch, while the other ports' batches stay queued and still go out.
    if (jack_ringbuffer_write_space(s.ports[p].outgoing) < records.size()) {
      fits = false;
      continue;
    }
    jack_ringbuffer_write(s.ports[p].outgoing, reinterpret_cast<const char*>(records.data()), records.size());
  }
  s.holding.store(false);
  return fits;
}

bool JackPeer::sendCycle(const std::vector<std::vector<Event>>& events) {
  State& s = *state_;
  // Cleared before queueing, so that what is read at the end concerns this batch.
  s.overflow.store(false);
  if (!queue(events)) return false;
  // Two cycles later, the one that began after the queue was filled has run.
  const uint64_t after = s.cycles.load() + 2;
  // With the counter at 10, cycle 11 may already have begun while the batch was held; cycle 12
  // began after the release.
  for (auto end = Clock::now() + std::chrono::seconds(5); s.cycles.load() < after;) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (auto& p : s.ports)
    if (jack_ringbuffer_read_space(p.outgoing) > 0) return false;
  // Empty rings are not enough: a batch split over cycles 11 and 12 leaves them empty too, but the
  // first of those set the flag.
  return !s.overflow.load();
}

bool JackPeer::sendCycle(int port, const std::vector<Event>& events) {
  std::vector<std::vector<Event>> all(state_->ports.size());
  all.at(size_t(port)) = events;
  return sendCycle(all);
}

// Each try discards what the port has received, so an old answer cannot count, then looks for the
// answer for 300 ms before pinging again. The deadline is checked only between tries, so the call
// can run past it.
bool JackPeer::pingUntilAnswered(int port, std::chrono::milliseconds timeout) {
  for (auto end = Clock::now() + timeout; Clock::now() < end;) {
    forget(port);
    sendCycle(port, {{0x90, 0x00, 0x00}});
    for (auto wait = Clock::now() + std::chrono::milliseconds(300); Clock::now() < wait;) {
      for (const Event& e : received(port))
        if (e == Event{0x90, 0x00, 0x7F}) {
          forget(port);
          return true;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return false;
}

void JackPeer::drain() {
  for (auto& p : state_->ports) {
    Length n = 0;
    while (jack_ringbuffer_read_space(p.incoming) >= sizeof n) {
      jack_ringbuffer_peek(p.incoming, reinterpret_cast<char*>(&n), sizeof n);
      // A three-byte event needs 7 readable bytes; with fewer, the record stays for the next call.
      if (jack_ringbuffer_read_space(p.incoming) < sizeof n + n) break;  // still being written
      jack_ringbuffer_read_advance(p.incoming, sizeof n);
      Event e(n);
      jack_ringbuffer_read(p.incoming, reinterpret_cast<char*>(e.data()), n);
      p.received.push_back(std::move(e));
    }
  }
}

std::vector<JackPeer::Event> JackPeer::received(int port) {
  drain();
  return state_->ports.at(size_t(port)).received;
}

bool JackPeer::waitReceived(int port, size_t count, std::chrono::milliseconds timeout) {
  // Counts before looking at the clock, so a timeout of zero still sees what has already come.
  for (auto end = Clock::now() + timeout;;) {
    drain();
    if (state_->ports.at(size_t(port)).received.size() >= count) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void JackPeer::forget(int port) {
  drain();
  state_->ports.at(size_t(port)).received.clear();
}

// One exchange reads and clears, so a time stored by the process thread cannot fall between the
// two and be lost.
Clock::time_point JackPeer::takeFirstSent() { return Clock::time_point(Clock::duration(state_->firstSent.exchange(0))); }

size_t JackPeer::bufferBytes() const { return state_->bufferBytes; }
uint32_t JackPeer::periodFrames() const { return state_->period; }
