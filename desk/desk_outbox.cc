#include "desk/desk_outbox.h"

#include "core/log.h"
#include "desk/desk_queue.h"
#include "desk/desk_unit.h"
#include "desk/digi_enc.h"
#include "desk/digi_frame.h"
#include "desk/frame_transport.h"

#include <algorithm>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr auto kResend = 100ms;
constexpr uint16_t kMaxRetry = 5;

bool isFaderMessage(const std::vector<uint8_t>& m) {
  return m.size() == 5 && m[0] == 0xB0 && m[1] < 0x20 && m[3] == m[1] + 0x20;
}

bool isPowerOfTwo(uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Said at the 1st, 2nd, 4th, 8th, ... drop: a stream that keeps overflowing the queue cannot
// flood the log in turn.
void noteDropped(const DeskUnit& unit) {
  const uint64_t dropped = unit.dropped();
  if (!isPowerOfTwo(dropped)) return;
  Log::warn(unit.label() + " takes messages slower than they come: " + std::to_string(dropped) +
            (dropped == 1 ? " message" : " messages") + " dropped so far, with " +
            std::to_string(DeskQueue::kMaxOthers) + " waiting.");
}

}  // namespace

DeskOutbox::DeskOutbox(FrameTransport& transport, NowFn nowFn) : transport_(transport), nowFn_(std::move(nowFn)) {}

void DeskOutbox::add(DeskUnit& unit, const std::vector<std::vector<uint8_t>>& messages) {
  for (const auto& m : messages) {
    // That family of desk commands is never sent.
    if (m.size() >= 4 && m[0] == 0xF0 && m[3] >= 0x70) continue;
    if (isFaderMessage(m)) {
      unit.faderPending_.set(m[1], m[2] << 3 | m[4] >> 4);
      continue;
    }
    if (m.size() > kMaxBody) {
      Log::warn("Not sending a " + std::to_string(m.size()) + "-byte message to " + unit.label() +
                ": a frame carries at most " + std::to_string(kMaxBody) + " bytes");
      continue;
    }
    if (!unit.queue_.push(m)) noteDropped(unit);
  }
}

void DeskOutbox::addFader(DeskUnit& unit, int strip, int position) {
  unit.faderPending_.set(strip & 0x1F, std::clamp(position, 0, 1023));
}

void DeskOutbox::addKeepalive(DeskUnit& unit) { unit.queue_.push(DigiEnc::keepalive); }

bool DeskOutbox::queued(DeskUnit& unit) {
  if (bursts_ > 0) {
    if (std::find(burstUnits_.begin(), burstUnits_.end(), &unit) == burstUnits_.end()) burstUnits_.push_back(&unit);
    return false;
  }
  flush(unit);
  return true;
}

void DeskOutbox::beginBurst() { ++bursts_; }

bool DeskOutbox::endBurst() {
  if (--bursts_ > 0) return false;
  if (burstUnits_.empty()) return false;
  // Both lists keep their room from burst to burst. flush() starts no burst, so nothing is
  // added to burstUnits_ while it runs.
  std::swap(flushing_, burstUnits_);
  for (DeskUnit* unit : flushing_) flush(*unit);
  flushing_.clear();
  return true;
}

void DeskOutbox::flush(DeskUnit& unit) {
  if (unit.state != UnitState::online || unit.inFlight_) return;
  auto ours = transport_.mac(unit.iface);
  if (!ours) return;

  DigiFrame frame;
  // The body of the last frame acknowledged, emptied: its room is taken again.
  frame.body = std::move(unit.spareBody_);
  frame.body.clear();
  size_t count = 0;
  for (int strip = 0; strip < FaderTargets::kStrips && !unit.faderPending_.empty(); ++strip) {
    if (!unit.faderPending_.has(strip)) continue;
    if (count >= kMaxMessages || frame.body.size() + 5 > kMaxBody) break;
    DigiEnc::appendFader(frame.body, strip, unit.faderPending_.value(strip));
    unit.faderPending_.erase(strip);
    ++count;
  }
  while (!unit.queue_.empty() && count < kMaxMessages) {
    const auto& m = unit.queue_.front();
    // Behind another message the keepalive's 0x00 would be read as running-status data, taking
    // the next message's status byte with it; the frame itself keeps the session alive then.
    if (m == DigiEnc::keepalive && !frame.body.empty()) {
      unit.queue_.pop();
      continue;
    }
    if (frame.body.size() + m.size() > kMaxBody) break;
    frame.body.insert(frame.body.end(), m.begin(), m.end());
    unit.queue_.pop();
    ++count;
  }
  if (count == 0) {
    unit.spareBody_ = std::move(frame.body);
    return;
  }

  frame.dst = unit.mac;
  frame.src = *ours;
  frame.cmd = FrameCmd::data;
  frame.sendCounter = unit.sendCounter_;
  frame.numCommands = static_cast<uint8_t>(count);
  unit.sendCounter_ += static_cast<uint32_t>(count);
  unit.inFlight_ = std::move(frame);
  unit.inFlightSent_ = nowFn_();
  send(unit, *unit.inFlight_);
}

bool DeskOutbox::acknowledged(DeskUnit& unit, uint32_t ackCounter) {
  if (!unit.inFlight_ || ackCounter != unit.inFlight_->sendCounter) return false;
  unit.spareBody_ = std::move(unit.inFlight_->body);
  unit.inFlight_.reset();
  flush(unit);
  return true;
}

bool DeskOutbox::resendDue(DeskUnit& unit, Time now) {
  if (!unit.inFlight_ || now - unit.inFlightSent_ <= kResend) return true;
  if (unit.inFlight_->retry >= kMaxRetry) {
    unit.inFlight_.reset();
    return false;
  }
  // A re-sent frame keeps its counters: the desk drops it as a duplicate if our first copy did
  // arrive.
  ++unit.inFlight_->retry;
  unit.inFlightSent_ = now;
  send(unit, *unit.inFlight_);
  return true;
}

void DeskOutbox::clear(DeskUnit& unit) {
  unit.inFlight_.reset();
  unit.queue_.clear();
  unit.faderPending_.clear();
}

bool DeskOutbox::busy(const DeskUnit& unit) {
  return unit.inFlight_ || !unit.queue_.empty() || !unit.faderPending_.empty();
}

DeskOutbox::Time DeskOutbox::due(const DeskUnit& unit, Time now) {
  if (unit.inFlight_) return unit.inFlightSent_ + kResend;
  return unit.queue_.empty() && unit.faderPending_.empty() ? Time::max() : now;
}

void DeskOutbox::send(const DeskUnit& unit, const DigiFrame& frame) {
  frame.encodeInto(wire_);
  transport_.send(wire_, unit.iface);
}
