#pragma once
// The fader curve: raw 10-bit positions (0-1023) to the level in dB that Pro Tools shows, and
// back, by straight lines between points. 0 dB is at 835, +12 dB at the top, -200 dB (silence)
// at 0.
//
// File format ("fader-taper.json" in the data folder): {"points": [[position, dB], ...]} with
// points ascending in both; further numbers in a point are ignored. A file that does not
// decode (including a point of fewer than two numbers) is kept aside (core/files.h); a missing
// or undecodable file, or one with fewer than two points, is replaced by the standard curve.
// The program calls load() once at start-up and hands the curve to the Bridge (its Options);
// nothing here loads a file by itself. A curve is only read afterwards, from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Taper {
  std::vector<std::vector<double>> points;

  static const Taper& standard();
  // Reads `folder`/fader-taper.json, writing the standard curve there when it is missing or
  // undecodable. Touches the disk: for start-up, not for the desk queue.
  static Taper load(const std::filesystem::path& folder);

  static std::optional<Taper> decode(std::string_view json);
  std::string encode() const;

  // The level at a position (clamped to 0-1023; before the first point the first segment is
  // extended, after the last point its level holds).
  double db(int position) const;
  // The position for a level (clamped to the curve's range), rounded half away from zero, and
  // always within 0-1023.
  int position(double db) const;

  bool operator==(const Taper&) const = default;
};
