#include "hui/jack_midi_backend.h"

#include "core/log.h"
#include "core/mutex.h"
#include "core/realtime.h"
#include "hui/hui_error.h"
#include "hui/midi_backend.h"
#include "hui/midi_messages.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <pthread.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// While set on a thread, JACK's error messages on that thread are collected here (for the
// HUIError of the step being taken) instead of logged.
thread_local std::string* captured = nullptr;

void jackError(const char* text) {
  if (captured) {
    if (!captured->empty()) captured->append("; ");
    captured->append(text);
    return;
  }
  Log::warn(std::string("JACK: ") + text);
}
void jackInfo(const char* text) { Log::info(std::string("JACK: ") + text); }

struct Capture {
  std::string text;
  Capture() { captured = &text; }
  ~Capture() { captured = nullptr; }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // `what`, with JACK's own words after it when it said any.
  std::string detail(const std::string& what) const { return text.empty() ? what + "." : what + ": " + text; }
};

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
    Capture capture;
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

class JackSource : public MidiSource {
 public:
  // Each message in the ring: its length, then its bytes.
  using Length = uint32_t;
  static constexpr size_t kRingBytes = size_t{256} * 1024;
  // How long a sender waits for a server that runs no cycle before it gives up on a group.
  static constexpr auto kStall = std::chrono::seconds(2);

  JackSource(JackSide<JackSource>& side, JackMidiBackend::Activity& activity, std::string name)
      : side_(side), activity_(activity), name_(std::move(name)) {}
  ~JackSource() override {
    if (!port_) return;
    side_.endpoints.remove(this);
    jack_port_unregister(side_.client, port_);
    jack_ringbuffer_free(ring_);
  }

  std::optional<HUIError> open() {
    Capture capture;
    port_ = jack_port_register(side_.client, name_.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!port_) return HUIError::sourceCreate(-1, capture.detail("JACK refused the port \"" + name_ + "\""), kJack);
    ring_ = jack_ringbuffer_create(kRingBytes);
    side_.endpoints.add(this);
    return std::nullopt;
  }

  void send(std::span<const uint8_t> group) override {
    // Half a port buffer: a message that size always fits an empty cycle.
    const size_t largest = side_.bufferSize / 2;
    std::vector<uint8_t> records;
    records.reserve(group.size() + 4 * sizeof(Length));
    bool tooLong = false;
    forEachMidiMessage(group, [&](std::span<const uint8_t> m) {
      if (m.size() > largest) {
        tooLong = true;
        return;
      }
      Length n = Length(m.size());
      const auto* at = reinterpret_cast<const uint8_t*>(&n);
      records.insert(records.end(), at, at + sizeof n);
      records.insert(records.end(), m.begin(), m.end());
    });
    if (tooLong)
      Log::warn(name_ + ": a MIDI message longer than " + std::to_string(largest) +
                " bytes does not fit a JACK cycle; left it out.");
    MutexLock lock(lock_);
    // A burst bigger than the ring's free space waits for the cycles that empty it: what Pro
    // Tools is sent is never dropped while the server runs. Only a server that is gone (or
    // has not run a cycle for kStall) loses it, and says so.
    size_t at = 0;
    auto stalledSince = std::chrono::steady_clock::now();
    while (at < records.size()) {
      const size_t room = jack_ringbuffer_write_space(ring_);
      size_t take = 0;
      while (at + take + sizeof(Length) <= records.size()) {
        Length n = 0;
        std::memcpy(&n, records.data() + at + take, sizeof n);
        if (take + sizeof n + n > room) break;
        take += sizeof n + n;
      }
      if (take > 0) {
        jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(records.data() + at), take);
        at += take;
        stalledSince = std::chrono::steady_clock::now();
        continue;
      }
      if (side_.gone.load() || std::chrono::steady_clock::now() - stalledSince > kStall) {
        if (dropped_++ == 0) Log::warn(name_ + ": the JACK server is not taking MIDI; dropping what is sent.");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (dropped_ > 0) {
      Log::warn(name_ + ": the JACK server takes MIDI again; " + std::to_string(dropped_) + " groups were dropped.");
      dropped_ = 0;
    }
  }

  // The process thread: this cycle's events, as many whole messages as the port takes; the
  // rest stays queued for the next cycle. The port's buffer keeps what a cycle left in it, so
  // one that was cleared and not written since is still empty: with nothing queued (and the
  // period unchanged) the cycle does not touch it.
  void process(jack_nframes_t nframes) {
    Length n = 0;
    if (!written_ && nframes == clearedFor_ && jack_ringbuffer_read_space(ring_) < sizeof n) return;
    activity_.sourcePortsTaken.fetch_add(1, std::memory_order_relaxed);
    void* buffer = jack_port_get_buffer(port_, nframes);
    jack_midi_clear_buffer(buffer);
    clearedFor_ = nframes;
    written_ = false;
    for (;;) {
      size_t queued = jack_ringbuffer_read_space(ring_);
      if (queued < sizeof n) return;
      jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(&n), sizeof n);
      if (queued < sizeof n + n) return;  // still being written
      // A full port waits for the next cycle; asked to reserve anyway, JACK would log an error
      // from this thread.
      if (jack_midi_max_event_size(buffer) < n) return;
      jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, n);
      if (!event) return;
      written_ = true;
      jack_ringbuffer_read_advance(ring_, sizeof n);
      jack_ringbuffer_read(ring_, reinterpret_cast<char*>(event), n);
    }
  }

 private:
  JackSide<JackSource>& side_;
  JackMidiBackend::Activity& activity_;  // the client's; outlives its sources
  bool written_ = false;                 // process thread only: events in the port's buffer
  jack_nframes_t clearedFor_ = 0;        // process thread only: the period of its last clear
  const std::string name_;
  jack_port_t* port_ = nullptr;
  jack_ringbuffer_t* ring_ = nullptr;  // writers under lock_; read by the process thread
  Mutex lock_;
  uint64_t dropped_ GUARDED_BY(lock_) = 0;  // groups since the ring last took one
};

