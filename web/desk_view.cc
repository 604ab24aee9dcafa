#include "web/desk_view.h"

#include <array>
#include <vector>

using json = nlohmann::json;

json deskViewJson(const DeskView& view) {
  json units = json::array();
  for (const auto& u : view.units)
    units.push_back({{"label", u.label},
                     {"state", u.state},
                     {"firstSlot", u.firstSlot},
                     {"strips", u.strips},
                     {"faders", u.faders ? json::array({u.faders->first, u.faders->second}) : json(nullptr)},
                     {"huiPorts", u.huiPorts},
                     {"extraStrips", u.extraStrips}});
  json strips = json::array();
  for (const auto& s : view.strips) {
    // Twenty times a second for every strip: what is at rest (off, 0) is left out.
    json strip = {{"name", s.name}, {"fader", s.fader}};
    const auto lit = [&](const char* key, bool on) {
      if (on) strip[key] = true;
    };
    const auto count = [&](const char* key, const auto& value, const auto& rest) {
      if (value != rest) strip[key] = value;
    };
    lit("touched", s.touched);
    lit("select", s.selected);
    lit("mute", s.muted);
    lit("solo", s.soloed);
    lit("rec", s.recArmed);
    lit("auto", s.automation);
    lit("clip", s.clip);
    count("ring", s.ring, 0);
    count("ringMode", s.ringMode, 0);
    count("meter", s.meter, std::array<int, 2>{});
    count("segments", s.segments, std::array<int, 2>{});
    count("peak", s.peak, 0);
    strips.push_back(std::move(strip));
  }
  return {{"units", std::move(units)},
          {"strips", std::move(strips)},
          {"display", view.display},
          {"counter", view.counter},
          {"counterMode", counterMode(view.counter)},
          {"automation", view.automation},
          {"extraUnits", view.extraUnits}};
}

json taperJson(const DeskView& view) {
  json points = json::array();
  for (const auto& [position, db] : view.taper) points.push_back({position, db});
  return {{"points", std::move(points)}};
}

std::string counterMode(const std::string& counter) {
  // The digits of each group between dots, left to right.
  std::vector<int> groups{0};
  bool anyDigit = false;
  for (char c : counter) {
    if (c == '.') {
      groups.push_back(0);
    } else {
      ++groups.back();
      anyDigit = anyDigit || c != ' ';
    }
  }
  if (!anyDigit) return "";
  const size_t dots = groups.size() - 1;
  const int last = groups.back();
  const int middle = dots >= 2 ? groups[groups.size() - 2] : 0;
  if (dots == 0) return "samples";
  if (dots == 1 && last == 2) return "feet";
  if (dots == 2 && middle == 1 && last == 3) return "bars|beats";
  if (dots == 2 && middle == 2 && last == 3) return "min:secs";
  if (dots == 3 && middle == 2 && last == 2) return "timecode";
  return "";
}
