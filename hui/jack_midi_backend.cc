#include "hui/jack_midi_backend.h"

#include "core/log.h"
#include "core/mutex.h"
#include "core/realtime.h"
#include "hui/hui_error.h"
#include "hui/jack_output.h"
#include "hui/jack_side.h"
#include "hui/midi_backend.h"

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
  void waitForWork() { sleepUntilWoken(wake_, lossUnreported()); }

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
    JackCapture capture;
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
  JackClient(std::shared_ptr<JackMidiBackend::Activity> activity, std::unique_ptr<OutputPump> outPump,
             std::unique_ptr<JackSide<JackSource>> sources, std::unique_ptr<JackSide<JackDestination>> destinations,
             std::unique_ptr<InputPump> pump)
      : activity_(std::move(activity)),
        outPump_(std::move(outPump)),
        sources_(std::move(sources)),
        pump_(std::move(pump)),
        destinations_(std::move(destinations)) {}

  std::expected<std::unique_ptr<MidiSource>, HUIError> createSource(const std::string& name) override {
    auto s = std::make_unique<JackSource>(*sources_, *outPump_, *activity_, name);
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
  std::optional<MidiOutputBacklog> outputBacklog() const override { return outPump_->totals(); }

 private:
  std::shared_ptr<JackMidiBackend::Activity> activity_;
  std::unique_ptr<OutputPump> outPump_;  // before sources_: it outlives their cycles
  std::unique_ptr<JackSide<JackSource>> sources_;
  std::unique_ptr<InputPump> pump_;
  std::unique_ptr<JackSide<JackDestination>> destinations_;  // last: deactivated before the pump goes
};

}  // namespace

std::expected<std::unique_ptr<MidiClient>, HUIError> JackMidiBackend::createClient(const std::string& name) {
  jack_set_error_function(jackError);
  jack_set_info_function(jackInfo);
  auto outPump = std::make_unique<OutputPump>();
  auto sources = JackSide<JackSource>::open(name, [a = activity_, out = outPump.get()](jack_nframes_t, jack_nframes_t) {
    a->sourceCycles.fetch_add(1, std::memory_order_relaxed);
    out->endCycle();
  });
  if (!sources) return std::unexpected(sources.error());
  // One server: the sources' client tells the size of a MIDI port's buffer.
  auto pump = std::make_unique<InputPump>((*sources)->bufferSize);
  auto destinations = JackSide<JackDestination>::open(
      name, [p = pump.get()](jack_nframes_t start, jack_nframes_t n) { p->endCycle(start, n); });
  if (!destinations) return std::unexpected(destinations.error());
  return std::make_unique<JackClient>(activity_, std::move(outPump), std::move(*sources), std::move(*destinations),
                                      std::move(pump));
}