// What JACK's process thread hands to a thread of ours: every MIDI event that arrived at any
// destination, in order, as records in one lock-free ring (the process thread writes, the
// "midi-in" thread reads). Each record is the destination's slot (2 bytes), the event's
// length (2 bytes) and its bytes. The process thread posts a semaphore once per cycle that
// brought something; "midi-in" wakes, drains the ring and calls each destination's receiver
// once per event. An event that finds the ring full is counted as lost and reported (at most
// one log line a second), never silently.
class InputPump {
 public:
  // `portBytes`: what one JACK MIDI port carries at most in one cycle. The ring takes that for
  // four HUI ports, four cycles over, so "midi-in" may wake several periods late.
  explicit InputPump(size_t portBytes) : ring_(jack_ringbuffer_create(std::max<size_t>(portBytes, 4096) * 4 * 4)) {
    ::sem_init(&wake_, 0, 0);
    thread_ = std::thread([this] { run(); });
  }
  ~InputPump() {
    stop_.store(true);
    ::sem_post(&wake_);
    thread_.join();
    ::sem_destroy(&wake_);
    jack_ringbuffer_free(ring_);
  }
  InputPump(const InputPump&) = delete;
  InputPump& operator=(const InputPump&) = delete;

  // Any thread. The receiver is called on "midi-in" until remove(slot) returns.
  uint16_t add(const std::string& name, MidiReceiver receiver) {
    MutexLock lock(lock_);
    uint16_t slot = next_++;
    receivers_.emplace(slot, Receiver{name, std::move(receiver)});
    return slot;
  }
  void remove(uint16_t slot) {
    MutexLock lock(lock_);
    receivers_.erase(slot);
  }

