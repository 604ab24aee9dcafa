/*
 * Loads the fader curve at start-up: a usable file wins, otherwise the built-in curve is written
 * to disk and returned, so load() yields a curve even when the write fails.
 */
#include "bridge/taper.h"

#include "core/files.h"
#include "core/log.h"

namespace {
constexpr const char* kFileName = "fader-taper.json";
}

const Taper& Taper::standard() {
  // Never destroyed: worker threads may still read it while the process exits.
  static const auto& curve = *new Taper{{{0, -200},   {16, -80},   {64, -60},  {128, -48}, {192, -40},
                                         {256, -33},  {320, -27},  {384, -22}, {448, -18}, {512, -14},
                                         {576, -10.5}, {640, -7.5}, {704, -5},  {768, -2.5}, {810, -1},
                                         {835, 0},    {870, 1.5},  {910, 3.5}, {950, 6},   {990, 9},
                                         {1023, 12}}};
  return curve;
}

Taper Taper::load(const std::filesystem::path& folder) {
  const auto path = folder / kFileName;
  if (auto text = readFile(path)) {
    auto curve = decode(*text);
    // Fewer than two points make no segment, and position() reads points.front(), so such a curve
    // never leaves here.
    if (curve && curve->points.size() > 1) return *curve;
    // Must come before the write below, which puts the standard curve at the same path.
    if (!curve) keepUnreadable(path);
  }
  if (auto written = writeFileAtomic(path, standard().encode()); !written)
    Log::warn("The standard fader taper was not saved: " + written.error());
  return standard();
}
