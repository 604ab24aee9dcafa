#pragma once
// A FrameTransport that passes frames through to another and watches them on the way: it notes
// the time of each data frame sent (`lastDataSent`, steady_clock ticks since its epoch) and hands
// every frame that arrives to the watcher on the reader thread, before the transport's own
// `onFrame` gets it. The inner transport must outlive it. `watch` may be called from any thread;
// the watcher runs on the reader thread and must not call `watch`.
#include "core/mutex.h"
#include "desk/digi_frame.h"
#include "desk/frame_transport.h"

#include <atomic>
#include <chrono>
#include <functional>

class TimedTransport : public FrameTransport {
 public:
  using Clock = std::chrono::steady_clock;
  using Watcher = std::function<void(const DigiFrameView&, Clock::time_point)>;

  explicit TimedTransport(FrameTransport& inner) : inner_(inner) {}
  void send(std::span<const uint8_t> bytes, const std::string& iface) override {
    if (bytes.size() > 28 && bytes[28] == FrameCmd::data) lastDataSent = Clock::now().time_since_epoch().count();
    inner_.send(bytes, iface);
  }
  std::optional<Mac> mac(const std::string& iface) override { return inner_.mac(iface); }
  std::expected<void, BPFError> start() override {
    inner_.onFrame = [this](const DigiFrameView& f, const std::string& i) {
      const auto at = Clock::now();
      {
        MutexLock lock(seenLock_);
        if (seen_) seen_(f, at);
      }
      if (onFrame) onFrame(f, i);
    };
    return inner_.start();
  }
  // Nothing (nullptr) stops watching.
  void watch(Watcher seen) {
    MutexLock lock(seenLock_);
    seen_ = std::move(seen);
  }
  std::atomic<Clock::rep> lastDataSent{0};

 private:
  FrameTransport& inner_;
  Mutex seenLock_;
  Watcher seen_ GUARDED_BY(seenLock_);
};