  // The process thread: no lock, no allocation, no log.
  void push(uint16_t slot, const jack_midi_data_t* bytes, size_t size) {
    const uint16_t header[2] = {slot, uint16_t(size)};
    if (size > 0xFFFF || jack_ringbuffer_write_space(ring_) < sizeof header + size) {
      lost_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(header), sizeof header);
    jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(bytes), size);
    pushed_ = true;
  }
  // The process thread, once at the end of a cycle that started at frame `start`. A cycle
  // that starts more than one period after the last one means JACK did not run this client
  // in between (an xrun on a busy computer): what Pro Tools sent in those cycles may never
  // reach us (JACK keeps a port's events for one cycle). Counted and reported like a full
  // ring, so a loss is never silent.
  void endCycle(jack_nframes_t start, jack_nframes_t nframes) {
    if (cycles_++ > 0 && nframes > 0) {
      const jack_nframes_t gap = start - lastStart_;  // wraps correctly
      if (gap > nframes) skipped_.fetch_add(gap / nframes - 1 + (gap % nframes != 0), std::memory_order_relaxed);
    }
    lastStart_ = start;
    if (pushed_) ::sem_post(&wake_);
    pushed_ = false;
  }

 private:
  struct Receiver {
    std::string name;
    MidiReceiver receive;
  };

  void run() {
    ::pthread_setname_np(::pthread_self(), "midi-in");
    // It feeds the desk queue, which runs at real-time priority: a busy computer must not let
    // the ring fill while this thread waits for a core.
    Realtime::raise("midi-in");
    std::vector<uint8_t> event;
    event.reserve(0x10000);
    while (!stop_.load()) {
      waitForWork();
      drain(event);
      reportLoss();
    }
  }

  bool lossUnreported() const {
    return lost_.load(std::memory_order_relaxed) != reported_ ||
           skipped_.load(std::memory_order_relaxed) != reportedSkips_;
  }

  // Sleeps until a cycle brings events; while a loss is still unreported, at most a second.
  void waitForWork() {
    if (!lossUnreported()) {
      while (::sem_wait(&wake_) != 0 && errno == EINTR) {
      }
      return;
    }
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 1;
    while (::sem_timedwait(&wake_, &until) != 0 && errno == EINTR) {
    }
  }

  // Everything the cycles so far brought is one run: each destination that got some of it then
  // gets the empty packet that ends its run.
  void drain(std::vector<uint8_t>& event) {
    uint16_t header[2];
    while (jack_ringbuffer_read_space(ring_) >= sizeof header) {
      jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(header), sizeof header);
      // A cycle may be writing this record right now; its post wakes us again once it is whole.
      if (jack_ringbuffer_read_space(ring_) < sizeof header + header[1]) break;
      jack_ringbuffer_read_advance(ring_, sizeof header);
      event.resize(header[1]);
      jack_ringbuffer_read(ring_, reinterpret_cast<char*>(event.data()), event.size());
      MutexLock lock(lock_);
      auto r = receivers_.find(header[0]);
      if (r == receivers_.end()) continue;
      r->second.receive(event);
      if (std::find(inRun_.begin(), inRun_.end(), header[0]) == inRun_.end()) inRun_.push_back(header[0]);
    }
    MutexLock lock(lock_);
    for (uint16_t slot : inRun_)
      if (auto r = receivers_.find(slot); r != receivers_.end()) r->second.receive({});
    inRun_.clear();
  }

  void reportLoss() {
    if (!lossUnreported()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReport_ < std::chrono::seconds(1)) return;
    lastReport_ = now;
    if (const uint64_t lost = lost_.load(std::memory_order_relaxed); lost != reported_) {
      Log::warn("MIDI input: " + std::to_string(lost - reported_) +
                " events from Pro Tools were lost: the input ring was full (this computer is too busy).");
      reported_ = lost;
    }
    if (const uint64_t skipped = skipped_.load(std::memory_order_relaxed); skipped != reportedSkips_) {
      const uint64_t n = skipped - reportedSkips_;
      Log::warn("MIDI input: JACK skipped " + std::to_string(n) + (n == 1 ? " cycle" : " cycles") +
                " of Vantlow (the computer is too busy); what Pro Tools sent in " + (n == 1 ? "it" : "them") +
                " may be lost.");
      reportedSkips_ = skipped;
    }
  }

  jack_ringbuffer_t* ring_;
  sem_t wake_;
  bool pushed_ = false;                 // process thread only
  uint64_t cycles_ = 0;                 // process thread only
  jack_nframes_t lastStart_ = 0;        // process thread only
  std::atomic<uint64_t> lost_{0};       // written by the process thread
  std::atomic<uint64_t> skipped_{0};    // written by the process thread
  uint64_t reported_ = 0;               // "midi-in" only
  uint64_t reportedSkips_ = 0;          // "midi-in" only
  std::vector<uint16_t> inRun_;         // "midi-in" only: the slots this drain delivered to
  std::chrono::steady_clock::time_point lastReport_{};  // "midi-in" only
  std::atomic<bool> stop_{false};
  Mutex lock_;  // held while a receiver runs, so remove() waits for it
  std::map<uint16_t, Receiver> receivers_ GUARDED_BY(lock_);
  uint16_t next_ GUARDED_BY(lock_) = 0;
  std::thread thread_;
};

