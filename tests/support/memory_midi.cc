/*
 * Keeps a whole MIDI system in a few maps guarded by one lock. Sources and destinations are thin
 * handles: creating one registers its name, destroying it removes the entry, and each refers back
 * to the MemoryMidi, which must therefore outlive them and the clients. Outgoing bytes are stored
 * per source name and wake waitSent(); incoming bytes go from inject() straight to the receiver
 * registered under the name.
 */
#include "tests/support/memory_midi.h"

#include "core/mutex.h"

#include <algorithm>

class MemoryMidi::Source : public MidiSource {
 public:
  Source(MemoryMidi& midi, std::string name) : midi_(midi), name_(std::move(name)) {}
  ~Source() override {
    MutexLock lock(midi_.lock_);
    // Sources may share a name, so they are counted: with two of them, the first destruction
    // leaves 1 and the second erases the entry. The bytes already sent stay readable afterwards.
    if (--midi_.sources_[name_] == 0) midi_.sources_.erase(name_);
  }
  void send(std::span<const uint8_t> group) override {
    {
      MutexLock lock(midi_.lock_);
      midi_.sent_[name_].emplace_back(group.begin(), group.end());
    }
    // Notifying after the lock is released spares the woken waiter from blocking on it at once.
    midi_.sentChanged_.notify_all();
  }

 private:
  MemoryMidi& midi_;
  std::string name_;
};

class MemoryMidi::Destination : public MidiDestination {
 public:
  Destination(MemoryMidi& midi, std::string name) : midi_(midi), name_(std::move(name)) {}
  ~Destination() override {
    MutexLock lock(midi_.lock_);
    midi_.dests_.erase(name_);
  }

 private:
  MemoryMidi& midi_;
  std::string name_;
};

class MemoryMidi::Client : public MidiClient {
 public:
  explicit Client(MemoryMidi& midi) : midi_(midi) {}

  std::expected<std::unique_ptr<MidiSource>, HUIError> createSource(const std::string& name) override {
    MutexLock lock(midi_.lock_);
    if (midi_.failures_.source) return std::unexpected(HUIError::sourceCreate(-1, *midi_.failures_.source));
    ++midi_.sources_[name];
    return std::make_unique<Source>(midi_, name);
  }

  std::expected<std::unique_ptr<MidiDestination>, HUIError> createDestination(const std::string& name,
                                                                              MidiReceiver receiver) override {
    MutexLock lock(midi_.lock_);
    if (midi_.failures_.destination)
      return std::unexpected(HUIError::destinationCreate(-1, *midi_.failures_.destination));
    // Each name maps to one receiver, so a duplicate is refused here, whereas sources of the same
    // name are counted.
    if (midi_.dests_.contains(name))
      return std::unexpected(HUIError::destinationCreate(-1, "a destination named " + name + " exists."));
    midi_.dests_[name] = std::make_shared<MidiReceiver>(std::move(receiver));
    return std::make_unique<Destination>(midi_, name);
  }

 private:
  MemoryMidi& midi_;
};

std::expected<std::unique_ptr<MidiClient>, HUIError> MemoryMidi::createClient(const std::string& name) {
  MutexLock lock(lock_);
  if (failures_.client) return std::unexpected(HUIError::clientCreate(-1, *failures_.client));
  // Names are added and never removed, so clients() also lists clients already destroyed, and
  // repeats a name used twice.
  clients_.push_back(name);
  return std::make_unique<Client>(*this);
}

bool MemoryMidi::inject(const std::string& name, std::span<const uint8_t> bytes) {
  std::shared_ptr<MidiReceiver> receiver;
  {
    MutexLock lock(lock_);
    auto it = dests_.find(name);
    if (it == dests_.end()) return false;
    // This shared pointer keeps the receiver alive for the call even if its destination is
    // destroyed meanwhile.
    receiver = it->second;
  }
  // Outside the lock: the receiver may send (the ping answer).
  (*receiver)(bytes);
  return true;
}

// Takes no lock, as its callers already hold it. An unknown name gives an empty result and creates
// no entry.
std::vector<uint8_t> MemoryMidi::concat(const std::string& name) const {
  std::vector<uint8_t> all;
  if (auto it = sent_.find(name); it != sent_.end())
    for (const auto& g : it->second) all.insert(all.end(), g.begin(), g.end());
  return all;
}

std::vector<uint8_t> MemoryMidi::sent(const std::string& name) const {
  MutexLock lock(lock_);
  return concat(name);
}

std::vector<uint8_t> MemoryMidi::takeSent(const std::string& name) {
  // Copying and erasing under one lock means that bytes sent from another thread land either in
  // this result or in the next, and are not lost between.
  MutexLock lock(lock_);
  auto all = concat(name);
  sent_.erase(name);
  return all;
}

std::vector<std::vector<uint8_t>> MemoryMidi::groups(int port) const {
  MutexLock lock(lock_);
  auto it = sent_.find(portName(port));
  // Group boundaries survive here: sends of 3 and 6 bytes give two groups, where sent() gives 9
  // bytes in a row.
  return it == sent_.end() ? std::vector<std::vector<uint8_t>>{} : it->second;
}

bool MemoryMidi::waitSent(int port, size_t bytes, std::chrono::milliseconds timeout) {
  MutexLock lock(lock_);
  std::string name = portName(port);
  // The condition is tested before waiting, so bytes already recorded count, and the lock is
  // released during the wait so that send() can add more. After takeSent() the count starts again
  // from 0.
  return sentChanged_.wait_for(lock, timeout, [&]() REQUIRES(lock_) { return concat(name).size() >= bytes; });
}

std::vector<std::string> MemoryMidi::sources() const {
  MutexLock lock(lock_);
  std::vector<std::string> names;
  // The map yields names in sorted order, each once however many sources share it.
  for (const auto& [name, count] : sources_) names.push_back(name);
  return names;
}

std::vector<std::string> MemoryMidi::destinations() const {
  MutexLock lock(lock_);
  std::vector<std::string> names;
  for (const auto& [name, r] : dests_) names.push_back(name);
  return names;
}

std::vector<std::string> MemoryMidi::clients() const {
  MutexLock lock(lock_);
  return clients_;
}

void MemoryMidi::fail(Failures f) {
  MutexLock lock(lock_);
  // Replaces all three settings at once, and they last until the next call: fail({}) lets
  // creations succeed again. Existing endpoints are not affected.
  failures_ = std::move(f);
}
