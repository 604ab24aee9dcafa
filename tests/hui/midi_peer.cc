/*
 * Opens an RtMidi input and output on the port whose listed name matches, and gathers what arrives
 * through a callback while the test's own thread sends, waits and reads copies. deliver fills both
 * buffers under lock_ and then signals changed_, which waitReceived sleeps on; pingUntilAnswered
 * is built from send and waitReceived. connect hands out a peer only once both directions are
 * open, so send uses out_ unchecked.
 */
#include "tests/hui/midi_peer.h"

#include "hui/rtmidi_backend.h"

#include <RtMidi.h>

#include <thread>

MidiPeer::MidiPeer() = default;

MidiPeer::~MidiPeer() {
  // The buffers, lock_ and changed_ are declared after in_ and so are destroyed before it; closing
  // the input here keeps deliver from running on dead members. Either pointer is null when connect
  // gave up halfway.
  if (in_) in_->closePort();
  // RtMidi's JACK output frees its ring buffers before it closes its client, so a process
  // cycle still running then reads freed memory. Closing the port first makes later cycles
  // return at once; the pause lets one that was already running finish.
  if (out_ && RtMidiBackend::chooseApi() == RtMidi::UNIX_JACK) {
    out_->closePort();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool MidiPeer::names(const std::string& listed, const std::string& portName) {
  auto colon = listed.find(':');
  if (colon == std::string::npos) return false;
  std::string rest = listed.substr(colon + 1);
  // The space keeps "Vantlow 1" from matching "Vantlow 10", while "Vantlow 1 128:0" still matches.
  // Cutting at the first colon leaves the later one in the text.
  return rest == portName || rest.starts_with(portName + " ");
}

namespace {

template <typename Rt>
std::vector<std::string> portNames() {
  Rt rt(RtMidiBackend::chooseApi(), "Pro Tools");
  std::vector<std::string> names;
  for (unsigned i = 0; i < rt.getPortCount(); ++i) names.push_back(rt.getPortName(i));
  return names;
}

template <typename Rt>
bool openPort(Rt& rt, const std::string& portName) {
  for (unsigned i = 0; i < rt.getPortCount(); ++i) {
    if (MidiPeer::names(rt.getPortName(i), portName)) {
      rt.openPort(i, "Pro Tools " + portName);
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> MidiPeer::sourceNames() { return portNames<RtMidiIn>(); }
std::vector<std::string> MidiPeer::destinationNames() { return portNames<RtMidiOut>(); }

std::unique_ptr<MidiPeer> MidiPeer::connect(const std::string& portName, std::string& error) {
  std::unique_ptr<MidiPeer> peer(new MidiPeer);
  try {
    peer->in_ = std::make_unique<RtMidiIn>(RtMidiBackend::chooseApi(), "Pro Tools");
    // RtMidi drops sysex by default; the first false lets it through. Timing and active sensing
    // stay filtered out, so they can't mix into the counted bytes.
    peer->in_->ignoreTypes(false, true, true);
    // Set before the port opens, so that the first message already goes to deliver. The raw
    // pointer stays good because the peer sits on the heap and doesn't move when the unique_ptr is
    // returned.
    peer->in_->setCallback(&MidiPeer::deliver, peer.get());
    if (!openPort(*peer->in_, portName)) {
      error = "no source named " + portName;
      return nullptr;
    }
    peer->out_ = std::make_unique<RtMidiOut>(RtMidiBackend::chooseApi(), "Pro Tools");
    if (!openPort(*peer->out_, portName)) {
      error = "no destination named " + portName;
      return nullptr;
    }
  } catch (const RtMidiError& e) {
    error = e.getMessage();
    return nullptr;
  }
  return peer;
}

void MidiPeer::deliver(double, std::vector<unsigned char>* message, void* self) {
  auto* peer = static_cast<MidiPeer*>(self);
  {
    std::lock_guard lock(peer->lock_);
    peer->received_.insert(peer->received_.end(), message->begin(), message->end());
    peer->messages_.push_back(*message);
  }
  peer->changed_.notify_all();
}

void MidiPeer::send(std::span<const uint8_t> bytes) { out_->sendMessage(bytes.data(), bytes.size()); }

bool MidiPeer::pingUntilAnswered(std::chrono::milliseconds timeout) {
  const uint8_t ping[] = {0x90, 0x00, 0x00};
  auto until = std::chrono::steady_clock::now() + timeout;
  bool answered = false;
  // The baseline is taken once, so a late answer to an earlier ping counts too. With 6 bytes
  // already in, the wait ends at 9, whatever the three new bytes are. The deadline is checked
  // between pings, so the last wait can run past it.
  size_t had = received().size();
  while (!answered && std::chrono::steady_clock::now() < until) {
    send(ping);
    // A second is hundreds of JACK cycles: a ping not answered by then was lost, not late.
    answered = waitReceived(had + 3, std::chrono::seconds(1));
  }
  return answered;
}

void MidiPeer::forget() {
  std::lock_guard lock(lock_);
  received_.clear();
  messages_.clear();
}

std::vector<uint8_t> MidiPeer::received() {
  std::lock_guard lock(lock_);
  return received_;
}

std::vector<std::vector<uint8_t>> MidiPeer::messages() {
  std::lock_guard lock(lock_);
  return messages_;
}

bool MidiPeer::waitReceived(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  // Counts everything since the last forget, not since this call: it returns at once when enough
  // has already come.
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}
