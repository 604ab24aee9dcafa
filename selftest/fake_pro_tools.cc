#include "selftest/fake_pro_tools.h"

#include "core/log.h"
#include "hui/midi_messages.h"
#include "hui/rtmidi_backend.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace {

constexpr char kClient[] = "VL test";

void logError(RtMidiError::Type, const std::string& text, void*) { Log::warn("VL test: " + text); }

template <typename Rt>
int countNamed(Rt& rt, const std::string& portName) {
  int n = 0;
  for (unsigned i = 0; i < rt.getPortCount(); ++i) n += FakeProTools::names(rt.getPortName(i), portName);
  return n;
}

// Opens `own` on the `nth` port (from 0) that `rt` lists under `portName`; false when there
// are not that many.
template <typename Rt>
bool openNth(Rt& rt, const std::string& portName, int nth, const std::string& own) {
  for (unsigned i = 0; i < rt.getPortCount(); ++i) {
    if (!FakeProTools::names(rt.getPortName(i), portName) || nth-- > 0) continue;
    rt.openPort(i, own);
    return true;
  }
  return false;
}

}  // namespace

bool FakeProTools::names(const std::string& listed, const std::string& portName) {
  auto colon = listed.find(':');
  if (colon == std::string::npos) return false;
  std::string rest = listed.substr(colon + 1);
  return rest == portName || rest.starts_with(portName + " ");
}

std::expected<std::unique_ptr<FakeProTools>, SelfTestError> FakeProTools::create(const std::string& portName) {
  std::unique_ptr<FakeProTools> peer(new FakeProTools);
  const RtMidi::Api api = RtMidiBackend::chooseApi();
  try {
    // Each RtMidi input connects to one source, so every further source of the name takes
    // another input of the same client name.
    int sources = 0;
    for (int nth = 0; nth == 0 || nth < sources; ++nth) {
      auto in = std::make_unique<RtMidiIn>(api, kClient);
      in->setErrorCallback(&logError, nullptr);
      in->ignoreTypes(false, true, true);
      in->setCallback(&FakeProTools::deliver, peer.get());
      if (nth == 0) sources = countNamed(*in, portName);
      if (!openNth(*in, portName, nth, "in")) break;
      peer->inPorts.push_back(std::move(in));
    }
    auto out = std::make_unique<RtMidiOut>(api, kClient);
    out->setErrorCallback(&logError, nullptr);
    if (openNth(*out, portName, 0, "out")) peer->outPort = std::move(out);
  } catch (const RtMidiError& e) {
    return std::unexpected(SelfTestError{1, portName + ": " + e.getMessage()});
  }
  if (peer->inPorts.empty() || !peer->outPort)
    return std::unexpected(SelfTestError{1, portName + " not visible in CoreMIDI"});
  return peer;
}

FakeProTools::~FakeProTools() {
  // RtMidi's JACK output frees its ring buffers before it closes its client, so a process
  // cycle still running then reads freed memory. Closing the port first makes later cycles
  // return at once; the pause lets one that was already running finish.
  if (outPort && RtMidiBackend::chooseApi() == RtMidi::UNIX_JACK) {
    outPort->closePort();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void FakeProTools::deliver(double, std::vector<unsigned char>* message, void* self) {
  if (!message) return;
  auto* peer = static_cast<FakeProTools*>(self);
  size_t n = std::min(message->size(), kPacketLimit);
  std::lock_guard guard(peer->lock);
  peer->got.insert(peer->got.end(), message->begin(), message->begin() + ptrdiff_t(n));
}

void FakeProTools::send(std::span<const uint8_t> bytes) {
  // Both MIDI systems take one message per event (ALSA would drop the rest of a longer one).
  forEachMidiMessage(bytes, [this](std::span<const uint8_t> message) {
    try {
      outPort->sendMessage(message.data(), message.size());
    } catch (const RtMidiError& e) {
      Log::warn("VL test: " + e.getMessage());
    }
  });
}

std::vector<uint8_t> FakeProTools::take() {
  std::lock_guard guard(lock);
  return std::exchange(got, {});
}
