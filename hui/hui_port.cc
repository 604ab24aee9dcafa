#include "hui/hui_port.h"

#include "core/log.h"
#include "hui/hui_out.h"

#include <variant>

HUIPort::HUIPort(int index) : index(index), name("Vantlow " + std::to_string(index + 1)) {
  sink_ = [this](const HUIIn& e) {
    if (std::holds_alternative<HUIIn::Ping>(e.event)) {
      lastPing_.store(Clock::now().time_since_epoch().count());
      send(HUIOut::pingAnswer());
    }
    if (onEvent_) onEvent_(e);
  };
}

std::expected<std::unique_ptr<HUIPort>, HUIError> HUIPort::create(MidiClient& client, int index) {
  std::unique_ptr<HUIPort> port(new HUIPort(index));
  auto source = client.createSource(port->name);
  if (!source) return std::unexpected(source.error());
  port->source_ = std::move(*source);
  HUIPort* self = port.get();
  auto dest = client.createDestination(port->name, [self](std::span<const uint8_t> packet) {
    self->receive(packet);
  });
  if (!dest) return std::unexpected(dest.error());
  port->dest_ = std::move(*dest);
  return port;
}

void HUIPort::setOnEvent(std::function<void(const HUIIn&)> onEvent) {
  std::lock_guard lock(eventLock_);
  onEvent_ = std::move(onEvent);
}

void HUIPort::receive(std::span<const uint8_t> packet) {
  std::lock_guard lock(eventLock_);
  if (in.receive(packet, sink_)) {
    Log::warn(name + ": a system-exclusive message from Pro Tools passed " +
              std::to_string(HUIParser::kMaxPending) + " bytes without its end; dropped it.");
  }
}

void HUIPort::send(const std::vector<uint8_t>& group) {
  if (!group.empty()) source_->send(group);
}

void HUIPort::sendOrWarn(const std::vector<uint8_t>& group, const std::string& what) {
  if (!group.empty()) return send(group);
  Log::warn(name + ": " + what + " does not fit a HUI message; nothing sent.");
}

void HUIPort::fader(int strip, int value) {
  sendOrWarn(HUIOut::fader(strip, value), "fader strip " + std::to_string(strip));
}
void HUIPort::touch(int strip, bool down) {
  sendOrWarn(HUIOut::touch(strip, down), "touch of strip " + std::to_string(strip));
}
void HUIPort::switchPress(int zone, int port, bool down) {
  sendOrWarn(HUIOut::switchPress(zone, port, down),
             "switch zone " + std::to_string(zone) + " port " + std::to_string(port));
}
void HUIPort::vpot(int pot, int delta) {
  if (delta != 0) sendOrWarn(HUIOut::vpot(pot, delta), "V-pot " + std::to_string(pot));
}
void HUIPort::jog(int delta) { send(HUIOut::jog(delta)); }

std::expected<HUIBank, HUIError> HUIBank::create(MidiBackend& backend, int count) {
  HUIBank bank;
  auto client = backend.createClient("Vantlow");
  if (!client) return std::unexpected(client.error());
  bank.client_ = std::move(*client);
  for (int i = 0; i < count; ++i) {
    auto port = HUIPort::create(*bank.client_, i);
    if (!port) return std::unexpected(port.error());
    bank.ports_.push_back(std::move(*port));
  }
  return bank;
}
