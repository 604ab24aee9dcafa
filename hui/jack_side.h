#pragma once
// What both directions of the JACK backend (jack_midi_backend.h) share, for its two source files
// only (jack_midi_backend.cc, jack_output.cc): JACK's error messages collected or logged, the
// list of endpoints a process callback serves, and one JACK client serving endpoints of one kind.

#include "core/log.h"
#include "core/mutex.h"
#include "hui/hui_error.h"
#include "hui/midi_backend.h"

#include <jack/jack.h>

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// While set on a thread, JACK's error messages on that thread are collected here (for the
// HUIError of the step being taken) instead of logged.
inline thread_local std::string* jackCaptured = nullptr;

inline void jackError(const char* text) {
  if (jackCaptured) {
    if (!jackCaptured->empty()) jackCaptured->append("; ");
    jackCaptured->append(text);
    return;
  }
  Log::warn(std::string("JACK: ") + text);
}
inline void jackInfo(const char* text) { Log::info(std::string("JACK: ") + text); }

struct JackCapture {
  std::string text;
  JackCapture() { jackCaptured = &text; }
  ~JackCapture() { jackCaptured = nullptr; }
  JackCapture(const JackCapture&) = delete;
  JackCapture& operator=(const JackCapture&) = delete;
  // `what`, with JACK's own words after it when it said any.
  std::string detail(const std::string& what) const { return text.empty() ? what + "." : what + ": " + text; }
};

// How the backend's own threads ("midi-in", "midi-out") sleep between what JACK's cycles give
// them: until `wake` is posted, or, with `atMostASecond` (something still to report), a second
// at most.
inline void sleepUntilWoken(sem_t& wake, bool atMostASecond) {
  if (!atMostASecond) {
    while (::sem_wait(&wake) != 0 && errno == EINTR) {
    }
    return;
  }
  timespec until{};
  ::clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 1;
  while (::sem_timedwait(&wake, &until) != 0 && errno == EINTR) {
  }
}

// The endpoints a JACK client's process callback serves. The callback reads the list without
// locks or allocation; add() and remove() publish a new list and return once no cycle can
// still be reading the old one, so a removed endpoint may be freed right after.
template <typename Endpoint>
class ProcessList {
 public:
  ProcessList() : current_(new std::vector<Endpoint*>) {}
  ~ProcessList() { delete current_.load(); }
  ProcessList(const ProcessList&) = delete;
  ProcessList& operator=(const ProcessList&) = delete;

  // The process thread: calls f(endpoint) for each.
  template <typename F>
  void forEach(F&& f) {
    cycle_.fetch_add(1);  // odd: a cycle is reading
    for (Endpoint* e : *current_.load()) f(*e);
    cycle_.fetch_add(1);
  }

  void add(Endpoint* e) {
    MutexLock lock(lock_);
    auto next = std::make_unique<std::vector<Endpoint*>>(*current_.load());
    next->push_back(e);
    publish(std::move(next));
  }
  void remove(Endpoint* e) {
    MutexLock lock(lock_);
    auto next = std::make_unique<std::vector<Endpoint*>>(*current_.load());
    std::erase(*next, e);
    publish(std::move(next));
  }

 private:
  void publish(std::unique_ptr<std::vector<Endpoint*>> next) REQUIRES(lock_) {
    std::unique_ptr<std::vector<Endpoint*>> old(current_.exchange(next.release()));
    // A cycle that began before the exchange may still read the old list; one that begins
    // after reads the new. Seen even, no cycle is inside; seen odd, that cycle's end suffices.
    uint64_t seen = cycle_.load();
    if (seen % 2 == 1)
      while (cycle_.load() == seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  Mutex lock_;  // one publisher at a time
  std::atomic<std::vector<Endpoint*>*> current_;
  std::atomic<uint64_t> cycle_{0};
};

// One JACK client serving endpoints of one kind. Endpoint::process(nframes) runs on JACK's
// process thread for each endpoint, every cycle.
template <typename Endpoint>
class JackSide {
 public:
  // `afterCycle`, when given, runs on the process thread at the end of every cycle, with the
  // frame time the cycle started at and its length in frames.
  using AfterCycle = std::function<void(jack_nframes_t start, jack_nframes_t nframes)>;
  static std::expected<std::unique_ptr<JackSide>, HUIError> open(const std::string& name, AfterCycle afterCycle = {}) {
    std::unique_ptr<JackSide> side(new JackSide);
    side->afterCycle_ = std::move(afterCycle);
    JackCapture capture;
    jack_status_t status{};
    side->client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!side->client && (status & JackServerFailed)) return std::unexpected(HUIError::noMidiSystem(int(status)));
    if (!side->client) {
      char text[80];
      std::snprintf(text, sizeof text, "JACK refused the client (status 0x%x)", unsigned(status));
      return std::unexpected(HUIError::clientCreate(int(status), capture.detail(text), kJack));
    }
    side->clientName = jack_get_client_name(side->client);
    side->bufferSize = jack_port_type_get_buffer_size(side->client, JACK_DEFAULT_MIDI_TYPE);
    jack_set_process_callback(side->client, &JackSide::process, side.get());
    jack_on_info_shutdown(side->client, &JackSide::shutdown, side.get());
    if (int rc = jack_activate(side->client))
      return std::unexpected(HUIError::clientCreate(rc, capture.detail("JACK did not activate the client"), kJack));
    return side;
  }

  ~JackSide() {
    // No process cycle runs once deactivated; only then can what it reads go.
    if (client) {
      jack_deactivate(client);
      jack_client_close(client);
    }
  }
  JackSide(const JackSide&) = delete;
  JackSide& operator=(const JackSide&) = delete;

  jack_client_t* client = nullptr;
  std::string clientName;  // as JACK made it unique ("Vantlow-01")
  size_t bufferSize = 0;  // of one MIDI port, in bytes: what one cycle carries at most
  std::atomic<bool> gone{false};  // the server closed the client
  ProcessList<Endpoint> endpoints;

 private:
  JackSide() = default;
  AfterCycle afterCycle_;  // set before activation, then only read

  static int process(jack_nframes_t nframes, void* self) {
    auto* side = static_cast<JackSide*>(self);
    side->endpoints.forEach([nframes](Endpoint& e) { e.process(nframes); });
    if (side->afterCycle_) side->afterCycle_(jack_last_frame_time(side->client), nframes);
    return 0;
  }
  static void shutdown(jack_status_t, const char* reason, void* self) {
    static_cast<JackSide*>(self)->gone.store(true);
    Log::warn("JACK server closed the client \"" + static_cast<JackSide*>(self)->clientName + "\": " + reason);
  }
};
