// Section 1 of the self-test: the desk encoders, the frame format and the pure parts of the
// bridge, checked against known bytes.
#include "bridge/taper.h"
#include "core/config.h"
#include "desk/desk.h"
#include "desk/desk_unit.h"
#include "desk/digi_enc.h"
#include "desk/digi_frame.h"
#include "selftest/loop_transport.h"
#include "selftest/pretend_unit.h"
#include "selftest/self_test.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Whether Desk::send puts `message` on the wire for a unit that is online. The desk is driven
// by hand on this thread, without its tick: the unit announces, is woken, announces itself in
// session with us and is online; then the message is sent and the data frames are looked at.
bool deskSends(const Bytes& message) {
  LoopTransport loop;
  std::vector<DigiFrame> sent;
  loop.deskSide = [&](std::span<const uint8_t> bytes, const std::string&) {
    if (auto f = DigiFrame::decode(bytes); f && f->cmd == FrameCmd::data) sent.push_back(*f);
  };
  Config config;
  auto desk = Desk::create(loop, config, {});
  PretendUnit unit({0x00, 0xA0, 0x7E, 0x00, 0x00, 0x70}, "MAINUNIT", "1.37");
  const std::string iface(LoopTransport::kInterface);
  desk->receive(unit.announcementFrame(), iface);
  unit.host = loop.hostMAC;
  desk->receive(unit.announcementFrame(), iface);
  if (desk->units().size() != 1 || desk->units()[0]->state != UnitState::online) return false;
  desk->send(*desk->units()[0], {message});
  for (const auto& f : sent)
    if (SelfTest::contains(f.body, message)) return true;
  return false;
}

}  // namespace

void SelfTest::deskProtocol() {
  check(DigiEnc::fader(2, 512) == Bytes{0xB0, 0x02, 0x40, 0x22, 0x00},
        "fader 512 on strip 3 encodes as B0 02 40 22 00");

  const Bytes running{0xB0, 0x03, 0x40, 0x23, 0x10};
  check(parseBody(running) == std::vector{DigiMsg::cc(0x03, 0x40), DigiMsg::cc(0x23, 0x10)},
        "running status: B0 03 40 23 10 = two control changes");

  const Bytes mixed{0x90, 0x10, 0x5C, 0xF0, 0x13, 0x00, 0x40, 0x20, 0x00, 0x41, 0xF7};
  check(parseBody(mixed).size() == 2, "button + display message in one body");

  DigiFrame frame;
  frame.dst = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  frame.src = {0x00, 0xA0, 0x7E, 0x01, 0x02, 0x03};
  frame.sendCounter = 7;
  frame.ackCounter = 3;
  frame.retry = 1;
  frame.cmd = FrameCmd::data;
  frame.numCommands = 1;
  frame.body = {0x90, 0x10, 0x5C};
  const Bytes wire = frame.encode();
  auto back = DigiFrame::decode(wire);
  check(back && back->body == frame.body && back->sendCounter == 7 && back->ackCounter == 3 &&
            back->retry == 1,
        "frame encode/decode round trip");
  check(wire.size() == 60, "frames are padded to the Ethernet minimum");
  unsigned bodySum = 0;
  for (uint8_t b : frame.body) bodySum += b;
  check(wire.size() > 17 && unsigned(wire[16] << 8 | wire[17]) == (bodySum & 0xFFFF),
        "header sum = byte sum of the body");

  check(DigiEnc::ring(0, 0, 1) == Bytes{0xF0, 0x13, 0x00, 0x00, 0x40, 0x00, 0x00, 0xF7},
        "ring LED 1 lives in the address byte");
  check(DigiEnc::meter(0, 1, false, DigiEnc::meterMask(12)) == Bytes{0xF0, 0x13, 0x00, 0x10, 0x01, 0x7F, 0x7F, 0xF7},
        "meter: 14 segments = mask 3FFF");

  Bytes glyphs;
  for (char c : std::string("12345678")) glyphs.push_back(Seg7::glyph(c));
  const Bytes counter = DigiEnc::counter(0, 0x09, glyphs, 0);
  check(counter.size() > 6 && counter[6] == Seg7::glyph('8'), "counter digits go rightmost first");

  // The control message of the same shape shows the unit was online and sending.
  check(!deskSends({0xF0, 0x13, 0x00, 0x70, 0x00, 0xF7}) && deskSends({0xF0, 0x13, 0x00, 0x40, 0x00, 0xF7}),
        "the 0x70 firmware family is refused");

  check(DigiEnc::ringMask(6) == 128, "HUI pan centre lights the middle ring LED");

  const Taper& taper = Taper::standard();
  check(taper.position(0) == 835 && std::abs(taper.db(835)) < 0.01, "taper: 0 dB ↔ position 835");
}
