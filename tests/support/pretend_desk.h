#pragma once
// The desk side of the in-process benches: one pretend Main unit (a PretendUnit) at the far
// end of a LoopTransport whose host has "en0". The unit takes the host's frames where the host
// sends them (the desk queue) and its own frames are posted to the desk queue, as frames from
// the wire would be: it acknowledges every data frame at once, and a latency bench that ends
// each iteration by draining that queue finds nothing in flight in the next.
// Also the frames a unit sends, for benches that hand them to the desk themselves.

#include "desk/desk.h"
#include "selftest/loop_transport.h"
#include "selftest/pretend_unit.h"

#include <memory>

namespace bench {

constexpr Mac kHost{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr Mac kUnit{0x00, 0xA0, 0x7E, 0x00, 0x00, 0x01};

class PretendDesk {
 public:
  PretendDesk() {
    wire.interfaces = {{"en0", kHost}};
    wire.deskSide = [this](std::span<const uint8_t> bytes, const std::string&) {
      if (auto f = DigiFrameView::decode(bytes)) unit.receive(*f);
    };
    unit.onSend = [this](const DigiFrame& frame) {
      queue_->post([weak = desk_, frame] {
        if (auto d = weak.lock()) d->receive(frame, "en0");
      });
    };
  }
  PretendDesk(const PretendDesk&) = delete;
  PretendDesk& operator=(const PretendDesk&) = delete;

  // The desk the unit's frames go to, on its queue; before anything is sent.
  void attach(SerialQueue& queue, std::weak_ptr<Desk> desk) {
    queue_ = &queue;
    desk_ = std::move(desk);
  }

  // The session start as the unit does it (e0; the host's e2; a0; e1 naming the host), all on
  // the desk queue; true once the unit is online. Not on the desk queue.
  bool bringOnline() {
    auto desk = desk_.lock();
    queue_->sync([this] { unit.announce(); });
    for (int i = 0; i < 100; ++i) {
      if (queue_->sync([&] { return !desk->units().empty() && desk->units()[0]->state == UnitState::online; }))
        return true;
    }
    return false;
  }

  // From now on the unit hears nothing: what the host writes is only counted, for a bench
  // that acknowledges by hand. Not on the desk queue.
  void deafen() {
    queue_->sync([this] { wire.deskSide = nullptr; });
  }

  LoopTransport wire;
  PretendUnit unit{kUnit, "MAINUNIT", "1.0"};

 private:
  SerialQueue* queue_ = nullptr;
  std::weak_ptr<Desk> desk_;
};

// A frame from the unit: data and acknowledgements to the host, the rest broadcast.
inline DigiFrame frameFrom(uint8_t cmd, std::vector<uint8_t> body, uint32_t counter = 0) {
  DigiFrame f;
  f.src = kUnit;
  f.dst = cmd == FrameCmd::data || cmd == FrameCmd::ack ? kHost : kBroadcast;
  f.cmd = cmd;
  f.sendCounter = counter;
  f.body = std::move(body);
  f.numCommands = 1;
  return f;
}

}  // namespace bench
