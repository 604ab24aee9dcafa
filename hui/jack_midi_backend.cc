#include "hui/jack_midi_backend.h"

#include "core/log.h"
#include "hui/midi_messages.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <mutex>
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
    std::lock_guard lock(lock_);
    auto next = std::make_unique<std::vector<Endpoint*>>(*current_.load());
    next->push_back(e);
    publish(std::move(next));
  }
  void remove(Endpoint* e) {
    std::lock_guard lock(lock_);
    auto next = std::make_unique<std::vector<Endpoint*>>(*current_.load());
    std::erase(*next, e);
    publish(std::move(next));
  }

 private:
  void publish(std::unique_ptr<std::vector<Endpoint*>> next) {
    std::unique_ptr<std::vector<Endpoint*>> old(current_.exchange(next.release()));
    // A cycle that began before the exchange may still read the old list; one that begins
    // after reads the new. Seen even, no cycle is inside; seen odd, that cycle's end suffices.
    uint64_t seen = cycle_.load();
    if (seen % 2 == 1)
      while (cycle_.load() == seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  std::mutex lock_;  // one publisher at a time
  std::atomic<std::vector<Endpoint*>*> current_;
  std::atomic<uint64_t> cycle_{0};
};

// One JACK client serving endpoints of one kind. Endpoint::process(nframes) runs on JACK's
// process thread for each endpoint, every cycle.
template <typename Endpoint>
class JackSide {
 public:
  static std::expected<std::unique_ptr<JackSide>, HUIError> open(const std::string& name) {
    std::unique_ptr<JackSide> side(new JackSide);
    Capture capture;
    jack_status_t status{};
    side->client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!side->client && (status & JackServerFailed)) return std::unexpected(HUIError::noMidiSystem(int(status)));
    if (!side->client) {
      char text[80];
      std::snprintf(text, sizeof text, "JACK refused the client (status 0x%x)", unsigned(status));
      return std::unexpected(HUIError::clientCreate(int(status), capture.detail(text)));
    }
    side->clientName = jack_get_client_name(side->client);
    side->bufferSize = jack_port_type_get_buffer_size(side->client, JACK_DEFAULT_MIDI_TYPE);
    jack_set_process_callback(side->client, &JackSide::process, side.get());
    jack_on_info_shutdown(side->client, &JackSide::shutdown, side.get());
    if (int rc = jack_activate(side->client))
      return std::unexpected(HUIError::clientCreate(rc, capture.detail("JACK did not activate the client")));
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
  ProcessList<Endpoint> endpoints;

 private:
  JackSide() = default;

  static int process(jack_nframes_t nframes, void* self) {
    static_cast<JackSide*>(self)->endpoints.forEach([nframes](Endpoint& e) { e.process(nframes); });
    return 0;
  }
  static void shutdown(jack_status_t, const char* reason, void* self) {
    Log::warn("JACK server closed the client \"" + static_cast<JackSide*>(self)->clientName + "\": " + reason);
  }
};

class JackSource : public MidiSource {
 public:
  // Each message in the ring: its length, then its bytes.
  using Length = uint32_t;
  static constexpr size_t kRingBytes = 64 * 1024;

  JackSource(JackSide<JackSource>& side, std::string name) : side_(side), name_(std::move(name)) {}
  ~JackSource() override {
    if (!port_) return;
    side_.endpoints.remove(this);
    jack_port_unregister(side_.client, port_);
    jack_ringbuffer_free(ring_);
  }

  std::optional<HUIError> open() {
    Capture capture;
    port_ = jack_port_register(side_.client, name_.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!port_) return HUIError::sourceCreate(-1, capture.detail("JACK refused the port \"" + name_ + "\""));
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
    std::lock_guard lock(lock_);
    if (jack_ringbuffer_write_space(ring_) < records.size()) {
      if (dropped_++ == 0) Log::warn(name_ + ": the JACK server is not taking MIDI; dropping what is sent.");
      return;
    }
    if (dropped_ > 0) {
      Log::warn(name_ + ": the JACK server takes MIDI again; " + std::to_string(dropped_) + " groups were dropped.");
      dropped_ = 0;
    }
    jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(records.data()), records.size());
  }

  // The process thread: this cycle's events, as many whole messages as the port takes; the
  // rest stays queued for the next cycle.
  void process(jack_nframes_t nframes) {
    void* buffer = jack_port_get_buffer(port_, nframes);
    jack_midi_clear_buffer(buffer);
    Length n = 0;
    for (;;) {
      size_t queued = jack_ringbuffer_read_space(ring_);
      if (queued < sizeof n) return;
      jack_ringbuffer_peek(ring_, reinterpret_cast<char*>(&n), sizeof n);
      if (queued < sizeof n + n) return;  // still being written
      jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, n);
      if (!event) return;
      jack_ringbuffer_read_advance(ring_, sizeof n);
      jack_ringbuffer_read(ring_, reinterpret_cast<char*>(event), n);
    }
  }

 private:
  JackSide<JackSource>& side_;
  const std::string name_;
  jack_port_t* port_ = nullptr;
  jack_ringbuffer_t* ring_ = nullptr;  // writers under lock_; read by the process thread
  std::mutex lock_;
  uint64_t dropped_ = 0;  // groups since the ring last took one. Guarded by lock_.
};

