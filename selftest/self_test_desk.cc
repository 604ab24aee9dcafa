/*
 * Connects the pretend unit's callbacks to the loop and to the recorded lists, and filters the
 * host's frames by address before the unit sees them.
 */
#include "selftest/self_test_desk.h"

#include "desk/digi_frame.h"
#include "selftest/loop_transport.h"
#include "selftest/pretend_unit.h"

SelfTestDesk::SelfTestDesk(const Mac& mac, std::string name, LoopTransport& wire) : unit(mac, std::move(name), "1.37") {
  unit.onSend = [&wire](const DigiFrame& frame) { wire.deliver(frame); };
  unit.onMessage = [this](const DigiMsg& m, uint32_t) {
    bodies_.push_back(messageBytes(m));
    for (const DigiMsg& copy : DigiBody(bodies_.back())) received.push_back(copy);
  };
  unit.onAcked = [this](uint32_t counter) { hostAcks.push_back(counter); };
}

void SelfTestDesk::fromHost(std::span<const uint8_t> bytes) {
  auto frame = DigiFrameView::decode(bytes);
  if (!frame || frame->dst != unit.mac) return;
  if (frame->cmd == FrameCmd::data) {
    if (frame->retry != 0) ++retriesSeen;
    // A re-send was counted just above even if it is dropped here, and other commands leave the
    // flag set.
    if (dropNext) {
      dropNext = false;
      return;
    }
  }
  unit.receive(*frame);
}
