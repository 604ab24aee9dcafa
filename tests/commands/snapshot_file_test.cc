/*
 * Checks how snapshot files are turned into text and back, in memory and without touching the
 * disk. `Snapshots::decode` is lenient about key order, spacing and unknown keys but strict about
 * types, required keys and dates, and one bad item makes the whole file unreadable.
 * `Snapshots::encode` writes one fixed layout and gives nothing for values that could not be read
 * back. Most tests compare whole `SnapshotFile` records, and `kVerse` is the shared example that
 * is decoded, encoded and cut short.
 */
#include "commands/snapshot_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace std::chrono;

namespace {

// Seconds since 1970 in UTC; values before that are negative.
sys_seconds at(int64_t epoch) { return sys_seconds(seconds(epoch)); }

// A file as a person or another program might write it: keys in another order, other spacing,
// keys we do not know.
const char* kForeign = R"({"versions":[{"items":[{"db":-3.5,"position":800,"name":"Kick In","slot":0,"colour":"red"},
  {"slot":9,"name":"Lead Vox","position":835,"db":0}],"session":"Song","saved":"2025-01-31T12:34:56Z"}],
  "name":"Verse 1","comment":"kept by hand"})";

// The record that `kForeign` describes: 1738326896 is 2025-01-31T12:34:56Z. The levels -3.5 and 0
// have exact binary forms, so comparing with equality is sound.
const SnapshotFile kVerse{"Verse 1",
                          {{at(1738326896), "Song", {{0, "Kick In", 800, -3.5}, {9, "Lead Vox", 835, 0}}}}};

}  // namespace

TEST(SnapshotFile, DecodesWhateverTheKeyOrderAndIgnoresUnknownKeys) {
  auto f = Snapshots::decode(kForeign);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, kVerse);
}

// The comparison is byte for byte, so indentation, the final line break and "0.0" for a zero level
// are part of the format. The keys are not in alphabetical order, which is the order the library's
// default object type would give.
TEST(SnapshotFile, EncodesPrettyWithTheKeysInRecordOrder) {
  const char* want = R"({
  "name": "Verse 1",
  "versions": [
    {
      "saved": "2025-01-31T12:34:56Z",
      "session": "Song",
      "items": [
        {
          "slot": 0,
          "name": "Kick In",
          "position": 800,
          "db": -3.5
        },
        {
          "slot": 9,
          "name": "Lead Vox",
          "position": 835,
          "db": 0.0
        }
      ]
    }
  ]
}
)";
  EXPECT_EQ(Snapshots::encode(kVerse), want);
}

// The values sit at the edges: the first second of year 1, the last of year 9999, a negative slot,
// an empty item list, and a name whose quotes and line break need escaping. -147.123456789 comes
// back equal only if enough digits are written.
TEST(SnapshotFile, RoundTripsNamesLevelsAndDates) {
  SnapshotFile f{"Café ½ ミックス \"quoted\"\n",
                 {{at(-62135596800), "", {}},
                  {at(253402300799),
                   "Sessiön",
                   {{-1, "Ünïcode", 1023, 12}, {31, "x", 0, -200}, {2, "y", 7, -147.123456789}}}}};
  auto text = Snapshots::encode(f);
  ASSERT_TRUE(text);
  EXPECT_EQ(Snapshots::decode(*text), f);
  EXPECT_EQ(Snapshots::decode(*Snapshots::encode(SnapshotFile{"empty", {}})), (SnapshotFile{"empty", {}}));
}

// JSON has no form for NaN or infinity, and the library writes them as null, so the level would be
// lost without notice. 253402300800 is one second past the last date with a four-digit year.
TEST(SnapshotFile, RefusesToEncodeWhatCouldNotBeReadBack) {
  EXPECT_FALSE(Snapshots::encode({"n", {{at(0), "", {{0, "a", 0, NAN}}}}}));
  EXPECT_FALSE(Snapshots::encode({"n", {{at(0), "", {{0, "a", 0, -INFINITY}}}}}));
  EXPECT_FALSE(Snapshots::encode({"n", {{at(253402300800), "", {}}}}));  // year 10000
}