class JackDestination : public MidiDestination {
 public:
  JackDestination(JackSide<JackDestination>& side, std::string name, MidiReceiver receiver)
      : side_(side), name_(std::move(name)), receiver_(std::move(receiver)) {
    // One cycle's events always fit: the process thread never allocates.
    packet_.reserve(side_.bufferSize);
  }
  ~JackDestination() override {
    if (!port_) return;
    side_.endpoints.remove(this);
    jack_port_unregister(side_.client, port_);
  }

  std::optional<HUIError> open() {
    Capture capture;
    port_ = jack_port_register(side_.client, name_.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!port_) return HUIError::destinationCreate(-1, capture.detail("JACK refused the port \"" + name_ + "\""));
    side_.endpoints.add(this);
    return std::nullopt;
  }

  // The process thread: this cycle's events, in order, as one packet.
  void process(jack_nframes_t nframes) {
    void* buffer = jack_port_get_buffer(port_, nframes);
    uint32_t count = jack_midi_get_event_count(buffer);
    if (count == 0) return;
    packet_.clear();
    for (uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t e;
      if (jack_midi_event_get(&e, buffer, i) != 0 || e.size == 0) continue;
      if (e.size == 1 && (e.buffer[0] == 0xF8 || e.buffer[0] == 0xFE)) continue;  // clock, sensing
      if (packet_.size() + e.size > packet_.capacity()) {
        deliver();
        if (e.size > packet_.capacity()) {
          receiver_(std::span<const uint8_t>(e.buffer, e.size));
          continue;
        }
      }
      packet_.insert(packet_.end(), e.buffer, e.buffer + e.size);
    }
    deliver();
  }

 private:
  void deliver() {
    if (!packet_.empty()) receiver_(packet_);
    packet_.clear();
  }

  JackSide<JackDestination>& side_;
  const std::string name_;
  MidiReceiver receiver_;
  jack_port_t* port_ = nullptr;
  std::vector<uint8_t> packet_;  // process thread only
};

class JackClient : public MidiClient {
 public:
  JackClient(std::unique_ptr<JackSide<JackSource>> sources, std::unique_ptr<JackSide<JackDestination>> destinations)
      : sources_(std::move(sources)), destinations_(std::move(destinations)) {}

  std::expected<std::unique_ptr<MidiSource>, HUIError> createSource(const std::string& name) override {
    auto s = std::make_unique<JackSource>(*sources_, name);
    if (auto err = s->open()) return std::unexpected(*err);
    return s;
  }

  std::expected<std::unique_ptr<MidiDestination>, HUIError> createDestination(const std::string& name,
                                                                              MidiReceiver receiver) override {
    auto d = std::make_unique<JackDestination>(*destinations_, name, std::move(receiver));
    if (auto err = d->open()) return std::unexpected(*err);
    return d;
  }

 private:
  std::unique_ptr<JackSide<JackSource>> sources_;
  std::unique_ptr<JackSide<JackDestination>> destinations_;
};

}  // namespace

std::expected<std::unique_ptr<MidiClient>, HUIError> JackMidiBackend::createClient(const std::string& name) {
  jack_set_error_function(jackError);
  jack_set_info_function(jackInfo);
  auto sources = JackSide<JackSource>::open(name);
  if (!sources) return std::unexpected(sources.error());
  auto destinations = JackSide<JackDestination>::open(name);
  if (!destinations) return std::unexpected(destinations.error());
  return std::make_unique<JackClient>(std::move(*sources), std::move(*destinations));
}
