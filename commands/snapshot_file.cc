/*
 * Turns snapshot records into JSON text and back, keeping no state between calls. Decoding
 * descends from file to version to item, and each level returns nothing at the first bad field, so
 * one bad item makes the whole file fail and a caller never gets half a file. Encoding walks the
 * same levels and refuses the dates and levels that decoding could not take back.
 */
#include "commands/snapshot_file.h"

#include "core/json_fields.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace Snapshots {
namespace {

using nlohmann::json;
using namespace std::chrono;

// A missing key or a value of another kind fails the whole file.
std::optional<double> finiteNumber(const json& object, const char* key) {
  auto d = JsonField::number(object, key);
  // A value that could never be written back is refused.
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

std::optional<SnapshotItem> decodeItem(const json& o) {
  if (!o.is_object()) return std::nullopt;
  auto slot = JsonField::integer(o, "slot");
  auto name = JsonField::text(o, "name");
  auto position = JsonField::integer(o, "position");
  auto db = finiteNumber(o, "db");
  if (!slot || !name || !position || !db) return std::nullopt;
  return SnapshotItem{*slot, std::move(*name), *position, *db};
}

std::optional<SnapshotVersion> decodeVersion(const json& o) {
  if (!o.is_object()) return std::nullopt;
  auto saved = JsonField::text(o, "saved");
  auto session = JsonField::text(o, "session");
  // Points into `o` rather than copying, so it is good only while the parsed document lives
  // unchanged; decode() keeps that document until it returns.
  const json* items = JsonField::array(o, "items");
  if (!saved || !session || !items) return std::nullopt;
  auto time = parseTime(*saved);
  if (!time) return std::nullopt;
  SnapshotVersion v{*time, std::move(*session), {}};
  v.items.reserve(items->size());
  for (const json& i : *items) {
    auto item = decodeItem(i);
    if (!item) return std::nullopt;
    v.items.push_back(std::move(*item));
  }
  return v;
}

// A year outside this range would print with a sign or a fifth digit, and parseTime() takes
// exactly 20 characters.
bool writable(sys_seconds t) {
  int y = static_cast<int>(year_month_day(floor<days>(t)).year());
  return y >= 0 && y <= 9999;
}

// Two or four ASCII digits at `at`, or -1.
int digits(std::string_view s, size_t at, size_t count) {
  int n = 0;
  for (size_t i = at; i < at + count; ++i) {
    // Signs and blanks fail here too. The caller must make sure that `at + count` lies within the
    // text; parseTime() checks the length first.
    if (s[i] < '0' || s[i] > '9') return -1;
    n = n * 10 + (s[i] - '0');
  }
  return n;
}

}  // namespace

std::string formatTime(sys_seconds t) {
  // Rounds towards the past, so the clock part is never negative: one second before 1970 gives
  // 1969-12-31 and 23:59:59.
  auto midnight = floor<days>(t);
  year_month_day date(midnight);
  hh_mm_ss<seconds> clock(t - midnight);
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return out;
}

std::optional<sys_seconds> parseTime(std::string_view s) {
  // yyyy-MM-ddTHH:mm:ssZ
  if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
      s[19] != 'Z')
    return std::nullopt;
  int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  int h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
  if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return std::nullopt;
  year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // The date must be checked before the conversion below, which would carry 2025-02-30 over to
  // 2025-03-02 without complaint.
  if (!date.ok() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  return sys_days(date) + hours(h) + minutes(mi) + seconds(sec);
}

std::optional<SnapshotFile> decode(std::string_view bytes) {
  // With exceptions off, malformed text yields a discarded value, which the object test below
  // turns away too.
  json o = json::parse(bytes, nullptr, false);
  if (!o.is_object()) return std::nullopt;
  auto name = JsonField::text(o, "name");
  const json* versions = JsonField::array(o, "versions");
  if (!name || !versions) return std::nullopt;
  SnapshotFile f{std::move(*name), {}};
  f.versions.reserve(versions->size());
  for (const json& v : *versions) {
    auto version = decodeVersion(v);
    if (!version) return std::nullopt;
    f.versions.push_back(std::move(*version));
  }
  return f;
}

std::optional<std::string> encode(const SnapshotFile& f) {
  using ordered = nlohmann::ordered_json;
  // The ordered type writes keys as inserted, where plain json would sort them. Starting from an
  // array makes an empty list "[]" instead of "null".
  ordered versions = ordered::array();
  for (const SnapshotVersion& v : f.versions) {
    if (!writable(v.saved)) return std::nullopt;
    ordered items = ordered::array();
    for (const SnapshotItem& i : v.items) {
      // The library writes NaN and infinity as null, which would make the whole file unreadable.
      if (!std::isfinite(i.db)) return std::nullopt;
      items.push_back({{"slot", i.slot}, {"name", i.name}, {"position", i.position}, {"db", i.db}});
    }
    versions.push_back({{"saved", formatTime(v.saved)}, {"session", v.session}, {"items", std::move(items)}});
  }
  ordered out = {{"name", f.name}, {"versions", std::move(versions)}};
  // The default error handler would throw on invalid UTF-8.
  return out.dump(2, ' ', false, ordered::error_handler_t::replace) + "\n";
}

}  // namespace Snapshots
