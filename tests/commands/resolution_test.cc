/*
 * Checks the pure functions that turn a tool's arguments into track names, values and rounded
 * numbers, without a desk or a running Pro Tools. Spoken track references go through `Resolution`,
 * whose text cleaning and word splitting are also tested alone. The `Commands` readers take one
 * JSON argument as text, number or truth value and fall back to a neutral result when it does not
 * fit. `ToolResults` then rounds, limits and prints numbers. The tables are constant and no state
 * passes from one test to another.
 */
#include "commands/commands.h"
#include "commands/resolution.h"
#include "commands/tool_results.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using nlohmann::json;
using Names = std::vector<std::string>;

const Names kStudio = {"Kick In", "Kick Out", "Snare Top", "OH L", "Bass DI", "Lead Vox"};
// The drum tracks of `kStudio` in their session order. Results are compared as ordered lists, so a
// right set in another order fails.
const Names kDrums = {"Kick In", "Kick Out", "Snare Top", "OH L"};

struct ResolveCase {
  const char* name;
  const char* query;
  Names tracks;
  Names want;
};

// An exact name wins, then a group, then the number of shared words. "lead vox" shares two words
// with "Lead Vox 2" and one each with "Lead Gtr" and "Vox Dbl", so the first is returned alone.
// Equal scores are returned together: "kick 2" loses its "2", and Kick1 and Kick2 tie on "kick".
const ResolveCase kResolve[] = {
    {"group by its name, the word 'the' dropped", "the drums", kStudio, kDrums},
    {"a capitalised The is dropped too", "The Drums", kStudio, kDrums},
    {"a group name begins with the query", "drum", kStudio, kDrums},
    {"bass group", "bass", kStudio, {"Bass DI"}},
    {"vocals group", "vocals", kStudio, {"Lead Vox"}},
    {"everything", "Everything", kStudio, kStudio},
    {"all tracks", "all tracks", kStudio, kStudio},
    {"ALL with blanks around it", "  ALL\t", kStudio, kStudio},
    {"all with Unicode spaces around it", "\u00A0all\u3000", kStudio, kStudio},
    {"exact name before any group", "Lead Vox", {"Lead Vox 2", "lead vox", "Lead Gtr"}, {"lead vox"}},
    {"exact name is case-blind", "LEAD VOX", {"Lead Vox 2", "lead vox"}, {"lead vox"}},
    {"the best word score wins", "lead vox", {"Lead Vox 2", "Lead Gtr", "Vox Dbl"}, {"Lead Vox 2"}},
    {"one-character pieces are dropped", "kick 2", {"Kick1", "Kick2"}, {"Kick1", "Kick2"}},
    {"a single letter applies the group it begins", "k", {"Kick", "Rhodes", "Organ"}, {"Rhodes", "Organ"}},
    {"a name holding 'the' inside a word", "Breathe Pad", {"Pad Strings", "Breathe Pad"}, {"Breathe Pad"}},
    {"'the' inside a word is kept for the word score", "breathe", {"Pad", "Breathe Pad"}, {"Breathe Pad"}},
    {"'the' as a later word is dropped", "play the snare", kStudio, {"Snare Top"}},
    {"nothing shared", "trombone", kStudio, {}},
    {"empty reference", "", kStudio, {}},
    {"blank reference", " \t ", kStudio, {}},
    {"only 'the'", "the ", kStudio, {}},
    {"an accented name, exact", "ÉBAUCHE", {"Ébauche", "Piano"}, {"Ébauche"}},
    {"accented pieces score", "ébauche deux", {"Ébauche 1", "Deux Ébauche", "Pno"}, {"Deux Ébauche"}},
    {"another script", "БАС", {"Бас гитара", "Вокал"}, {"Бас гитара"}},
    {"split at Unicode punctuation", "lead—vox", {"Lead Vox 2", "Lead Gtr"}, {"Lead Vox 2"}},
    {"no tracks", "drums", {}, {}},
};

TEST(Resolution, Table) {
  for (const auto& c : kResolve) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Resolution::resolve(c.query, c.tracks), c.want) << "query: " << c.query;
  }
}

TEST(Resolution, NormaliseAndPieces) {
  EXPECT_EQ(Resolution::normalise("The Drums"), "drums");
  EXPECT_EQ(Resolution::normalise("the the kick"), "kick");
  // Removing the text "the " wherever it stands would turn this into "breapad", so it must begin a
  // word. The next line keeps a last "the" that no word follows.
  EXPECT_EQ(Resolution::normalise("Breathe Pad"), "breathe pad");
  EXPECT_EQ(Resolution::normalise("bathe the"), "bathe the");
  EXPECT_EQ(Resolution::normalise("\tÉCHO "), "écho");
  // Repeated words stay, and the single "2" goes. Below, both the hyphen and the underscore split,
  // while "é1" counts as two characters although it takes three bytes.
  EXPECT_EQ(Resolution::pieces("kick 2 kick"), (Names{"kick", "kick"}));
  EXPECT_EQ(Resolution::pieces("a-bc_é1"), (Names{"bc", "é1"}));
  // A letter with a combining accent is one character: "e" + U+0301 and "x" make two.
  EXPECT_EQ(Resolution::pieces("e\u0301x y\u0301"), (Names{"e\u0301x"}));
}

