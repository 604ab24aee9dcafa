#include "desk/desk_queue.h"

#include <algorithm>
#include <cassert>
#include <optional>

namespace {

// Target numbers: the keepalive, then one per LED (button × zone), then one per family, kind
// and address of the system-exclusive messages.
constexpr int kKeepalive = 0;
constexpr int kFirstLED = 1;
constexpr int kFirstSysex = kFirstLED + 128 * 64;
constexpr uint8_t kKinds[] = {0x00, 0x10, 0x30, 0x40};  // ring, meter, counter, scribble
constexpr int kTargets = kFirstSysex + 2 * 4 * 128;
constexpr size_t kSlotRoom = 16;

std::optional<int> targetOf(std::span<const uint8_t> m) {
  if (m.size() == 1 && m[0] == 0x00) return kKeepalive;
  if (m.size() == 3 && m[0] == 0x90 && m[1] < 0x80 && m[2] < 0x80) return kFirstLED + (m[1] << 6 | (m[2] & 0x3F));
  if (m.size() < 7 || m[0] != 0xF0 || m[1] != 0x13 || m[2] > 1 || m[4] >= 0x80 || m.back() != 0xF7) return std::nullopt;
  const auto* kind = std::find(std::begin(kKinds), std::end(kKinds), m[3]);
  if (kind == std::end(kKinds)) return std::nullopt;
  // A ring's address byte carries its first LED in bit 6.
  const int address = m[3] == 0x00 ? (m[4] & 0x3F) : m[4];
  return kFirstSysex + ((m[2] * 4 + int(kind - std::begin(kKinds))) << 7 | address);
}

}  // namespace

bool DeskQueue::push(std::span<const uint8_t> message) {
  const std::optional<int> target = targetOf(message);
  if (target) {
    if (slotOf_.empty()) slotOf_.assign(kTargets, -1);
    if (const int at = slotOf_[size_t(*target)]; at >= 0) {
      slots_[size_t(at)].bytes.assign(message.begin(), message.end());
      return true;
    }
  } else if (others_ >= kMaxOthers) {
    ++dropped_;
    return false;
  }
  if (count_ == slots_.size()) grow();
  const size_t index = (head_ + count_) % slots_.size();
  Slot& slot = slots_[index];
  slot.bytes.assign(message.begin(), message.end());
  slot.target = target.value_or(-1);
  if (target)
    slotOf_[size_t(*target)] = int(index);
  else
    ++others_;
  ++count_;
  return true;
}

void DeskQueue::pop() {
  assert(count_ > 0);
  Slot& slot = slots_[head_];
  if (slot.target >= 0)
    slotOf_[size_t(slot.target)] = -1;
  else
    --others_;
  head_ = (head_ + 1) % slots_.size();
  --count_;
}

void DeskQueue::clear() {
  while (count_ > 0) pop();
  head_ = 0;
}

void DeskQueue::grow() {
  // Only when full: the waiting slots are all of them, oldest at head_. The new ring starts
  // them at 0, then the empty slots.
  std::vector<Slot> grown(std::max<size_t>(16, 2 * slots_.size()));
  // Each slot starts with room for any message of a target (the longest, a scribble strip or
  // the counter, is 15 bytes), so the first round of the ring allocates nothing either: a slot
  // that held a 3-byte LED would otherwise grow when a display update reaches it.
  for (Slot& slot : grown) slot.bytes.reserve(kSlotRoom);
  for (size_t i = 0; i < count_; ++i) {
    Slot& moved = grown[i];
    moved = std::move(slotAt(i));
    if (moved.target >= 0) slotOf_[size_t(moved.target)] = int(i);
  }
  slots_ = std::move(grown);
  head_ = 0;
}
