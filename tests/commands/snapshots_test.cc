/*
 * Exercises snapshot storage on its own, without a desk or bridge, by saving into a temporary
 * folder and reading back what landed there. A name is turned into a file name, save appends a
 * version to the file found under it or starts a new one, and load and all decode what is stored.
 * Spellings that give the same file name share one file, so several tests save under one spelling
 * and load under another. Versions are told apart by their session text, which shows which ones
 * survived and in what order. The failure cases also compare file contents, since a save that goes
 * wrong must not cost the user older data.
 */
#include "commands/snapshots.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

using namespace std::chrono;

namespace {

sys_seconds at(int64_t epoch) { return sys_seconds(seconds(epoch)); }

// The session text serves as a label for the version, and the single strip is the same each time.
// The default time is 2025-01-31T12:34:56Z.
SnapshotVersion version(const std::string& session, int64_t epoch = 1738326896) {
  return {at(epoch), session, {{3, "Kick", 700, -5.5}}};
}

std::vector<std::string> names(const std::vector<SnapshotFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

std::vector<std::string> sessions(const SnapshotFile& f) {
  std::vector<std::string> out;
  for (const auto& v : f.versions) out.push_back(v.session);
  return out;
}

// Every name starts with the empty text, so this returns all entries, including any temporary or
// set-aside file a save left behind.
std::vector<std::string> filesIn(const TempFolder& dir) { return dir.namesStartingWith(""); }

}  // namespace

TEST(Snapshots, FileNames) {
  struct Case {
    const char* name;
    const char* file;
  };
  // Each character is treated by itself: letters and numbers of any script are kept in lower case,
  // and anything else becomes one dash. In "../etc/passwd" the two dots and the slash give three
  // dashes and the second slash gives one more, so no path separator is left.
  const Case cases[] = {
      {"Verse 1", "verse-1.json"},
      {"VERSE 1", "verse-1.json"},
      {"Mix A/B", "mix-a-b.json"},
      {"Rock 'n' Roll!", "rock--n--roll-.json"},   // runs are not merged
      {" lead ", "-lead-.json"},                   // nothing is trimmed
      {"../etc/passwd", "---etc-passwd.json"},     // never leaves the folder
      {"Café Crème", "café-crème.json"},
      {"Cafe\u0301", "cafe\u0301.json"},           // e + combining accent stays one letter
      {"ÉCHO", "écho.json"},
      {"Припев 2", "припев-2.json"},
      {"ミックス", "ミックス.json"},
      {"½ Time", "½-time.json"},
      {"Ⅻ", "ⅻ.json"},                             // a letter-like number, lower-cased
      {"٣ takes", "٣-takes.json"},
      {"🔥 Mix", "--mix.json"},
      {"👨‍👩‍👧 Mix", "--mix.json"},                  // one joined emoji is one character
      {"a\tb\nc", "a-b-c.json"},
      {"", ".json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Snapshots::fileName(c.name), c.file);
  }
  EXPECT_EQ(Snapshots::file("Mix A/B", "/data/snapshots"), std::filesystem::path("/data/snapshots/mix-a-b.json"));
}

TEST(Snapshots, SavesUnderOneNameAppendVersionsAndKeepTheFirstName) {
  TempFolder dir;
  ASSERT_TRUE(Snapshots::save("Verse 1", version("first", 100), dir.path()));
  ASSERT_TRUE(Snapshots::save("Verse 1", version("second", 200), dir.path()));
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"verse-1.json"});
  auto f = Snapshots::load("Verse 1", dir.path());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "Verse 1");
  EXPECT_EQ(f->versions, (std::vector{version("first", 100), version("second", 200)}));

  // A third spelling still reaches the same file. Its version is added at the end, but the display
  // name stays the one from the first save.
  ASSERT_TRUE(Snapshots::save("VERSE 1", version("third"), dir.path()));
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"verse-1.json"});
  f = Snapshots::load("verse 1", dir.path());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "Verse 1");
  EXPECT_EQ(sessions(*f), (std::vector<std::string>{"first", "second", "third"}));
}

