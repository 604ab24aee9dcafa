#include "hui/rtmidi_backend.h"

#include "core/log.h"
#include "core/mutex.h"
#include "hui/hui_error.h"
#include "hui/midi_backend.h"
#include "hui/midi_messages.h"

#include <jack/jack.h>

#include <cstdio>
#include <filesystem>
#include <thread>
#include <optional>

namespace {

// RtMidi's error callback target. While an endpoint is being made the first error is kept
// for its HUIError; afterwards errors are logged.
class ErrorSink {
 public:
  explicit ErrorSink(std::string label) : label_(std::move(label)) {}

  static void callback(RtMidiError::Type type, const std::string& text, void* self) {
    static_cast<ErrorSink*>(self)->report(type, text);
  }

  // The first error met while capturing; ends capturing.
  std::optional<std::pair<int, std::string>> endCapture() {
    MutexLock lock(lock_);
    capturing_ = false;
    return std::move(first_);
  }

 private:
  void report(RtMidiError::Type type, const std::string& text) {
    bool warning = type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING;
    {
      MutexLock lock(lock_);
      if (capturing_ && !warning) {
        if (!first_) first_.emplace(int(type), text);
        return;
      }
    }
    Log::warn(label_ + ": " + text);
  }

  std::string label_;
  Mutex lock_;
  bool capturing_ GUARDED_BY(lock_) = true;
  std::optional<std::pair<int, std::string>> first_ GUARDED_BY(lock_);
};

class RtSource : public MidiSource {
 public:
  explicit RtSource(std::string name) : errors(std::move(name)) {}
  ~RtSource() override {
    // RtMidi's JACK output frees its ring buffer before it closes its JACK client, while a
    // process cycle may still be reading it. Closing the port first makes every later cycle
    // return at once; waiting a little lets a cycle already running finish.
    if (out && RtMidiBackend::chooseApi() == RtMidi::UNIX_JACK) {
      MutexLock lock(lock_);
      out->closePort();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void send(std::span<const uint8_t> group) override {
    MutexLock lock(lock_);
    forEachMidiMessage(group, [this](std::span<const uint8_t> m) {
      try {
        out->sendMessage(m.data(), m.size());
      } catch (const RtMidiError& e) {
        Log::warn("MIDI send: " + e.getMessage());
      }
    });
  }

  ErrorSink errors;
  std::unique_ptr<RtMidiOut> out;  // sendMessage is not safe from two threads: lock_

 private:
  Mutex lock_;
};

class RtDestination : public MidiDestination {
 public:
  RtDestination(std::string name, MidiReceiver receiver)
      : errors(std::move(name)), receiver(std::move(receiver)) {}
  ~RtDestination() override {
    // Closing the port first stops deliveries before the receiver goes.
    if (in) in->closePort();
  }

  static void deliver(double, std::vector<unsigned char>* message, void* self) {
    if (message && !message->empty()) static_cast<RtDestination*>(self)->receiver(*message);
  }

  ErrorSink errors;
  MidiReceiver receiver;
  std::unique_ptr<RtMidiIn> in;
};

void jackQuiet(const char*) {}
void jackError(const char* text) { Log::warn(std::string("JACK: ") + text); }

class RtClient : public MidiClient {
 public:
  RtClient(RtMidi::Api api, std::string name) : api_(api), name_(std::move(name)) {}

  std::expected<std::unique_ptr<MidiSource>, HUIError> createSource(const std::string& name) override {
    auto s = std::make_unique<RtSource>(name);
    try {
      s->out = std::make_unique<RtMidiOut>(api_, name_);
      s->out->setErrorCallback(&ErrorSink::callback, &s->errors);
      s->out->openVirtualPort(name);
    } catch (const RtMidiError& e) {
      return std::unexpected(HUIError::sourceCreate(int(e.getType()), e.getMessage(), system()));
    }
    if (auto err = s->errors.endCapture())
      return std::unexpected(HUIError::sourceCreate(err->first, err->second, system()));
    return s;
  }

  std::expected<std::unique_ptr<MidiDestination>, HUIError> createDestination(
      const std::string& name, MidiReceiver receiver) override {
    auto d = std::make_unique<RtDestination>(name, std::move(receiver));
    try {
      d->in = std::make_unique<RtMidiIn>(api_, name_);
      d->in->setErrorCallback(&ErrorSink::callback, &d->errors);
      // Keep system-exclusive (strip names, display, time code); drop clock and sensing.
      d->in->ignoreTypes(false, true, true);
      d->in->setCallback(&RtDestination::deliver, d.get());
      d->in->openVirtualPort(name);
    } catch (const RtMidiError& e) {
      return std::unexpected(HUIError::destinationCreate(int(e.getType()), e.getMessage(), system()));
    }
    if (auto err = d->errors.endCapture())
      return std::unexpected(HUIError::destinationCreate(err->first, err->second, system()));
    return d;
  }

 private:
  std::string_view system() const { return RtMidiBackend::systemName(api_); }

  RtMidi::Api api_;
  std::string name_;
};

}  // namespace

RtMidi::Api RtMidiBackend::chooseApi() {
  std::error_code ec;
  return std::filesystem::exists("/dev/snd/seq", ec) ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
}

std::string_view RtMidiBackend::systemName(RtMidi::Api api) {
  return api == RtMidi::LINUX_ALSA ? kAlsaSequencer : kJack;
}

std::expected<std::unique_ptr<MidiClient>, HUIError> RtMidiBackend::createClient(const std::string& name) {
  RtMidi::Api api = chooseApi();
  if (api == RtMidi::UNIX_JACK) {
    // RtMidi only warns on standard error when there is no JACK server, and fails later;
    // ask JACK directly, without its own complaints, and never start a server from here.
    jack_set_error_function(jackQuiet);
    jack_set_info_function(jackQuiet);
    jack_status_t status{};
    jack_client_t* probe = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (probe) jack_client_close(probe);
    jack_set_error_function(jackError);
    if (!probe && (status & JackServerFailed)) return std::unexpected(HUIError::noMidiSystem(int(status)));
    if (!probe) {
      char text[80];
      std::snprintf(text, sizeof text, "JACK refused the client (status 0x%x).", unsigned(status));
      return std::unexpected(HUIError::clientCreate(int(status), text, kJack));
    }
  } else {
    try {
      RtMidiOut probe(api, name);
    } catch (const RtMidiError& e) {
      return std::unexpected(HUIError::clientCreate(int(e.getType()), e.getMessage(), systemName(api)));
    }
  }
  return std::make_unique<RtClient>(api, name);
}
