#pragma once
// The sending side of the JACK backend (jack_midi_backend.h says what it does), for
// jack_midi_backend.cc only: one JackSource per source port, and the client's OutputPump.
//
// Threads: send() on any thread (the desk queue, "midi-in" for ping answers) under the
// source's lock; process() on JACK's process thread, no lock; the backlog's moves and reports
// on "midi-out".

#include "core/mutex.h"
#include "hui/jack_midi_backend.h"
#include "hui/jack_side.h"
#include "hui/midi_backend.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

class JackSource;

// The sources' side of a client: a thread of ours, "midi-out", that moves what waits in the
// sources' backlogs into their rings once JACK's cycles have made room there (the process
// thread asks for it at the end of such a cycle; send() moves some as well), and says in the
// log, at most once a second, that JACK is not taking HUI output, how much waits, and what
// was lost. It sleeps while no source has a backlog.
class OutputPump {
 public:
  OutputPump() {
    ::sem_init(&wake_, 0, 0);
    thread_ = std::thread([this] { run(); });
  }
  ~OutputPump() {
    stop_.store(true);
    ::sem_post(&wake_);
    thread_.join();
    ::sem_destroy(&wake_);
  }
  OutputPump(const OutputPump&) = delete;
  OutputPump& operator=(const OutputPump&) = delete;

  // Any thread. After remove() returns the pump never touches the source again.
  void add(JackSource* source) {
    MutexLock lock(lock_);
    sources_.push_back(source);
  }
  void remove(JackSource* source) {
    MutexLock lock(lock_);
    std::erase(sources_, source);
  }

  // The process thread, no lock: a source's ring has room for what waits behind it; the pump
  // wakes at the end of the cycle.
  void want() { wanted_.store(true, std::memory_order_relaxed); }
  void endCycle() {
    if (wanted_.exchange(false, std::memory_order_relaxed)) ::sem_post(&wake_);
  }
  // Any thread, without waiting: a backlog began.
  void wake() { ::sem_post(&wake_); }

  MidiOutputBacklog totals();

 private:
  void run();
  bool backlogged();
  void report();

  sem_t wake_;
  std::atomic<bool> wanted_{false};
  std::atomic<bool> stop_{false};
  Mutex lock_;  // held while a source is worked on, so remove() waits for it
  std::vector<JackSource*> sources_ GUARDED_BY(lock_);
  // "midi-out" only: what the log was last told.
  std::chrono::steady_clock::time_point lastReport_{};
  bool stallReported_ = false;
  uint64_t delayedReported_ = 0;  // delayed messages when the last stall ended
  uint64_t droppedReported_ = 0;
  std::thread thread_;
};
class JackSource : public MidiSource {
 public:
  // Each message in the ring and the backlog: its length, then its bytes.
  using Length = uint32_t;
  // What the process cycles read: some 37,000 HUI messages.
  static constexpr size_t kRingBytes = size_t{256} * 1024;
  // What waits beyond the ring while JACK takes nothing: some 150,000 more (75,000 fader
  // moves). Taken from the system once; its pages are touched only when a stall fills them.
  static constexpr size_t kBacklogBytes = size_t{1024} * 1024;
  // The most one hold of the lock moves from the backlog to the ring.
  static constexpr size_t kMoveBytes = size_t{16} * 1024;

  JackSource(JackSide<JackSource>& side, OutputPump& pump, JackMidiBackend::Activity& activity, std::string name)
      : side_(side), pump_(pump), activity_(activity), name_(std::move(name)) {}
  ~JackSource() override;

  std::optional<HUIError> open();

  // Never waits for JACK and allocates nothing: the group goes into the ring when nothing
  // waits before it and it fits, else behind what waits in the backlog; only a full backlog
  // loses it, and that is counted and reported by the pump.
  void send(std::span<const uint8_t> group) override;

  // Moves whole records from the backlog into the ring, oldest first, as many as fit and at
  // most kMoveBytes; false when what is left does not fit now (or nothing is left). Under the
  // lock (the pump's and send()'s way in).
  bool moveBacklog() REQUIRES(lock_);
  // The pump's: moves what fits, in steps that hold the lock briefly.
  void moveBacklogNow();

  // Any thread: what this source holds for JACK.
  MidiOutputBacklog backlog() const;
  bool backlogged() const { return backlogMessages_.load(std::memory_order_relaxed) > 0; }

  // The process thread: this cycle's events, as many whole messages as the port takes; the
  // rest stays queued for the next cycle. Then, when what it took made room for what waits in
  // the backlog, it asks the pump to move that up.
  void process(jack_nframes_t nframes);

 private:
  // The port's buffer keeps what a cycle left in it, so one that was cleared and not written
  // since is still empty: with nothing queued (and the period unchanged) the cycle does not
  // touch it.
  void take(jack_nframes_t nframes);

  JackSide<JackSource>& side_;
  OutputPump& pump_;                     // the client's; outlives its sources
  JackMidiBackend::Activity& activity_;  // the client's; outlives its sources
  bool written_ = false;                 // process thread only: events in the port's buffer
  jack_nframes_t clearedFor_ = 0;        // process thread only: the period of its last clear
  const std::string name_;
  jack_port_t* port_ = nullptr;
  Mutex lock_;
  jack_ringbuffer_t* ring_ = nullptr;  // writers under lock_; read by the process thread
  jack_ringbuffer_t* backlog_ GUARDED_BY(lock_) = nullptr;
  // Messages in the backlog; written under lock_, read anywhere.
  std::atomic<uint64_t> backlogMessages_{0};
  // Counts since the source was made, relaxed: messages send() took (into the ring or the
  // backlog), those the process thread put in the port, those that waited in the backlog and
  // those a full backlog lost.
  std::atomic<uint64_t> accepted_{0}, taken_{0}, delayed_{0}, dropped_{0};
};
