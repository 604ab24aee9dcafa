/*
 * Counts outgoing frames under the mutex, wakes waiters, then hands the bytes to the wrapped
 * transport and to the pretend units. Frames for the host arrive through onFrame, either from
 * deliver() or relayed from the wrapped transport once start() has hooked it.
 */
#include "selftest/loop_transport.h"

#include "core/mutex.h"
#include "desk/bpf_error.h"
#include "desk/digi_frame.h"

void LoopTransport::send(std::span<const uint8_t> bytes, const std::string& iface) {
  {
    MutexLock lock(mutex);
    ++frames;
    if (auto f = DigiFrameView::decode(bytes)) {
      if (f->cmd == FrameCmd::data) {
        ++dataFrames;
        lastDataCounter = f->sendCounter;
      }
      if (record) sent.push_back({f->copy(), iface});
    } else {
      ++malformed;
    }
  }
  // The mutex is released by now, so deskSide can answer through deliver() and the host can send
  // again inside that call without locking it twice.
  changed.notify_all();
  if (through_) through_->send(bytes, iface);
  if (deskSide) deskSide(bytes, iface);
}

void LoopTransport::deliver(const DigiFrame& frame, std::string_view iface) {
  const auto bytes = frame.encode();
  auto wired = DigiFrameView::decode(bytes);
  if (wired && onFrame) onFrame(*wired, std::string(iface));
}

uint64_t LoopTransport::dataFrameCount() {
  MutexLock lock(mutex);
  return dataFrames;
}

uint64_t LoopTransport::waitDataPast(uint64_t seen) {
  MutexLock lock(mutex);
  // The count is tested before sleeping: with seen = 4 and 5 already sent, this returns 5 at once.
  changed.wait(lock, [&]() REQUIRES(mutex) { return dataFrames > seen; });
  return dataFrames;
}

std::optional<Mac> LoopTransport::mac(const std::string& iface) {
  if (through_) return through_->mac(iface);
  if (interfaces.empty()) return hostMAC;
  if (auto it = interfaces.find(iface); it != interfaces.end()) return it->second;
  return std::nullopt;
}

std::expected<void, BPFError> LoopTransport::start() {
  if (startError) return std::unexpected(*startError);
  if (!through_) return {};
  through_->onFrame = [this](const DigiFrameView& frame, const std::string& iface) {
    if (onFrame) onFrame(frame, iface);
  };
  return through_->start();
}
