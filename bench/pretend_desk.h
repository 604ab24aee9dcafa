#pragma once
// The desk side of the in-process latency benches: a pretend desk unit in memory that
// acknowledges every data frame at once (on the desk queue, as a frame from the wire would be),
// and the frames a unit sends to come online.

#include "desk/desk.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace bench {

constexpr Mac kHost{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr Mac kUnit{0x00, 0xA0, 0x7E, 0x00, 0x00, 0x01};

class PretendDesk : public FrameTransport {
 public:
  void send(std::span<const uint8_t> bytes, const std::string&) override {
    auto f = DigiFrame::decode(bytes);
    if (!f || f->cmd != FrameCmd::data) return;
    DigiFrame ack;
    ack.src = f->dst;
    ack.dst = kHost;
    ack.cmd = FrameCmd::ack;
    ack.ackCounter = f->sendCounter;
    // Acknowledged on the desk queue, as a frame from the wire would be; each iteration ends
    // by draining that queue, so the next one finds nothing in flight.
    std::weak_ptr<Desk> weak = desk;
    queue->post([weak, ack] {
      if (auto d = weak.lock()) d->receive(ack, "en0");
    });
    std::lock_guard lock(mutex);
    ++frames;
    changed.notify_all();
  }
  std::optional<Mac> mac(const std::string& iface) override {
    return iface == "en0" ? std::optional<Mac>(kHost) : std::nullopt;
  }
  std::expected<void, BPFError> start() override { return {}; }

  size_t waitPast(size_t seen) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return frames > seen; });
    return frames;
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return frames;
  }

  SerialQueue* queue = nullptr;
  std::weak_ptr<Desk> desk;
  std::mutex mutex;
  std::condition_variable changed;
  size_t frames = 0;  // Guarded by mutex.
};

inline DigiFrame frameFrom(uint8_t cmd, std::vector<uint8_t> body, uint32_t counter = 0) {
  DigiFrame f;
  f.src = kUnit;
  f.dst = cmd == FrameCmd::data || cmd == FrameCmd::ack ? kHost : Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  f.cmd = cmd;
  f.sendCounter = counter;
  f.body = std::move(body);
  f.numCommands = 1;
  return f;
}

inline DigiFrame announcement(bool inSession) {
  std::vector<uint8_t> body(40, 0);
  if (inSession) std::copy(kHost.begin(), kHost.end(), body.begin());
  std::string name = "MAINUNIT";
  std::copy(name.begin(), name.end(), body.begin() + 24);
  return frameFrom(inSession ? FrameCmd::announceInSession : FrameCmd::announce, body);
}

}  // namespace bench