// One value and what each of the three readers makes of it. A reader that cannot use the value
// gives empty text, no number or false; it does not fail.
struct ReaderCase {
  const char* name;
  json value;
  std::string str;
  std::optional<double> num;
  bool boolean;
};

// Text counts as a number when the whole of it is one finite number: "+3" gives 3, but "12.5 "
// with its blank, "inf" and "1e999" give none. Truth is just as strict: JSON true and the exact
// text "true" count, while 1, "TRUE" and "yes" do not.
const ReaderCase kReaders[] = {
    {"string", "abc", "abc", std::nullopt, false},
    {"number is not a string", 12.5, "", 12.5, false},
    {"integer", 7, "", 7, false},
    {"number text", "12.5", "12.5", 12.5, false},
    {"number text with a leading blank", " 12.5", " 12.5", std::nullopt, false},
    {"number text with a trailing blank", "12.5 ", "12.5 ", std::nullopt, false},
    {"signed number text", "+3", "+3", 3, false},
    {"negative number text", "-0.5", "-0.5", -0.5, false},
    {"inf", "inf", "inf", std::nullopt, false},
    {"nan", "nan", "nan", std::nullopt, false},
    {"past a double's range", "1e999", "1e999", std::nullopt, false},
    {"true", true, "", std::nullopt, true},
    {"false", false, "", std::nullopt, false},
    {"the text true", "true", "true", std::nullopt, true},
    {"the text TRUE", "TRUE", "TRUE", std::nullopt, false},
    {"yes", "yes", "yes", std::nullopt, false},
    {"one is not true", 1, "", 1, false},
    {"null", nullptr, "", std::nullopt, false},
    {"array", json::array({1}), "", std::nullopt, false},
};

TEST(ArgumentReaders, Table) {
  for (const auto& c : kReaders) {
    SCOPED_TRACE(c.name);
    const json args = {{"k", c.value}};
    EXPECT_EQ(Commands::str(args, "k"), c.str);
    EXPECT_EQ(Commands::num(args, "k"), c.num);
    EXPECT_EQ(Commands::boolean(args, "k"), c.boolean);
  }
}

TEST(ArgumentReaders, MissingKeyOrNoObject) {
  // Arguments may be something other than an object. The library's `at()` with a key throws on
  // those, so the readers have to cope with the type themselves; an array or text holding "k" does
  // not count as having that key.
  for (const json& args : {json::object(), json(nullptr), json::array({"k"}), json("k")}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(Commands::str(args, "k"), "");
    EXPECT_EQ(Commands::num(args, "k"), std::nullopt);
    EXPECT_FALSE(Commands::boolean(args, "k"));
  }
}

// Halves round away from zero, so -3.25 becomes -3.3. -0.04 rounds to zero and must lose its sign,
// or the answer would show "-0.0".
TEST(ToolResults, TenthsAndWholeNumbers) {
  EXPECT_EQ(ToolResults::tenth(-3.25), -3.3);
  EXPECT_EQ(ToolResults::tenth(0.25), 0.3);
  EXPECT_FALSE(std::signbit(ToolResults::tenth(-0.04)));
  EXPECT_EQ(ToolResults::tenth(-200), -200);
  EXPECT_EQ(ToolResults::whole(0, 1, 1, 32), 1);
  EXPECT_EQ(ToolResults::whole(100, 1, 1, 32), 32);
  EXPECT_EQ(ToolResults::whole(2.9, 1, 1, 32), 2);
  EXPECT_EQ(ToolResults::whole(-7.5, 1, 1, 32), 1);
  // The value has to be limited while it is still a double, because converting 1e300 to an integer
  // is undefined. Infinity is treated differently: it gives 1 below, not the upper limit of 64.
  EXPECT_EQ(ToolResults::whole(1e300, 1, 1, 32), 32);
  EXPECT_EQ(ToolResults::whole(std::nullopt, 1, 1, 32), 1);
  EXPECT_EQ(ToolResults::whole(INFINITY, 1, 1, 64), 1);
  // A whole value is written without a fraction, "100" and not "100.0".
  EXPECT_EQ(ToolResults::number(100).dump(), "100");
  EXPECT_EQ(ToolResults::number(-2.5).dump(), "-2.5");
}

}  // namespace
