/*
 * Turns each event into a target number and uses where_ to find whether that target already has an
 * event waiting in events_. put() then appends or overwrites, and take() hands over the list and
 * resets the places it used. The two tables change together under the mutex, because a place left
 * over from an earlier list would point at the wrong event or past the end.
 */
#include "bridge/hui_inbox.h"

#include "core/mutex.h"
#include "hui/hui_in.h"

#include <variant>

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// One port's targets, laid out one kind after another. The decoder's numbers come from single
// MIDI bytes, so each fits below 256; zones of lights below 256 with 16 lights each.
constexpr uint32_t kByte = 256;
constexpr uint32_t kFaders = 0;
// Each block starts where the last one ends: lights at 256, rings at 4352, meters at 4608,
// scribbles at 5120, displays at 5376, the counter at 5632 and the ping at 5633, which makes 5634
// places per port.
constexpr uint32_t kLights = kFaders + kByte;
constexpr uint32_t kRings = kLights + kByte * 16;
constexpr uint32_t kMeters = kRings + kByte;
constexpr uint32_t kScribbles = kMeters + kByte * 2;
constexpr uint32_t kDisplays = kScribbles + kByte;
constexpr uint32_t kCounter = kDisplays + kByte;
constexpr uint32_t kPing = kCounter + 1;
constexpr uint32_t kPerPort = kPing + 1;

bool inByte(int n) { return n >= 0 && n < int(kByte); }

}  // namespace

HUIInbox::HUIInbox(int ports) : ports_(ports), where_(size_t(ports) * kPerPort, 0) {}

uint32_t HUIInbox::target(int port, const HUIIn& event) const {
  if (port < 0 || port >= ports_) return kNone;
  const uint32_t at = std::visit(
      Overloaded{
          [](const HUIIn::Fader& e) { return inByte(e.channel) ? kFaders + uint32_t(e.channel) : kNone; },
          [](const HUIIn::Led& e) {
            // A key of 16 or more would land on the next zone's lights.
            return inByte(e.zone) && e.key >= 0 && e.key < 16 ? kLights + uint32_t(e.zone) * 16 + uint32_t(e.key)
                                                              : kNone;
          },
          [](const HUIIn::Ring& e) { return inByte(e.pot) ? kRings + uint32_t(e.pot) : kNone; },
          [](const HUIIn::Meter& e) {
            return inByte(e.channel) ? kMeters + uint32_t(e.channel) * 2 + (e.right ? 1 : 0) : kNone;
          },
          [](const HUIIn::Scribble& e) { return inByte(e.channel) ? kScribbles + uint32_t(e.channel) : kNone; },
          [](const HUIIn::MainDisplay& e) { return inByte(e.zone) ? kDisplays + uint32_t(e.zone) : kNone; },
          [](const HUIIn::Timecode&) { return kCounter; },
          [](const HUIIn::Ping&) { return kPing; },
      },
      event.event);
  // Zone 2, key 5 on port 1 gives 256 + 2 * 16 + 5 = 293, then 5634 + 293 = 5927.
  return at == kNone ? kNone : uint32_t(port) * kPerPort + at;
}

void HUIInbox::put(int port, const HUIIn& event) {
  const uint32_t t = target(port, event);
  // Nothing the decoder makes falls outside the table; anything that did would have no
  // target on the desk either.
  if (t == kNone) return;
  uint32_t& where = where_[t];
  if (where == 0) {
    events_.emplace_back(port, event);
    where = uint32_t(events_.size());
    return;
  }
  ++merged_;
  HUIIn& waiting = events_[where - 1].second;
  auto* digits = std::get_if<HUIIn::Timecode>(&waiting.event);
  if (!digits) {
    waiting = event;
    return;
  }
  // Overwriting would lose waiting digits that the new event lacks. Equal targets mean equal event
  // types, so this get cannot throw.
  for (const auto& [position, byte] : std::get<HUIIn::Timecode>(event.event).digits)
    digits->digits[position] = byte;
}

bool HUIInbox::add(int port, std::span<const HUIIn> events) {
  MutexLock lock(mutex_);
  // Read before adding, so only the call that ends the emptiness returns true; an empty span
  // returns false.
  const bool first = events_.empty();
  for (const auto& e : events) put(port, e);
  return first && !events_.empty();
}

void HUIInbox::take(std::vector<Entry>& into) {
  // Emptied before the lock is taken, so clearing old entries does not hold up a delivery thread.
  into.clear();
  MutexLock lock(mutex_);
  // Resets only the places in use, which must happen while events_ still lists them.
  for (const auto& [port, event] : events_) where_[target(port, event)] = 0;
  std::swap(into, events_);
}

uint64_t HUIInbox::merged() const {
  MutexLock lock(mutex_);
  return merged_;
}