// If only Latin letters were kept, these names would shrink to dashes, and two names of equal
// length would land in one file and mix their versions.
TEST(Snapshots, NonLatinNamesGetTheirOwnFiles) {
  TempFolder dir;
  for (const char* name : {"Mix A/B", "Café", "Припев", "ミックス"})
    ASSERT_TRUE(Snapshots::save(name, version(name), dir.path()));
  auto files = filesIn(dir);
  // Compared as sets because the order in which a folder lists its entries does not matter here.
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            (std::set<std::string>{"café.json", "mix-a-b.json", "припев.json", "ミックス.json"}));
  for (const char* name : {"Mix A/B", "Café", "Припев", "ミックス"}) {
    SCOPED_TRACE(name);
    auto f = Snapshots::load(name, dir.path());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, name);
  }
}

TEST(Snapshots, OnlyNamedStripsAreStored) {
  // The name alone decides what is stored: strips without one are dropped even with the fader at
  // 835 or 1023. The kept items keep their strip numbers 1 and 5 and are not renumbered, since
  // recall uses the number to choose between equal names.
  const std::vector<SnapshotItem> desk = {{0, "", 0, -200},           {1, "Kick", 600, -12.5}, {2, "", 835, 0},
                                          {5, "Lead Vox", 835, 0}, {6, "", 1023, 12}};
  TempFolder dir;
  ASSERT_TRUE(Snapshots::save("Two", Snapshots::versionOf(desk, "Song", at(1)), dir.path()));
  auto two = Snapshots::load("Two", dir.path());
  ASSERT_TRUE(two);
  EXPECT_EQ(two->versions.at(0), (SnapshotVersion{at(1), "Song", {{1, "Kick", 600, -12.5}, {5, "Lead Vox", 835, 0}}}));

  const std::vector<SnapshotItem> unnamed = {{0, "", 0, -200}, {1, "", 835, 0}};
  ASSERT_TRUE(Snapshots::save("None", Snapshots::versionOf(unnamed, "", at(2)), dir.path()));
  auto none = Snapshots::load("None", dir.path());
  ASSERT_TRUE(none);
  // A desk without a single named strip still gives a version, just one without items.
  ASSERT_EQ(none->versions.size(), 1u);
  EXPECT_TRUE(none->versions[0].items.empty());
}

