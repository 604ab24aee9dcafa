/*
 * Turns a stream of decoded commands into whole messages through three states. A first segment
 * moves idle to joining, where held_ gathers the payload; its last segment returns to idle, and a
 * loss moves to skipping until an end, a cancel or a new first segment.
 */
#include "netmidi/sysex_joiner.h"

namespace {

constexpr uint8_t kStart = 0xF0;
constexpr uint8_t kEnd = 0xF7;
constexpr uint8_t kCancel = 0xF4;

}  // namespace

void SysexJoiner::drop() {
  ++dropped_;
  held_.clear();
  state_ = State::skipping;
}

void SysexJoiner::reset() {
  if (state_ == State::joining) drop();
}

std::optional<std::span<const uint8_t>> SysexJoiner::take(std::span<const uint8_t> command) {
  if (state_ != State::joining) held_.clear();
  if (command.empty()) return std::nullopt;
  uint8_t first = command.front();
  if (first != kStart && first != kEnd) return command;
  uint8_t last = command.back();
  if (command.size() < 2 || (last != kStart && last != kEnd && last != kCancel)) {
    ++dropped_;
    return std::nullopt;
  }
  if (last == kCancel) {
    held_.clear();
    state_ = State::idle;
    return std::nullopt;
  }
  if (first == kStart) {
    if (state_ == State::joining) ++dropped_;
    held_.clear();
    if (last == kEnd) {
      state_ = State::idle;
      return command;
    }
    state_ = State::joining;
    held_.assign(command.begin(), command.end() - 1);
  } else {
    // With no first segment held, drop() counts the loss once; later segments find skipping
    // already set and add nothing.
    if (state_ == State::idle) drop();
    if (state_ == State::skipping) {
      if (last == kEnd) state_ = State::idle;
      return std::nullopt;
    }
    held_.insert(held_.end(), command.begin() + 1, command.end() - 1);
  }
  // The extra one reserves room for the closing F7, so held_ may reach 65535 bytes before it.
  if (held_.size() + 1 > kMaxBytes) {
    drop();
    if (last == kEnd) state_ = State::idle;
    return std::nullopt;
  }
  if (last == kStart) return std::nullopt;
  held_.push_back(kEnd);
  state_ = State::idle;
  return std::span<const uint8_t>(held_);
}
