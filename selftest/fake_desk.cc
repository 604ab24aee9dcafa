/*
 * Turns each decoded host frame into recorded state and replies, and runs outgoing frames through
 * the codec into the loop. A wake stores its sender as `host`, which later announcements and data
 * frames use, so it must come before sendToHost. Announcements carry `counter` without advancing
 * it.
 */
#include "selftest/fake_desk.h"

namespace {

constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr char kVersion[] = "1.37";

// `text` cut to nine bytes and padded with zero bytes to nine.
void appendField(std::vector<uint8_t>& body, std::string_view text) {
  std::string_view cut = text.substr(0, 9);
  body.insert(body.end(), cut.begin(), cut.end());
  body.insert(body.end(), 9 - cut.size(), 0x00);
}

}  // namespace

FakeDesk::FakeDesk(const Mac& mac, std::string name, LoopTransport& wire)
    : mac(mac), name(std::move(name)), wire(wire) {}

DigiFrame FakeDesk::announcement() const {
  DigiFrame f;
  f.dst = kBroadcast;
  f.src = mac;
  f.sendCounter = counter;
  f.cmd = host == Mac{} ? FrameCmd::announce : FrameCmd::announceInSession;
  f.numCommands = 1;
  f.body.assign(host.begin(), host.end());
  for (uint8_t b : {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x76}) f.body.push_back(b);
  appendField(f.body, kVersion);
  appendField(f.body, name);
  f.body.push_back(0x00);
  return f;
}

void FakeDesk::announce() { deliver(announcement()); }

void FakeDesk::fromHost(std::span<const uint8_t> bytes) {
  auto frame = DigiFrame::decode(bytes);
  if (!frame || frame->dst != mac) return;
  switch (frame->cmd) {
    case FrameCmd::data: {
      if (frame->retry != 0) ++retriesSeen;
      // Returning before the acknowledgement makes the frame look lost; the flag clears itself, so
      // the next data frame is accepted.
      if (dropNext) {
        dropNext = false;
        return;
      }
      acknowledge(*frame);
      ++acked;
      // Stored first because the messages view these bytes; a deque's push_back leaves earlier
      // bodies in place.
      bodies_.push_back(std::move(frame->body));
      for (const DigiMsg& m : DigiBody(bodies_.back())) received.push_back(m);
      break;
    }
    case FrameCmd::ack:
      hostAcks.push_back(frame->ackCounter);
      break;
    case FrameCmd::wake:
      ++wakes;
      acknowledge(*frame);
      // Set before announce(), so that the announcement is the in-session one naming this host.
      host = frame->src;
      announce();
      break;
    default:
      break;
  }
}

void FakeDesk::sendToHost(const std::vector<uint8_t>& bytes, int n) {
  DigiFrame f;
  f.dst = host;
  f.src = mac;
  f.sendCounter = counter;
  f.cmd = FrameCmd::data;
  f.numCommands = uint8_t(n);
  f.body = bytes;
  deliver(f);
  // Counts messages, not frames: at 5 with three messages, this frame carries 5 and the next 8.
  counter += uint32_t(n);
}

void FakeDesk::acknowledge(const DigiFrame& frame) {
  DigiFrame ack;
  ack.dst = frame.src;
  ack.src = mac;
  ack.ackCounter = frame.sendCounter;
  ack.cmd = FrameCmd::ack;
  deliver(ack);
}

void FakeDesk::deliver(const DigiFrame& frame) {
  auto wired = DigiFrame::decode(frame.encode());
  if (wired && wire.onFrame) wire.onFrame(*wired, std::string(LoopTransport::kInterface));
}
