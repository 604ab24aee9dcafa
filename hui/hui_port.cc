#include "hui/hui_port.h"

#include "core/log.h"
#include "core/mutex.h"
#include "hui/hui_error.h"
#include "hui/hui_in.h"
#include "hui/hui_out.h"
#include "hui/hui_parser.h"
#include "hui/midi_backend.h"

#include <variant>

HUIPort::HUIPort(int index) : index(index), name("Vantlow " + std::to_string(index + 1)) {
  // The decoders call it from receive(), under eventLock_.
  sink_ = [this](const HUIIn& e) REQUIRES(eventLock_) {
    if (std::holds_alternative<HUIIn::Ping>(e.event)) {
      lastPing_.store(Clock::now().time_since_epoch().count());
      send(HUIOut::pingAnswer());
    }
    decoded_.push_back(e);
  };
}

std::expected<std::unique_ptr<HUIPort>, HUIError> HUIPort::create(const std::vector<MidiClient*>& clients,
                                                                  int index) {
  std::unique_ptr<HUIPort> port(new HUIPort(index));
  HUIPort* self = port.get();
  // Every source and decoder first: once a destination exists it may deliver a ping, whose
  // answer goes out on all the sources.
  std::vector<std::unique_ptr<HUIParser>> decoders;
  for (MidiClient* client : clients) {
    auto source = client->createSource(port->name);
    if (!source) return std::unexpected(source.error());
    port->sources_.push_back(std::move(*source));
    decoders.push_back(std::make_unique<HUIParser>());
    port->marksRuns_.push_back(client->deliversRuns());
  }
  {
    MutexLock lock(self->eventLock_);
    self->in_ = std::move(decoders);
  }
  for (size_t system = 0; system < clients.size(); ++system) {
    auto dest = clients[system]->createDestination(port->name, [self, system](std::span<const uint8_t> packet) {
      self->receive(system, packet);
    });
    if (!dest) return std::unexpected(dest.error());
    port->dests_.push_back(std::move(*dest));
  }
  return port;
}

void HUIPort::setOnEvents(std::function<void(std::span<const HUIIn>)> onEvents) {
  MutexLock lock(eventLock_);
  onEvents_ = std::move(onEvents);
}

void HUIPort::setOnEvent(std::function<void(const HUIIn&)> onEvent) {
  if (!onEvent) return setOnEvents(nullptr);
  setOnEvents([onEvent = std::move(onEvent)](std::span<const HUIIn> events) {
    for (const auto& e : events) onEvent(e);
  });
}

void HUIPort::receive(size_t system, std::span<const uint8_t> packet) {
  MutexLock lock(eventLock_);
  if (system >= in_.size()) return;
  if (!packet.empty()) {
    if (in_[system]->receive(packet, sink_)) {
      Log::warn(name + ": a system-exclusive message from Pro Tools passed " +
                std::to_string(HUIParser::kMaxPending) + " bytes without its end; dropped it.");
    }
    // The empty packet that ends the run hands the events on.
    if (marksRuns_[system]) return;
  }
  deliver();
}

void HUIPort::deliver() {
  if (decoded_.empty()) return;
  if (onEvents_) onEvents_(decoded_);
  decoded_.clear();
}

void HUIPort::send(std::span<const uint8_t> group) {
  if (group.empty()) return;
  for (auto& source : sources_) source->send(group);
}

void HUIPort::warnNothingSent(const std::string& what) {
  Log::warn(name + ": " + what + " does not fit a HUI message; nothing sent.");
}

void HUIPort::fader(int channel, int value) {
  sendOrWarn(HUIOut::fader(channel, value), [&] { return "fader channel " + std::to_string(channel); });
}
void HUIPort::touch(int channel, bool down) {
  sendOrWarn(HUIOut::touch(channel, down), [&] { return "touch of channel " + std::to_string(channel); });
}
void HUIPort::switchPress(int zone, int key, bool down) {
  sendOrWarn(HUIOut::switchPress(zone, key, down),
             [&] { return "switch zone " + std::to_string(zone) + " key " + std::to_string(key); });
}
void HUIPort::vpot(int pot, int delta) {
  if (delta != 0) sendOrWarn(HUIOut::vpot(pot, delta), [&] { return "V-pot " + std::to_string(pot); });
}
void HUIPort::jog(int delta) { send(HUIOut::jog(delta)); }

std::expected<HUIBank, HUIError> HUIBank::create(MidiBackend& backend, int count) {
  auto client = backend.createClient("Vantlow");
  if (!client) return std::unexpected(client.error());
  std::vector<std::unique_ptr<MidiClient>> clients;
  clients.push_back(std::move(*client));
  return create(std::move(clients), count);
}

std::expected<HUIBank, HUIError> HUIBank::create(std::vector<std::unique_ptr<MidiClient>> clients, int count) {
  HUIBank bank;
  bank.clients_ = std::move(clients);
  std::vector<MidiClient*> on;
  for (auto& c : bank.clients_) on.push_back(c.get());
  for (int i = 0; i < count; ++i) {
    auto port = HUIPort::create(on, i);
    if (!port) return std::unexpected(port.error());
    bank.ports_.push_back(std::move(*port));
  }
  return bank;
}
