// Arbitrary bytes from Pro Tools, cut into arrivals: each arrival is a length byte and that
// many bytes (a length of 255 stands for 256, the largest packet). Checks that every event is
// within its documented ranges and that held bytes stay bounded.
#include "hui/hui_parser.h"

#include <cstdlib>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Check {
  void operator()(const HUIIn::Fader& e) const {
    check(e.channel >= 0 && e.channel < 8 && e.value >= 0 && e.value <= 1023);
  }
  void operator()(const HUIIn::Led& e) const { check(e.zone >= 0 && e.zone < 128 && e.key >= 0 && e.key < 16); }
  void operator()(const HUIIn::Ring& e) const { check(e.pot >= 0 && e.pot < 12 && e.value >= 0 && e.value < 128); }
  void operator()(const HUIIn::Scribble& e) const { check(e.text.size() == 4); }
  void operator()(const HUIIn::MainDisplay& e) const { check(e.text.size() == 10); }
  void operator()(const HUIIn::Timecode& e) const { check(e.digits.size() < HUIParser::kMaxPending); }
  void operator()(const HUIIn::Meter& e) const {
    check(e.channel >= 0 && e.channel < 16 && e.level >= 0 && e.level < 16);
  }
  void operator()(const HUIIn::Ping&) const {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HUIParser p;
  HUIParser::Sink sink = [](const HUIIn& e) { std::visit(Check{}, e.event); };
  size_t at = 0;
  while (at < size) {
    size_t len = data[at] == 255 ? 256 : data[at];
    ++at;
    len = std::min(len, size - at);
    p.receive({data + at, len}, sink);
    at += len;
    check(p.pending.size() <= HUIParser::kMaxPending);
  }
  return 0;
}