TEST(SnapshotFile, UnreadableFiles) {
  // Each row breaks one rule of an otherwise good one-item file.
  auto file = [](std::string saved, std::string item) {
    // Both parts go in as raw JSON, so `saved` brings its own quotes and a row can also pass a
    // bare number.
    return R"({"name": "A", "versions": [{"saved": )" + saved + R"(, "session": "S", "items": [)" + item + "]}]}";
  };
  const std::string goodItem = R"({"slot": 1, "name": "Kick", "position": 5, "db": -1})";
  const std::string goodSaved = R"("2025-01-31T12:34:56Z")";
  // The unbroken file must decode first; otherwise the rows below could fail for a reason they all
  // share.
  ASSERT_TRUE(Snapshots::decode(file(goodSaved, goodItem)));
  struct Case {
    const char* name;
    std::string text;
  };
  // Some rows are well-formed but still refused: 9223372036854775808 is 2^63, one more than a
  // signed 64-bit integer holds, and 23:59:60 was a real leap second. Fractions of a second are
  // refused even when they are zero, so a time has one spelling.
  const Case cases[] = {
      {"fractional seconds", file(R"("2025-01-31T12:34:56.5Z")", goodItem)},
      {"fractional seconds of zero", file(R"("2025-01-31T12:34:56.000Z")", goodItem)},
      {"an offset instead of Z", file(R"("2025-01-31T12:34:56+00:00")", goodItem)},
      {"no zone", file(R"("2025-01-31T12:34:56")", goodItem)},
      {"a blank instead of T", file(R"("2025-01-31 12:34:56Z")", goodItem)},
      {"no seconds", file(R"("2025-01-31T12:34Z")", goodItem)},
      {"February 30", file(R"("2025-02-30T12:34:56Z")", goodItem)},
      {"hour 24", file(R"("2025-01-31T24:00:00Z")", goodItem)},
      {"a leap second", file(R"("2016-12-31T23:59:60Z")", goodItem)},
      {"a date as a number", file("1738326896", goodItem)},
      {"slot missing", file(goodSaved, R"({"name": "Kick", "position": 5, "db": -1})")},
      {"slot as text", file(goodSaved, R"({"slot": "1", "name": "Kick", "position": 5, "db": -1})")},
      {"slot with a fraction", file(goodSaved, R"({"slot": 1.5, "name": "Kick", "position": 5, "db": -1})")},
      {"slot past 64 bits",
       file(goodSaved, R"({"slot": 9223372036854775808, "name": "Kick", "position": 5, "db": -1})")},
      {"name missing", file(goodSaved, R"({"slot": 1, "position": 5, "db": -1})")},
      {"name as a number", file(goodSaved, R"({"slot": 1, "name": 7, "position": 5, "db": -1})")},
      {"position null", file(goodSaved, R"({"slot": 1, "name": "Kick", "position": null, "db": -1})")},
      {"db as text", file(goodSaved, R"({"slot": 1, "name": "Kick", "position": 5, "db": "-1"})")},
      {"db beyond a double", file(goodSaved, R"({"slot": 1, "name": "Kick", "position": 5, "db": 1e400})")},
      {"an item not an object", file(goodSaved, "[1, \"Kick\", 5, -1]")},
      {"session missing", R"({"name": "A", "versions": [{"saved": "2025-01-31T12:34:56Z", "items": []}]})"},
      {"items not a list",
       R"({"name": "A", "versions": [{"saved": "2025-01-31T12:34:56Z", "session": "", "items": {}}]})"},
      {"versions missing", R"({"name": "A"})"},
      {"name missing", R"({"versions": []})"},
      {"versions not a list", R"({"name": "A", "versions": null})"},
      {"a list at the top", R"([{"name": "A", "versions": []}])"},
      {"not JSON", "name: A"},
      {"empty", ""},
      {"bad UTF-8 in a name", "{\"name\": \"\xff\", \"versions\": []}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Snapshots::decode(c.text));
  }
}

TEST(SnapshotFile, EveryCutOfAGoodFileIsUnreadable) {
  std::string text = *Snapshots::encode(kVerse);
  // The last brace closes the file and just a line break follows it. Each cut in the loop ends
  // before that brace, so it is incomplete however much it holds; the text up to and including the
  // brace is already whole.
  size_t end = text.rfind('}');
  for (size_t n = 0; n <= end; ++n) EXPECT_FALSE(Snapshots::decode(text.substr(0, n))) << n;
  EXPECT_EQ(Snapshots::decode(text.substr(0, end + 1)), kVerse);
}

// Each row is checked in both directions, so reading and writing cannot drift apart. The rows
// include a leap day and both ends of the allowed years.
TEST(SnapshotFile, TimeForms) {
  struct Case {
    const char* text;
    int64_t epoch;
  };
  const Case cases[] = {{"2025-01-31T12:34:56Z", 1738326896},
                        {"1970-01-01T00:00:00Z", 0},
                        {"2024-02-29T23:59:59Z", 1709251199},
                        {"0001-01-01T00:00:00Z", -62135596800},
                        {"9999-12-31T23:59:59Z", 253402300799}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Snapshots::parseTime(c.text), at(c.epoch));
    EXPECT_EQ(Snapshots::formatTime(at(c.epoch)), c.text);
  }
  // 2023 had no February 29. The last text has the right length, but a plus sign stands where a
  // digit of the year belongs, which a lenient number reader would accept as year 25.
  EXPECT_FALSE(Snapshots::parseTime("2023-02-29T00:00:00Z"));
  EXPECT_FALSE(Snapshots::parseTime("2025-13-01T00:00:00Z"));
  EXPECT_FALSE(Snapshots::parseTime("2025-01-31T12:34:56z"));
  EXPECT_FALSE(Snapshots::parseTime("+025-01-31T12:34:56Z"));
}