class JackDestination : public MidiDestination {
 public:
  JackDestination(JackSide<JackDestination>& side, InputPump& pump, std::string name, MidiReceiver receiver)
      : side_(side), pump_(pump), name_(std::move(name)), slot_(pump_.add(name_, std::move(receiver))) {}
  ~JackDestination() override {
    if (port_) {
      side_.endpoints.remove(this);
      jack_port_unregister(side_.client, port_);
    }
    // After this, "midi-in" never calls the receiver again; what is left in the ring for it
    // finds no receiver.
    pump_.remove(slot_);
  }

  std::optional<HUIError> open() {
    Capture capture;
    port_ = jack_port_register(side_.client, name_.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!port_)
      return HUIError::destinationCreate(-1, capture.detail("JACK refused the port \"" + name_ + "\""), kJack);
    side_.endpoints.add(this);
    return std::nullopt;
  }

  // The process thread: this cycle's events, in order, each as one record for "midi-in".
  void process(jack_nframes_t nframes) {
    void* buffer = jack_port_get_buffer(port_, nframes);
    uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t e;
      if (jack_midi_event_get(&e, buffer, i) != 0 || e.size == 0) continue;
      if (e.size == 1 && (e.buffer[0] == 0xF8 || e.buffer[0] == 0xFE)) continue;  // clock, sensing
      pump_.push(slot_, e.buffer, e.size);
    }
  }

 private:
  JackSide<JackDestination>& side_;
  InputPump& pump_;
  const std::string name_;
  const uint16_t slot_;
  jack_port_t* port_ = nullptr;
};

class JackClient : public MidiClient {
 public:
  JackClient(std::shared_ptr<JackMidiBackend::Activity> activity, std::unique_ptr<JackSide<JackSource>> sources,
             std::unique_ptr<JackSide<JackDestination>> destinations, std::unique_ptr<InputPump> pump)
      : activity_(std::move(activity)),
        sources_(std::move(sources)),
        pump_(std::move(pump)),
        destinations_(std::move(destinations)) {}

  std::expected<std::unique_ptr<MidiSource>, HUIError> createSource(const std::string& name) override {
    auto s = std::make_unique<JackSource>(*sources_, *activity_, name);
    if (auto err = s->open()) return std::unexpected(*err);
    return s;
  }

  std::expected<std::unique_ptr<MidiDestination>, HUIError> createDestination(const std::string& name,
                                                                              MidiReceiver receiver) override {
    auto d = std::make_unique<JackDestination>(*destinations_, *pump_, name, std::move(receiver));
    if (auto err = d->open()) return std::unexpected(*err);
    return d;
  }

  bool deliversRuns() const override { return true; }

 private:
  std::shared_ptr<JackMidiBackend::Activity> activity_;
  std::unique_ptr<JackSide<JackSource>> sources_;
  std::unique_ptr<InputPump> pump_;
  std::unique_ptr<JackSide<JackDestination>> destinations_;  // last: deactivated before the pump goes
};

}  // namespace

std::expected<std::unique_ptr<MidiClient>, HUIError> JackMidiBackend::createClient(const std::string& name) {
  jack_set_error_function(jackError);
  jack_set_info_function(jackInfo);
  auto sources = JackSide<JackSource>::open(name, [a = activity_](jack_nframes_t, jack_nframes_t) {
    a->sourceCycles.fetch_add(1, std::memory_order_relaxed);
  });
  if (!sources) return std::unexpected(sources.error());
  // One server: the sources' client tells the size of a MIDI port's buffer.
  auto pump = std::make_unique<InputPump>((*sources)->bufferSize);
  auto destinations = JackSide<JackDestination>::open(
      name, [p = pump.get()](jack_nframes_t start, jack_nframes_t n) { p->endCycle(start, n); });
  if (!destinations) return std::unexpected(destinations.error());
  return std::make_unique<JackClient>(activity_, std::move(*sources), std::move(*destinations), std::move(pump));
}
