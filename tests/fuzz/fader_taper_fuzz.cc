// Arbitrary text as "fader-taper.json": a decoded taper holds exactly the points the file
// gives, encodes to a file that decodes to the same points, and, when it has the two points
// a loaded taper needs, maps every position to a level and every level to a fader position.
#include "bridge/taper.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto taper = Taper::decode(text);
  if (!taper) return 0;

  const auto given = nlohmann::json::parse(text)["points"];
  check(given.size() == taper->points.size());
  for (size_t i = 0; i < given.size(); ++i) {
    check(given[i].size() == taper->points[i].size());
    for (size_t k = 0; k < given[i].size(); ++k) check(given[i][k].get<double>() == taper->points[i][k]);
  }

  auto again = Taper::decode(taper->encode());
  check(again && again->points == taper->points);

  if (taper->points.size() < 2) return 0;
  for (int p : {-1, 0, 1, 511, 835, 1022, 1023, 1024}) (void)taper->db(p);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double level : {-kInf, -200.0, -1.5, 0.0, 12.0, kInf, std::nan(""), taper->db(600)}) {
    int position = taper->position(level);
    check(position >= 0 && position <= 1023);
  }
  return 0;
}
