#include "web/desk_view.h"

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
  for (const auto& s : view.strips)
    strips.push_back({{"name", s.name},
                      {"fader", s.fader},
                      {"touched", s.touched},
                      {"select", s.selected},
                      {"mute", s.muted},
                      {"solo", s.soloed},
                      {"rec", s.recArmed},
                      {"auto", s.automation},
                      {"ring", s.ring},
                      {"ringMode", s.ringMode},
                      {"meter", s.meter},
                      {"segments", s.segments},
                      {"peak", s.peak},
                      {"clip", s.clip}});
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
