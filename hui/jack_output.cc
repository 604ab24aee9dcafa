#include "hui/jack_output.h"

#include "core/log.h"
#include "core/mutex.h"
#include "core/realtime.h"
#include "hui/hui_error.h"
#include "hui/jack_side.h"
#include "hui/midi_backend.h"
#include "hui/midi_messages.h"

#include <jack/midiport.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Copies between a ring's two segments (as jack_ringbuffer_get_read_vector and
// jack_ringbuffer_get_write_vector give them) and plain memory, from `at` bytes in: a record
// is put whole before the write pointer moves, so the reader sees all of it or none of it.
void copyIn(const jack_ringbuffer_data_t (&to)[2], size_t at, const void* from, size_t n) {
  const auto* bytes = static_cast<const char*>(from);
  while (n > 0) {
    const bool first = at < to[0].len;
    const jack_ringbuffer_data_t& segment = to[first ? 0 : 1];
    const size_t offset = first ? at : at - to[0].len;
    const size_t take = std::min(n, segment.len - offset);
    std::memcpy(segment.buf + offset, bytes, take);
    bytes += take;
    at += take;
    n -= take;
  }
}
void copyOut(const jack_ringbuffer_data_t (&from)[2], size_t at, void* to, size_t n) {
  auto* bytes = static_cast<char*>(to);
  while (n > 0) {
    const bool first = at < from[0].len;
    const jack_ringbuffer_data_t& segment = from[first ? 0 : 1];
    const size_t offset = first ? at : at - from[0].len;
    const size_t take = std::min(n, segment.len - offset);
    std::memcpy(bytes, segment.buf + offset, take);
    bytes += take;
    at += take;
    n -= take;
  }
}

}  // namespace

JackSource::~JackSource() {
  if (!port_) return;
  side_.endpoints.remove(this);
  jack_port_unregister(side_.client, port_);
  pump_.remove(this);
  jack_ringbuffer_free(ring_);
  jack_ringbuffer_free(backlog_);
}

std::optional<HUIError> JackSource::open() {
  JackCapture capture;
  port_ = jack_port_register(side_.client, name_.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (!port_) return HUIError::sourceCreate(-1, capture.detail("JACK refused the port \"" + name_ + "\""), kJack);
  ring_ = jack_ringbuffer_create(kRingBytes);
  {
    MutexLock lock(lock_);
    backlog_ = jack_ringbuffer_create(kBacklogBytes);
  }
  pump_.add(this);
  side_.endpoints.add(this);
  return std::nullopt;
}

void JackSource::send(std::span<const uint8_t> group) {
  // Half a port buffer: a message that size always fits an empty cycle.
  const size_t largest = side_.bufferSize / 2;
  size_t bytes = 0, messages = 0;
  bool tooLong = false;
  forEachMidiMessage(group, [&](std::span<const uint8_t> m) {
    if (m.size() > largest) {
      tooLong = true;
      return;
    }
    bytes += sizeof(Length) + m.size();
    ++messages;
  });
  if (tooLong)
    Log::warn(name_ + ": a MIDI message longer than " + std::to_string(largest) +
              " bytes does not fit a JACK cycle; left it out.");
  if (messages == 0) return;
  MutexLock lock(lock_);
  if (backlogMessages_.load(std::memory_order_relaxed) > 0) moveBacklog();
  jack_ringbuffer_t* into = nullptr;
  if (backlogMessages_.load(std::memory_order_relaxed) == 0 && jack_ringbuffer_write_space(ring_) >= bytes) {
    into = ring_;
  } else if (jack_ringbuffer_write_space(backlog_) >= bytes) {
    into = backlog_;
    delayed_.fetch_add(messages, std::memory_order_relaxed);
    if (backlogMessages_.fetch_add(messages, std::memory_order_relaxed) == 0) pump_.wake();
  } else {
    // The pump, awake at least once a second while a backlog waits, reports it.
    dropped_.fetch_add(messages, std::memory_order_relaxed);
    return;
  }
  // Counted before the ring shows them, so `taken_` never passes `accepted_`.
  accepted_.fetch_add(messages, std::memory_order_relaxed);
  jack_ringbuffer_data_t free[2];
  jack_ringbuffer_get_write_vector(into, free);
  size_t at = 0;
  forEachMidiMessage(group, [&](std::span<const uint8_t> m) {
    if (m.size() > largest) return;
    const Length n = Length(m.size());
    copyIn(free, at, &n, sizeof n);
    copyIn(free, at + sizeof n, m.data(), n);
    at += sizeof n + n;
  });
  jack_ringbuffer_write_advance(into, bytes);
}

bool JackSource::moveBacklog() {
  jack_ringbuffer_data_t from[2], to[2];
  jack_ringbuffer_get_read_vector(backlog_, from);
  jack_ringbuffer_get_write_vector(ring_, to);
  const size_t have = from[0].len + from[1].len, room = to[0].len + to[1].len;
  size_t at = 0, messages = 0;
  while (at + sizeof(Length) <= have) {
    Length n = 0;
    copyOut(from, at, &n, sizeof n);
    // The first record moves whatever its size (a long system-exclusive message may pass
    // kMoveBytes alone).
    if (at + sizeof n + n > room || (messages > 0 && at + sizeof n + n > kMoveBytes)) break;
    at += sizeof n + n;
    ++messages;
  }
  if (messages == 0) return false;
  const size_t head = std::min(at, from[0].len);
  copyIn(to, 0, from[0].buf, head);
  copyIn(to, head, from[1].buf, at - head);
  jack_ringbuffer_write_advance(ring_, at);
  jack_ringbuffer_read_advance(backlog_, at);
  return backlogMessages_.fetch_sub(messages, std::memory_order_relaxed) > messages;
}

void JackSource::moveBacklogNow() {
  for (;;) {
    MutexLock lock(lock_);
    if (!moveBacklog()) return;
  }
}

MidiOutputBacklog JackSource::backlog() const {
  const uint64_t taken = taken_.load(std::memory_order_relaxed);
  const uint64_t accepted = accepted_.load(std::memory_order_relaxed);
  return {accepted > taken ? accepted - taken : 0, delayed_.load(std::memory_order_relaxed),
          dropped_.load(std::memory_order_relaxed)};
}

void JackSource::process(jack_nframes_t nframes) {
  take(nframes);
  if (backlogMessages_.load(std::memory_order_relaxed) > 0 && jack_ringbuffer_write_space(ring_) >= kRingBytes / 2)
    pump_.want();
}

void JackSource::take(jack_nframes_t nframes) {
  Length n = 0;
  if (!written_ && nframes == clearedFor_ && jack_ringbuffer_read_space(ring_) < sizeof n) return;
  activity_.sourcePortsTaken.fetch_add(1, std::memory_order_relaxed);
  void* buffer = jack_port_get_buffer(port_, nframes);
  jack_midi_clear_buffer(buffer);
  clearedFor_ = nframes;
  written_ = false;
  uint64_t taken = 0;
  for (;;) {
    size_t queued = jack_ringbuffer_read_space(ring_);
    if (queued < sizeof n) break;
    jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(&n), sizeof n);
    if (queued < sizeof n + n) break;  // still being written
    // A full port waits for the next cycle; asked to reserve anyway, JACK would log an error
    // from this thread.
    if (jack_midi_max_event_size(buffer) < n) break;
    jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, n);
    if (!event) break;
    written_ = true;
    jack_ringbuffer_read_advance(ring_, sizeof n);
    jack_ringbuffer_read(ring_, reinterpret_cast<char*>(event), n);
    ++taken;
  }
  if (taken > 0) taken_.fetch_add(taken, std::memory_order_relaxed);
}

