/*
 * Plays a desk unit against a host. receive() answers wakes and data, send() and sendTogether()
 * fill a queue, and pump() packs that queue into a single frame in flight. The matching ack, or
 * giving up in tick(), frees the slot for the next frame. Without a host pump() does nothing, so
 * queued messages wait for a wake.
 */
#include "selftest/pretend_unit.h"

#include "desk/digi_frame.h"

#include <type_traits>
#include <variant>

PretendUnit::PretendUnit(const Mac& mac, std::string name, std::string version)
    : mac(mac), name(std::move(name)), version(std::move(version)) {
  fader.fill(-1);
}

Announce PretendUnit::announcement() const {
  Announce a;
  const std::optional<Mac>& named = foreignHost ? foreignHost : host;
  if (named) a.host = *named;
  a.inSession = named.has_value();
  a.version = version;
  a.name = name;
  return a;
}

void PretendUnit::announce() { transmit(announcementFrame()); }

bool PretendUnit::receive(const DigiFrameView& frame) {
  if (frame.dst != mac) return false;
  switch (frame.cmd) {
    case FrameCmd::wake:
      if (foreignHost) break;
      acknowledge(frame);
      // Runs before host changes, so the callback still sees the previous one. A repeated wake
      // from the same host skips it but is acknowledged and announced again.
      if (host != frame.src && onSession) onSession(frame.src);
      host = frame.src;
      announce();
      break;
    case FrameCmd::data: {
      acknowledge(frame);
      // The signed difference keeps the order right when the counter wraps: expecting 8, counter 5
      // gives -3, a copy; expecting 0xFFFFFFFE, counter 2 gives 4, which is new.
      if (nextHostCounter_ && static_cast<int32_t>(frame.sendCounter - *nextHostCounter_) < 0) {
        ++copies;
        break;
      }
      nextHostCounter_ = frame.sendCounter + frame.numCommands;
      uint32_t counter = frame.sendCounter;
      for (const DigiMsg& m : DigiBody(frame.body)) {
        ++delivered;
        // A motor move is two control changes: coarse on strip s, fine on s + 0x20.
        if (auto* cc = std::get_if<DigiMsg::CC>(&m.value)) {
          // Coarse 0x40 and fine 0x70 give 512 | 7 = 519; fader changes only when the fine half
          // comes.
          if (cc->controller < 0x20)
            faderCoarse_[cc->controller] = cc->value;
          else if (cc->controller < 0x40)
            fader[cc->controller - 0x20] = faderCoarse_[cc->controller - 0x20] << 3 | cc->value >> 4;
        }
        if (onMessage) onMessage(m, counter);
        ++counter;
      }
      break;
    }
    case FrameCmd::ack:
      if (inFlight_ && frame.ackCounter == inFlight_->sendCounter) {
        // Cleared before the callback, so a send() from onAcked can already put the next frame in
        // flight; the pump() below then finds the slot taken and returns.
        inFlight_.reset();
        if (onAcked) onAcked(frame.ackCounter);
        pump();
      }
      break;
    default:
      break;
  }
  return true;
}

bool PretendUnit::send(std::vector<uint8_t> message) {
  // A longer message would never pass the size test in pump() and would block everything queued
  // behind it.
  if (message.size() > kMaxBody) return false;
  queue_.push_back(std::move(message));
  pump();
  return true;
}

bool PretendUnit::sendTogether(std::vector<std::vector<uint8_t>> messages) {
  for (const auto& m : messages)
    if (m.size() > kMaxBody) return false;
  for (auto& m : messages) queue_.push_back(std::move(m));
  pump();
  return true;
}

void PretendUnit::tick(Clock::time_point now) {
  if (inFlight_ && now - inFlightSent_ > kResend) {
    if (inFlight_->retry >= kMaxRetries) {
      const uint32_t counter = inFlight_->sendCounter;
      ++gaveUp;
      inFlight_.reset();
      if (onGaveUp) onGaveUp(counter);
    } else {
      ++inFlight_->retry;
      ++resent;
      // Each re-send gets a full kResend of its own; the frame keeps its counter.
      inFlightSent_ = now;
      transmit(*inFlight_);
    }
  }
  // Messages queued before a session began go out now.
  pump();
}

void PretendUnit::leave() {
  host.reset();
  foreignHost.reset();
  // sendCounter is not turned back, so the numbers of the forgotten messages are not used again.
  inFlight_.reset();
  announce();
}

void PretendUnit::restart() {
  host.reset();
  foreignHost.reset();
  inFlight_.reset();
  queue_.clear();
  sendCounter = 0;
  nextHostCounter_.reset();
  fader.fill(-1);
  faderCoarse_.fill(0);
  announce();
}

void PretendUnit::take(const Mac& other) {
  foreignHost = other;
  host.reset();
  announce();
}

void PretendUnit::acknowledge(const DigiFrameView& frame) {
  DigiFrame ack;
  ack.dst = frame.src;
  ack.src = mac;
  ack.cmd = FrameCmd::ack;
  ack.sendCounter = sendCounter;
  ack.ackCounter = frame.sendCounter;
  transmit(ack);
}

void PretendUnit::pump() {
  if (!host || inFlight_ || queue_.empty()) return;
  DigiFrame f;
  f.dst = *host;
  f.src = mac;
  f.cmd = FrameCmd::data;
  f.sendCounter = sendCounter;
  // Whole messages only: two of 200 bytes need two frames, while 3-byte messages reach the limit
  // of 48 at 144 bytes.
  while (!queue_.empty() && f.numCommands < kMaxMessages && f.body.size() + queue_.front().size() <= kMaxBody) {
    f.body.insert(f.body.end(), queue_.front().begin(), queue_.front().end());
    queue_.pop_front();
    ++f.numCommands;
  }
  sendCounter += f.numCommands;
  // Stored before transmit(), because onSend may bring the ack back within that call and receive()
  // must find the frame to match it.
  inFlight_ = f;
  inFlightSent_ = nowFn();
  transmit(*inFlight_);
}

std::vector<uint8_t> messageBytes(const DigiMsg& m) {
  return std::visit(
      [](const auto& v) -> std::vector<uint8_t> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DigiMsg::Note>)
          return {0x90, v.key, v.velocity};
        else if constexpr (std::is_same_v<T, DigiMsg::CC>)
          return {0xB0, v.controller, v.value};
        else if constexpr (std::is_same_v<T, DigiMsg::Sysex>)
          return {v.bytes.begin(), v.bytes.end()};
        else {
          std::vector<uint8_t> out{v.status};
          out.insert(out.end(), v.data.begin(), v.data.end());
          return out;
        }
      },
      m.value);
}
