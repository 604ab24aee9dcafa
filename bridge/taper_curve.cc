// The fader curve itself: the text of "fader-taper.json" and the mapping between positions
// and levels, apart from the file (taper.cc).
#include "bridge/taper.h"

#include "core/json_fields.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

std::optional<Taper> Taper::decode(std::string_view text) {
  auto object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto* points = JsonField::array(object, "points");
  if (!points) return std::nullopt;
  Taper t;
  for (const auto& p : *points) {
    if (!p.is_array() || p.size() < 2) return std::nullopt;
    std::vector<double> point;
    for (const auto& v : p) {
      if (!v.is_number()) return std::nullopt;
      point.push_back(v.get<double>());
    }
    t.points.push_back(std::move(point));
  }
  return t;
}

namespace {

// Whole numbers as integers ("-200", not "-200.0"); others as JSON writes them ("-10.5").
std::string number(double v) {
  if (std::trunc(v) == v && std::fabs(v) < 1e15) return nlohmann::json(static_cast<int64_t>(v)).dump();
  return nlohmann::json(v).dump();
}

}  // namespace

// One point a line, as people write the curve: [0, -200], [16, -80], ...
std::string Taper::encode() const {
  std::string out = "{\n  \"points\": [";
  for (size_t k = 0; k < points.size(); ++k) {
    out += k ? ",\n    [" : "\n    [";
    for (size_t i = 0; i < points[k].size(); ++i) out += (i ? ", " : "") + number(points[k][i]);
    out += "]";
  }
  out += points.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

double Taper::db(int position) const {
  const double pos = std::clamp(position, 0, 1023);
  for (size_t k = 0; k + 1 < points.size(); ++k) {
    const auto& a = points[k];
    const auto& b = points[k + 1];
    if (pos <= b[0]) return a[1] + (pos - a[0]) * (b[1] - a[1]) / std::max(b[0] - a[0], 1.0);
  }
  return points.back()[1];
}

namespace {

// A hand-made curve may place points outside the fader's range, or so far apart that the
// arithmetic overflows; what reaches the fader is always one of its positions.
int faderPosition(double x) {
  if (!(x >= 0)) return 0;  // also NaN
  if (x >= 1023) return 1023;
  return static_cast<int>(std::round(x));
}

}  // namespace

int Taper::position(double db) const {
  // Not std::clamp: a hand-made file may list its points out of order.
  const double level = std::min(std::max(db, points.front()[1]), points.back()[1]);
  for (size_t k = 0; k + 1 < points.size(); ++k) {
    const auto& a = points[k];
    const auto& b = points[k + 1];
    if (b[1] >= level) return faderPosition(a[0] + (level - a[1]) * (b[0] - a[0]) / std::max(b[1] - a[1], 0.0001));
  }
  return 1023;
}
