/*
 * Checks the conversion between fader positions 0 to 1023 and decibels in both directions, and the
 * loading and saving of the curve behind it. A curve is a list of points, position first and level
 * second, with straight lines between them. The lookup tests run on the built-in curve or on
 * curves built in place, while the file tests give load a fresh temporary folder and then inspect
 * what it returned and what it left on disk.
 */
#include "bridge/taper.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

TEST(Taper, StandardCurvePoints) {
  const Taper& t = Taper::standard();
  struct Case {
    int position;
    double db;
  };
  // Positions off the fader take the level of the nearest end. Between points the level is
  // interpolated: 823 lies 13/25 of the way from 810 (-1 dB) to 835 (0 dB), giving -0.48.
  const Case levels[] = {{835, 0}, {1023, 12}, {5000, 12}, {-7, -200}, {0, -200},
                         {8, -140}, {6, -155},  {7, -147.5}, {576, -10.5}, {823, -0.48}};
  for (const auto& c : levels) {
    SCOPED_TRACE(c.position);
    EXPECT_NEAR(t.db(c.position), c.db, 0.001);
  }
  struct Back {
    double db;
    int position;
  };
  // Results are rounded to a whole position: -0.5 dB falls at 822.5 and becomes 823.
  const Back positions[] = {{0, 835}, {20, 1023}, {-300, 0}, {-1, 810}, {-0.5, 823}, {12, 1023}, {-200, 0}};
  for (const auto& c : positions) {
    SCOPED_TRACE(c.db);
    EXPECT_EQ(t.position(c.db), c.position);
  }
}

TEST(Taper, RisesAtEveryPointAndRoundTripsThePoints) {
  const Taper& t = Taper::standard();
  // The rise must be strict, since a flat stretch would give one level several positions and leave
  // the way back ambiguous.
  for (int p = 1; p <= 1023; ++p) EXPECT_GT(t.db(p), t.db(p - 1)) << p;
  for (const auto& point : t.points) EXPECT_EQ(t.position(t.db(static_cast<int>(point[0]))), point[0]);
}

TEST(Taper, FileTable) {
  struct Case {
    const char* name;
    const char* file;
    size_t points;
    bool keptAside;
  };
  // Too few points to form a line is replaced without a backup, whereas a file that cannot be
  // decoded is moved aside first. Numbers after the first two in a point are accepted.
  const Case cases[] = {
      {"two points", R"({"points": [[0, -100], [1023, 10, 99]]})", 2, false},
      {"one point", R"({"points": [[0, -100]]})", 21, false},
      {"empty points", R"({"points": []})", 21, false},
      {"a point of one number", R"({"points": [[0, -100], [1023]]})", 21, true},
      {"a number as text", R"({"points": [[0, "-100"], [1023, 10]]})", 21, true},
      {"not an object", "[[0, 1]]", 21, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    dir.write("fader-taper.json", c.file);
    Taper t = Taper::load(dir.path());
    EXPECT_EQ(t.points.size(), c.points);
    EXPECT_EQ(dir.namesStartingWith("fader-taper.json.unreadable-").size(), c.keptAside ? 1u : 0u);
    if (c.points == 21) {  // the standard curve was written
      auto saved = Taper::decode(dir.read("fader-taper.json"));
      ASSERT_TRUE(saved);
      EXPECT_EQ(saved->points, Taper::standard().points);
    }
  }
  TempFolder missing;
  EXPECT_EQ(Taper::load(missing.path()).points, Taper::standard().points);
  EXPECT_TRUE(Taper::decode(missing.read("fader-taper.json")));
}

TEST(Taper, UserCurveIsUsedAsGiven) {
  Taper t{{{0, -100}, {1000, 0}}};
  EXPECT_DOUBLE_EQ(t.db(500), -50);
  // Past the last point, at 1000, the level holds instead of being extrapolated.
  EXPECT_EQ(t.db(1023), 0);
  EXPECT_EQ(t.position(-50), 500);
}

TEST(Taper, PositionStaysOnTheFaderWhateverTheCurve) {
  struct Case {
    const char* name;
    Taper taper;
    double db;
    int position;
  };
  // The limit has to apply before the conversion to int: in the third case 0 dB lands near 9.4e11.
  // In the last, the span between the levels overflows a double to infinity.
  const Case cases[] = {
      {"a point past the top", {{{0, -200}, {1024, 12}}}, 12, 1023},
      {"a point below the bottom", {{{-500, -200}, {1023, 12}}}, -200, 0},
      {"positions too far apart for an int", {{{0, -200}, {1e12, 12}}}, 0, 1023},
      {"arithmetic that overflows to NaN", {{{0, -1e308}, {1e308, 1e308}}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.taper.position(c.db), c.position);
    for (double level : {-1e308, -200.0, 0.0, 12.0, 1e308}) {
      int p = c.taper.position(level);
      EXPECT_TRUE(p >= 0 && p <= 1023) << level << " -> " << p;
    }
  }
}

// The standard curve as the file shows it: one point a line, whole numbers written whole.
TEST(Taper, StandardFileTextIsOnePointALine) {
  const char* want = R"({
  "points": [
    [0, -200],
    [16, -80],
    [64, -60],
    [128, -48],
    [192, -40],
    [256, -33],
    [320, -27],
    [384, -22],
    [448, -18],
    [512, -14],
    [576, -10.5],
    [640, -7.5],
    [704, -5],
    [768, -2.5],
    [810, -1],
    [835, 0],
    [870, 1.5],
    [910, 3.5],
    [950, 6],
    [990, 9],
    [1023, 12]
  ]
}
)";
  TempFolder dir;
  Taper::load(dir.path());
  EXPECT_EQ(dir.read("fader-taper.json"), want);
  // A user's curve with a fraction where a whole number usually stands, and a third number.
  Taper user{{{0, -100}, {511.5, -20.25, 7}, {1023, 0}}};
  // The third number in a point survives both saving and reading back.
  EXPECT_EQ(user.encode(), "{\n  \"points\": [\n    [0, -100],\n    [511.5, -20.25, 7],\n    [1023, 0]\n  ]\n}\n");
  EXPECT_EQ(Taper::decode(user.encode())->points, user.points);
}