TEST(Snapshots, AllListsLatestFirstAndFilesWithoutVersionsLast) {
  TempFolder dir;
  const int64_t today = 1738326896, yesterday = today - 86400;
  // The times are chosen so that the order shows which version counts. A's first version is an
  // hour newer than B's first, but B's last is a day newer than A's last, so B leads only when the
  // latest versions are compared.
  ASSERT_TRUE(Snapshots::save("A", version("a1", yesterday - 3600), dir.path()));
  ASSERT_TRUE(Snapshots::save("B", version("b1", yesterday - 7200), dir.path()));
  ASSERT_TRUE(Snapshots::save("A", version("a2", yesterday), dir.path()));
  ASSERT_TRUE(Snapshots::save("B", version("b2", today), dir.path()));
  dir.write("c.json", R"({"name": "C", "versions": []})");
  // Good snapshot content under names that are not snapshot files, and files that do not decode.
  dir.write("notes.txt", R"({"name": "notes", "versions": []})");
  // The extension is matched with its case, so .JSON does not count as a snapshot file.
  dir.write("old.JSON", R"({"name": "old", "versions": []})");
  dir.write("broken.json", R"({"name": "broken")");
  dir.write("fraction.json",
            R"({"name": "fraction", "versions": [{"saved": "2025-01-31T12:34:56.250Z", "session": "", "items": []}]})");
  // A folder can carry a matching name too. It must be passed over without spoiling the rest of
  // the list.
  std::filesystem::create_directory(dir.path() / "folder.json");

  EXPECT_EQ(names(Snapshots::all(dir.path())), (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_FALSE(Snapshots::load("fraction", dir.path()));
  // A missing folder gives an empty list, not an error, which is the normal state before the first
  // save.
  EXPECT_TRUE(Snapshots::all(dir.path() / "missing").empty());
}

TEST(Snapshots, AnUnreadableFileIsKeptAsideAndReplaced) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"not JSON", "{\"name\": \"Verse 1\", \"versions\": ["},
      {"fractional seconds",
       R"({"name": "Verse 1", "versions": [{"saved": "2025-01-31T12:34:56.5Z", "session": "", "items": []}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    dir.write("verse-1.json", c.text);
    // There is no readable first name to keep, so the file starts again with the spelling of this
    // save and one version. The old text is moved to a name beginning with
    // verse-1.json.unreadable- and must match what was there byte for byte.
    ASSERT_TRUE(Snapshots::save("VERSE 1", version("new"), dir.path()));
    auto f = Snapshots::load("Verse 1", dir.path());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, "VERSE 1");
    EXPECT_EQ(sessions(*f), std::vector<std::string>{"new"});
    auto aside = dir.namesStartingWith("verse-1.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(dir.read(aside[0]), c.text);
  }

  TempFolder dir;  // a folder where the file should be
  // A folder in the way is set aside in the same manner, after which the save can create its file.
  std::filesystem::create_directory(dir.path() / "verse-1.json");
  ASSERT_TRUE(Snapshots::save("Verse 1", version("new"), dir.path()));
  EXPECT_TRUE(Snapshots::load("Verse 1", dir.path()));
  EXPECT_EQ(dir.namesStartingWith("verse-1.json.unreadable-").size(), 1u);
}

// Save reads the file, adds a version and writes it back. Without a lock around all three steps,
// two threads could read the same list, and the later write would drop the other's version. Twenty
// distinct session texts at the end prove that none was lost or stored twice; their order is left
// open.
TEST(Snapshots, ConcurrentSavesUnderOneFileEachAddOneVersion) {
  TempFolder dir;
  std::vector<std::thread> savers;
  for (int i = 0; i < 20; ++i)
    savers.emplace_back([&dir, i] {
      // Two spellings of one name: the lock belongs to the file, not to the spelling.
      EXPECT_TRUE(Snapshots::save(i % 2 ? "Verse 1" : "VERSE 1", version(std::to_string(i)), dir.path()));
    });
  for (auto& t : savers) t.join();
  auto f = Snapshots::load("Verse 1", dir.path());
  ASSERT_TRUE(f);
  auto got = sessions(*f);
  EXPECT_EQ(got.size(), 20u);
  std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), 20u);
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"verse-1.json"});  // no temporary file left behind
}

TEST(Snapshots, AFailedSaveSaysWhyAndChangesNothing) {
  TempFolder dir;
  dir.write("plain-file", "not a folder");
  auto blocked = Snapshots::save("Verse 1", version("lost"), dir.path() / "plain-file" / "snapshots");
  ASSERT_FALSE(blocked);
  // The message has to name the file as well as the system's reason, because the tools show it to
  // the user.
  EXPECT_NE(blocked.error().description().find("verse-1.json"), std::string::npos) << blocked.error().description();
  EXPECT_NE(blocked.error().description().find("Not a directory"), std::string::npos) << blocked.error().description();
  EXPECT_EQ(dir.read("plain-file"), "not a folder");

  ASSERT_TRUE(Snapshots::save("Verse 1", version("kept"), dir.path()));
  const std::string before = dir.read("verse-1.json");
  // JSON has no way to write NaN, so this version cannot be encoded. The save must fail before it
  // touches the file, leaving the version already stored as it was.
  auto unwritable = Snapshots::save("Verse 1", {at(1), "", {{0, "Kick", 0, NAN}}}, dir.path());
  ASSERT_FALSE(unwritable);
  EXPECT_FALSE(unwritable.error().description().empty());
  EXPECT_EQ(dir.read("verse-1.json"), before);
}
