#pragma once
// The conventions every tool's result follows: failures, confirmations, levels to a tenth and
// whole numbers from loosely typed arguments. Pure; for the tool sources of Commands.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace ToolResults {

// {"ok": true}: a tool that did what it was asked and has nothing more to say.
inline nlohmann::json ok() {
  nlohmann::json r = nlohmann::json::object();
  r["ok"] = true;
  return r;
}

// {"ok": false, "error": text}
inline nlohmann::json failure(const std::string& text) {
  nlohmann::json r = nlohmann::json::object();
  r["ok"] = false;
  r["error"] = text;
  return r;
}

// {"ok": false, "needs_confirmation": true}, with "say" when given.
inline nlohmann::json needsConfirmation(const std::optional<std::string>& say) {
  nlohmann::json r = nlohmann::json::object();
  r["ok"] = false;
  r["needs_confirmation"] = true;
  if (say) r["say"] = *say;
  return r;
}

// A level rounded to the nearest tenth, halves away from zero (-3.25 -> -3.3); never -0.
inline double tenth(double db) { return std::round(db * 10) / 10 + 0.0; }

// A number argument made whole by dropping the fraction and clamped to lo-hi; `fallback` when
// it is absent or not finite.
inline int whole(std::optional<double> v, int fallback, int lo, int hi) {
  if (!v || !std::isfinite(*v)) return std::clamp(fallback, lo, hi);
  return static_cast<int>(std::clamp(std::trunc(*v), double(lo), double(hi)));
}

// A number as JSON: an integer when it has no fraction (so 100 reads "100", not "100.0").
inline nlohmann::json number(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15) return static_cast<int64_t>(v);
  return v;
}

}  // namespace ToolResults