MidiOutputBacklog OutputPump::totals() {
  MutexLock lock(lock_);
  MidiOutputBacklog sum;
  for (const JackSource* s : sources_) {
    const MidiOutputBacklog b = s->backlog();
    sum.waiting += b.waiting;
    sum.delayed += b.delayed;
    sum.dropped += b.dropped;
  }
  return sum;
}

bool OutputPump::backlogged() {
  MutexLock lock(lock_);
  return std::any_of(sources_.begin(), sources_.end(), [](const JackSource* s) { return s->backlogged(); });
}

void OutputPump::run() {
  ::pthread_setname_np(::pthread_self(), "midi-out");
  // It holds a source's lock while it moves a backlog, and the desk queue, at real-time
  // priority, may be waiting for that lock.
  Realtime::raise("midi-out");
  while (!stop_.load()) {
    {
      MutexLock lock(lock_);
      for (JackSource* s : sources_)
        if (s->backlogged()) s->moveBacklogNow();
    }
    report();
    // While something waits or is not yet reported, look again within a second: JACK may run
    // no cycle that would ask.
    sleepUntilWoken(wake_, stallReported_ || backlogged() || totals().dropped != droppedReported_);
  }
}

void OutputPump::report() {
  const bool waiting = backlogged();
  const MidiOutputBacklog now = totals();
  if (!waiting && stallReported_) {
    Log::info("JACK takes HUI output again: the " + std::to_string(now.delayed - delayedReported_) +
              " messages that waited went to JACK in order.");
    delayedReported_ = now.delayed;
    stallReported_ = false;
  }
  if (!waiting && now.dropped == droppedReported_) return;
  const auto clock = std::chrono::steady_clock::now();
  if (clock - lastReport_ < std::chrono::seconds(1)) return;
  lastReport_ = clock;
  if (waiting) {
    stallReported_ = true;
    Log::warn("JACK is not taking HUI output: " + std::to_string(now.waiting) + " messages waiting.");
  }
  if (now.dropped != droppedReported_) {
    Log::warn("JACK HUI output: " + std::to_string(now.dropped - droppedReported_) +
              " messages lost: JACK took nothing while the room kept for them filled.");
    droppedReported_ = now.dropped;
  }
}
