#include "selftest/fake_pro_tools.h"

#include "core/log.h"
#include "core/mutex.h"
#include "hui/midi_messages.h"
#include "hui/rtmidi_backend.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace {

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

template <typename Rt>
std::vector<std::string> portNames() {
  std::vector<std::string> names;
  try {
    Rt rt(RtMidiBackend::chooseApi(), "VL test");
    for (unsigned i = 0; i < rt.getPortCount(); ++i) names.push_back(rt.getPortName(i));
  } catch (const RtMidiError& e) {
    Log::warn("VL test: " + e.getMessage());
  }
  return names;
}

}  // namespace

bool FakeProTools::names(const std::string& listed, const std::string& portName) {
  auto colon = listed.find(':');
  if (colon == std::string::npos) return false;
  std::string rest = listed.substr(colon + 1);
  return rest == portName || rest.starts_with(portName + " ");
}

std::vector<std::string> FakeProTools::sourceNames() { return portNames<RtMidiIn>(); }
std::vector<std::string> FakeProTools::destinationNames() { return portNames<RtMidiOut>(); }

std::expected<std::unique_ptr<FakeProTools>, SelfTestError> FakeProTools::create(const std::string& portName,
                                                                                 const std::string& client, Ends ends) {
  std::unique_ptr<FakeProTools> peer(new FakeProTools);
  const RtMidi::Api api = RtMidiBackend::chooseApi();
  try {
    // Each RtMidi input connects to one source, so every further source of the name takes
    // another input of the same client name.
    int sources = 0;
    for (int nth = 0; ends == Ends::both && (nth == 0 || nth < sources); ++nth) {
      auto in = std::make_unique<RtMidiIn>(api, client);
      in->setErrorCallback(&logError, nullptr);
      in->ignoreTypes(false, true, true);
      in->setCallback(&FakeProTools::deliver, peer.get());
      if (nth == 0) sources = countNamed(*in, portName);
      if (!openNth(*in, portName, nth, "in")) break;
      peer->inPorts.push_back(std::move(in));
    }
    auto out = std::make_unique<RtMidiOut>(api, client);
    out->setErrorCallback(&logError, nullptr);
    if (openNth(*out, portName, 0, "out")) peer->outPort = std::move(out);
  } catch (const RtMidiError& e) {
    return std::unexpected(SelfTestError{1, portName + ": " + e.getMessage()});
  }
  if ((ends == Ends::both && peer->inPorts.empty()) || !peer->outPort)
    return std::unexpected(SelfTestError{
        1, portName + " not visible in the MIDI system (" + std::string(RtMidiBackend::systemName(api)) + ")"});
  return peer;
}

void FakeProTools::closeOutput(RtMidiOut& out) {
  if (RtMidiBackend::chooseApi() != RtMidi::UNIX_JACK) return;
  // RtMidi's JACK output frees its ring buffers before it closes its client, so a process
  // cycle still running then reads freed memory. Closing the port first makes later cycles
  // return at once. The pause lets one that was already running finish; it cannot be a wait
  // for a condition, as RtMidi keeps its JACK client and process callback to itself and
  // nothing outside shows when a callback under way has returned. That callback only copies
  // queued bytes (microseconds): the pause covers a process thread preempted halfway through
  // on a loaded machine.
  out.closePort();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

FakeProTools::~FakeProTools() {
  if (outPort) closeOutput(*outPort);
}

void FakeProTools::deliver(double, std::vector<unsigned char>* message, void* self) {
  if (!message) return;
  const auto at = Clock::now();
  auto* peer = static_cast<FakeProTools*>(self);
  const size_t n = std::min(message->size(), kPacketLimit);
  {
    MutexLock guard(peer->lock);
    peer->arrivals.push_back({at, std::vector<uint8_t>(message->begin(), message->begin() + ptrdiff_t(n))});
  }
  peer->changed.notify_all();
}

void FakeProTools::send(std::span<const uint8_t> bytes) {
  // Both MIDI systems take one message per event (ALSA would drop the rest of a longer one).
  forEachMidiMessage(bytes, [this](std::span<const uint8_t> message) { sendEvent(message); });
}

void FakeProTools::sendEvent(std::span<const uint8_t> bytes) {
  try {
    outPort->sendMessage(bytes.data(), bytes.size());
  } catch (const RtMidiError& e) {
    Log::warn("VL test: " + e.getMessage());
  }
}

bool FakeProTools::pingUntilAnswered(std::chrono::milliseconds timeout) {
  const std::vector<uint8_t> ping = {0x90, 0x00, 0x00}, answer = {0x90, 0x00, 0x7F};
  const auto until = Clock::now() + timeout;
  MutexLock guard(lock);
  const size_t from = arrivals.size();
  auto answered = [&]() REQUIRES(lock) {
    return std::any_of(arrivals.begin() + ptrdiff_t(std::min(from, arrivals.size())), arrivals.end(),
                       [&](const Arrival& a) { return a.bytes == answer; });
  };
  while (!answered() && Clock::now() < until) {
    guard.unlock();
    sendEvent(ping);
    guard.lock();
    // A second is hundreds of JACK cycles: a ping not answered by then was lost, not late.
    changed.wait_until(guard, std::min(until, Clock::now() + std::chrono::seconds(1)), answered);
  }
  return answered();
}

std::vector<uint8_t> FakeProTools::take() {
  MutexLock guard(lock);
  std::vector<uint8_t> bytes;
  for (const auto& a : arrivals) bytes.insert(bytes.end(), a.bytes.begin(), a.bytes.end());
  arrivals.clear();
  return bytes;
}

std::vector<uint8_t> FakeProTools::received() {
  MutexLock guard(lock);
  std::vector<uint8_t> bytes;
  for (const auto& a : arrivals) bytes.insert(bytes.end(), a.bytes.begin(), a.bytes.end());
  return bytes;
}

std::vector<std::vector<uint8_t>> FakeProTools::messages() {
  MutexLock guard(lock);
  std::vector<std::vector<uint8_t>> out;
  for (const auto& a : arrivals) out.push_back(a.bytes);
  return out;
}

void FakeProTools::forget() {
  MutexLock guard(lock);
  arrivals.clear();
}

bool FakeProTools::waitReceived(size_t count, std::chrono::milliseconds timeout) {
  MutexLock guard(lock);
  return changed.wait_for(guard, timeout, [&]() REQUIRES(lock) {
    size_t n = 0;
    for (const auto& a : arrivals) n += a.bytes.size();
    return n >= count;
  });
}

std::optional<FakeProTools::Arrival> FakeProTools::waitFor(const std::function<bool(const Arrival&)>& match,
                                                           std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  MutexLock guard(lock);
  for (;;) {
    auto hit = std::find_if(arrivals.begin(), arrivals.end(), match);
    if (hit != arrivals.end()) {
      Arrival found = std::move(*hit);
      arrivals.erase(arrivals.begin(), hit + 1);
      return found;
    }
    // Nothing kept matches: what is kept now can be dropped, as later waits look past it too.
    arrivals.clear();
    if (changed.wait_until(guard, until) == std::cv_status::timeout && arrivals.empty()) return std::nullopt;
  }
}
