#include "hui/hui_in.h"

#include <cstdio>

namespace {

struct Describe {
  std::string operator()(const HUIIn::Fader& e) const {
    return "fader(" + std::to_string(e.channel) + ", " + std::to_string(e.value) + ")";
  }
  std::string operator()(const HUIIn::Led& e) const {
    return "led(" + std::to_string(e.zone) + ", " + std::to_string(e.key) + ", " + (e.on ? "on" : "off") + ")";
  }
  std::string operator()(const HUIIn::Ring& e) const {
    return "ring(" + std::to_string(e.pot) + ", " + std::to_string(e.value) + ")";
  }
  std::string operator()(const HUIIn::Scribble& e) const {
    return "scribble(" + std::to_string(e.channel) + ", \"" + e.text + "\")";
  }
  std::string operator()(const HUIIn::MainDisplay& e) const {
    return "mainDisplay(" + std::to_string(e.zone) + ", \"" + e.text + "\")";
  }
  std::string operator()(const HUIIn::Timecode& e) const {
    std::string s = "timecode(";
    for (const auto& [pos, b] : e.digits) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%s%d:%02x", s.size() > 9 ? " " : "", pos, b);
      s += buf;
    }
    return s + ")";
  }
  std::string operator()(const HUIIn::Meter& e) const {
    return "meter(" + std::to_string(e.channel) + ", " + (e.right ? "right" : "left") + ", " + std::to_string(e.level) +
           ")";
  }
  std::string operator()(const HUIIn::Ping&) const { return "ping"; }
};

}  // namespace

std::string describe(const HUIIn& e) { return std::visit(Describe{}, e.event); }
