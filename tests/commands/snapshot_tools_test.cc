// Fader snapshots from the live desk: saving, recalling, listing and comparing, against the
// real desk, HUI ports and bridge with the pretend Pro Tools on both sides, in a snapshots
// folder of the test's own.

#include "bridge/taper.h"
#include "commands/snapshots.h"
#include "commands/tool_results.h"
#include "core/files.h"
#include "core/log.h"
#include "tests/support/commands_rig.h"
#include "tests/support/environment_setting.h"
#include "tests/support/eventually.h"

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <random>

namespace cmdtest {
namespace {

using ToolResults::tenth;
namespace fs = std::filesystem;

// Each instance owns a fresh directory under the system's temporary folder and deletes it with
// everything inside when it goes out of scope. The tests declare it before the rig, so C++
// destroys it after the rig, and the folder still exists while the rig shuts down. Two random
// numbers go into the name so that test processes running side by side do not share snapshots.
class Folder {
 public:
  Folder() {
    std::random_device r;
    path_ = fs::temp_directory_path() / ("vantlow-snapshot-tools-" + std::to_string(r()) + std::to_string(r()));
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ec;
    // The overload taking an error code does not throw for a file system error. A destructor must
    // not let an exception escape, because that would end the whole test program.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

RigOptions in(const fs::path& folder, double timeScale = kTimeScale) {
  RigOptions o;
  o.snapshots = folder;
  o.timeScale = timeScale;
  return o;
}

// Sets Pro Tools' faders for the named tracks and waits until the desk shows them.
void levels(CommandsRig& rig, const std::vector<std::pair<std::string, int>>& to) {
  // All levels are set before the single paint, and settle comes last. A test that read the desk
  // before settle could still see the old positions.
  for (const auto& [track, position] : to) rig.peer.setLevel(track, position);
  rig.peer.paint();
  rig.settle();
}

// value() throws when the text does not parse, so a mistyped time stops the test at once instead
// of storing a wrong one.
std::chrono::sys_seconds at(const char* iso) { return Snapshots::parseTime(iso).value(); }

// Writes a version straight to disk, past the tools, so a test can choose its time and its decibel
// values. A second call with the same name adds a version to the same file. A failed ASSERT here
// leaves only this helper: the test is marked as failed but carries on.
void store(const fs::path& folder, const std::string& name, std::chrono::sys_seconds saved,
           std::vector<SnapshotItem> items = {}) {
  ASSERT_TRUE(Snapshots::save(name, SnapshotVersion{saved, "Demo", std::move(items)}, folder));
}

// The lines of today's log that contain `text`, once everything logged so far is written.
std::vector<std::string> logLines(const std::string& text) {
  Log::flush();
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char name[40];
  // The day is taken in local time and the name must match the log's own file name exactly. For 31
  // January 2025 it is vantlow-2025-01-31.log, 22 characters, so the buffer of 40 has room for the
  // closing zero.
  std::strftime(name, sizeof name, "vantlow-%Y-%m-%d.log", &tm);
  // If there is no log for today, the stream fails to open, the loop body never runs and the
  // result is empty, which callers count as zero lines.
  std::ifstream in(Paths::logs() / name);
  std::vector<std::string> found;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) found.push_back(line);
  return found;
}

// Pro Tools shows four characters per strip, so these appear on the desk as Lead, Kick, Snar, Bass
// and OH L. Calls to the pretend Pro Tools use the full names, while snapshot items and recall
// answers use the short ones.
const std::vector<std::string> kStudio = {"Lead Vox", "Kick In", "Snare Top", "Bass DI", "OH L"};

// Follows one save from the desk through the tool's answer, the file and the log line, then saves
// again under another spelling.
TEST(SnapshotSave, NamedStripsInSlotOrderWithTheSessionName) {
  Folder folder;
  Log::echo = false;
  json session = tracksNamed({"Kick In", "Bass DI"});
  session["session_name"] = "Demo Song";
  CommandsRig rig(session, in(folder.path()));
  levels(rig, {{"Kick In", 600}, {"Bass DI", 400}});
  // Saved times are whole seconds. A start of 12:00:00.7 has to be cut to 12:00:00, or a save made
  // at 12:00:00.9 and stored as 12:00:00 would seem to come before the test began.
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const std::string line = "    Snapshot saved: Verse 1 tools (2 faders)";
  const size_t logged = logLines(line).size();  // the day's log may hold earlier runs

  EXPECT_EQ(rig.call("snapshot_save", {{"name", "Verse 1 tools"}}),
            json({{"ok", true}, {"snapshot", "Verse 1 tools"}, {"faders", 2}}));

  auto file = Snapshots::load("Verse 1 tools", folder.path());
  ASSERT_TRUE(file);
  ASSERT_EQ(file->versions.size(), 1u);
  const SnapshotVersion& v = file->versions[0];
  const Taper& t = Taper::standard();
  // Items carry the strip index from zero, the short name, the fader position and the decibels for
  // that position. The comparison is exact, so the decibel value has to survive being written to
  // JSON and read back without losing a digit.
  EXPECT_EQ(v.items, (std::vector<SnapshotItem>{{0, "Kick", 600, t.db(600)}, {1, "Bass", 400, t.db(400)}}));
  EXPECT_EQ(v.session, "Demo Song");
  EXPECT_GE(v.saved, before);
  EXPECT_LE(v.saved, std::chrono::system_clock::now());
  EXPECT_EQ(logLines(line).size(), logged + 1);

  // A second save under a name that shares the file adds a version; the first name stays.
  EXPECT_EQ(rig.call("snapshot_save", {{"name", "VERSE 1 TOOLS"}}),
            json({{"ok", true}, {"snapshot", "VERSE 1 TOOLS"}, {"faders", 2}}));
  file = Snapshots::load("Verse 1 tools", folder.path());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "Verse 1 tools");
  EXPECT_EQ(file->versions.size(), 2u);
}

// A name is the caller's text: one that holds a line feed and what follows looks like a line
// of the log's own is logged as one line, the line feed written out.
TEST(SnapshotSave, ANameWithALineFeedIsOneLogLine) {
  Folder folder;
  Log::echo = false;
  CommandsRig rig(tracksNamed({"Kick In"}), in(folder.path()));
  const std::string tag = "Chorus " + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr));
  const std::string forged = "12:00:00.000 !! Desk lost";
  EXPECT_EQ(rig.call("snapshot_save", {{"name", tag + "\n" + forged}})["ok"], true);
  const auto lines = logLines(tag);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("    Snapshot saved: " + tag + "\\n" + forged + " (1 faders)")) << lines[0];
}

TEST(SnapshotSave, NoNamedStripAndNoSessionName) {
  Folder folder;
  json session = tracksNamed({});
  // Makes the pretend Pro Tools answer the session name request with an error. The save must still
  // succeed, with an empty session text, because the name is only extra information. Having no
  // named strip is no error either: a version with zero items is stored.
  session["refuse"] = {{"GetSessionName", {{"message", "No session"}}}};
  CommandsRig rig(session, in(folder.path()));
  EXPECT_EQ(rig.call("snapshot_save", {{"name", "Empty desk"}}),
            json({{"ok", true}, {"snapshot", "Empty desk"}, {"faders", 0}}));
  auto file = Snapshots::load("Empty desk", folder.path());
  ASSERT_TRUE(file);
  ASSERT_EQ(file->versions.size(), 1u);
  EXPECT_EQ(file->versions[0].items, std::vector<SnapshotItem>{});
  EXPECT_EQ(file->versions[0].session, "");
}

// "2027-01-04T16:58:57Z" as a reader in the classic locale in UTC sees it: "01/04/27 16:58:57".
std::string classicForms(const std::string& iso) {
  return iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(2, 2) + " " + iso.substr(11, 8);
}

// Saved with no name (none given, or an empty one), a snapshot is named after the moment it was
// saved, the moment the listing shows; that name lists and recalls it, and a save in a later
// second is another snapshot. (How the user's locale writes the moment: core's LocalDateTime.)
TEST(SnapshotSave, WithNoNameIsNamedAfterItsMomentAndRecalledByThatName) {
  const EnvironmentSetting zone("TZ", "UTC0");
  const EnvironmentSetting locale("LC_ALL", "C");
  Folder folder;
  CommandsRig rig(tracksNamed({"Kick In"}), in(folder.path()));
  levels(rig, {{"Kick In", 600}});

  const json first = rig.call("snapshot_save", json::object());
  ASSERT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["faders"], 1);
  const std::string name = first["snapshot"];
  json list = rig.call("snapshot_list");
  ASSERT_EQ(list["snapshots"].size(), 1u) << list;
  EXPECT_EQ(list["snapshots"][0]["name"], name);
  const std::string savedAt = list["snapshots"][0]["last_saved"];
  EXPECT_EQ(name, "Snapshot " + classicForms(savedAt)) << "listed as saved at " << savedAt;

  levels(rig, {{"Kick In", 300}});
  const json recalled = rig.call("snapshot_recall", {{"name", name}});
  EXPECT_EQ(recalled["ok"], true) << recalled;
  EXPECT_EQ(recalled["moved"], json({"Kick"})) << recalled;
  EXPECT_TRUE(rig.waitUntil([&] { return rig.bridge->strip(0).hostFader == 600; }));
  EXPECT_EQ(rig.peer.level("Kick In"), 600);

  // The wall clock's next second, then a second save with an empty name.
  const auto firstSecond = at(savedAt.c_str());
  ASSERT_TRUE(eventually(
      [&] { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) > firstSecond; }, 5s,
      "the next second"));
  const json second = rig.call("snapshot_save", {{"name", ""}});
  ASSERT_EQ(second["ok"], true) << second;
  EXPECT_NE(second["snapshot"], name);
  list = rig.call("snapshot_list");
  ASSERT_EQ(list["snapshots"].size(), 2u) << list;
  for (const auto& entry : list["snapshots"]) {
    EXPECT_EQ(entry["versions"], 1) << entry;
    EXPECT_EQ(entry["name"], "Snapshot " + classicForms(entry["last_saved"])) << entry;
  }
}

TEST(SnapshotSave, AWriteFailureIsReportedAndNothingElseIsLost) {
  Log::echo = false;
  Folder folder;
  // Root writes anywhere, but not below a regular file.
  const fs::path blocker = folder.path() / "blocker";
  // Makes a regular file where a parent folder would have to be. Creating anything below it fails
  // with "Not a directory" for every user, whereas a read-only folder would not stop root.
  ASSERT_TRUE(writeFileAtomic(blocker, "not a folder", 0644));
  {
    CommandsRig rig(tracksNamed({"Kick In"}), in(blocker / "snapshots"));
    json r = rig.call("snapshot_save", {{"name", "Blocked take"}});
    EXPECT_EQ(r["ok"], false) << r;
    const std::string error = r.value("error", "");
    EXPECT_TRUE(error.starts_with("Could not save the snapshot Blocked take: Could not write ")) << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    // Two keys means just ok and error: a failed save must not also name a snapshot or a fader
    // count.
    EXPECT_EQ(r.size(), 2u) << r;
    // This count is absolute, unlike the before and after count in the first save test. The error
    // text therefore has to differ from run to run, and no other test writing to this log may save
    // a snapshot called Blocked take.
    EXPECT_EQ(logLines("!! " + error).size(), 1u);
    EXPECT_EQ(logLines("Snapshot saved: Blocked take").size(), 0u);
    EXPECT_EQ(readFile(blocker).value_or(""), "not a folder");
    // A folder that cannot exist reads as having no snapshots, so listing succeeds with an empty
    // array after the failed save.
    EXPECT_EQ(rig.call("snapshot_list"), json({{"ok", true}, {"snapshots", json::array()}}));
  }

  // A name whose file name the system refuses (too long): the other snapshots stay as they were.
  const fs::path good = folder.path() / "good";
  fs::create_directories(good);
  store(good, "Chorus", at("2025-01-31T12:34:56Z"), {{0, "Kick", 700, 2.5}});
  const auto kept = readFile(Snapshots::file("Chorus", good));
  CommandsRig rig(tracksNamed({"Kick In"}), in(good));
  // With .json added the file name is 305 bytes long, above the 255 that common file systems allow
  // for one name.
  const std::string longName(300, 'x');
  json r = rig.call("snapshot_save", {{"name", longName}});
  EXPECT_EQ(r["ok"], false) << r;
  EXPECT_TRUE(r.value("error", "").starts_with("Could not save the snapshot " + longName + ": ")) << r;
  EXPECT_EQ(readFile(Snapshots::file("Chorus", good)), kept);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(good)) files.push_back(e.path().filename());
  // Finding exactly one file shows two things: the existing snapshot is still there, and the
  // failed save left no partial or temporary file beside it.
  EXPECT_EQ(files, std::vector<fs::path>{"chorus.json"});
}

// Recall looks for each stored item on the desk by its short name, moves the faders that are
// clearly off and reports stored names it cannot find. Tracks that are close enough appear in
// neither list.
TEST(SnapshotRecall, MovedElsewhereGoneAndCloseEnough) {
  Folder folder;
  CommandsRig rig(tracksNamed(kStudio), in(folder.path()));
  levels(rig, {{"Lead Vox", 300}, {"Kick In", 600}, {"Snare Top", 500}, {"Bass DI", 400}, {"OH L", 700}});
  ASSERT_EQ(rig.call("snapshot_save", {{"name", "Mix"}})["faders"], 5);
  // The answer repeats the time of the version it recalled, so the expected text is read from the
  // file.
  const std::string saved = Snapshots::formatTime(Snapshots::load("Mix", folder.path())->versions.back().saved);

  // Lead Vox moved on its own fader; Kick In no longer on the desk, so Snare Top now sits on
  // the second fader, and moved; Bass DI two units off; OH L untouched.
  rig.peer.hide("Kick In");
  levels(rig, {{"Lead Vox", 100}, {"Snare Top", 800}, {"Bass DI", 402}});
  // Later checks use strip indexes, so the test stops here unless Snare Top has really taken over
  // the second fader. It was saved on the third, which means recall has to find it by name.
  ASSERT_EQ(rig.strip(1).name, "Snar");

  // The request says "mix" and the answer says "Mix": both spellings lead to the same file, and
  // the answer gives the name stored in it. Bass DI was saved at 400 and stands at 402, which is
  // too small a difference to move.
  EXPECT_EQ(rig.call("snapshot_recall", {{"name", "mix"}}),
            json({{"ok", true}, {"snapshot", "Mix"}, {"moved", {"Lead", "Snar"}}, {"not_on_desk", {"Kick"}}, {"saved", saved}}));
  EXPECT_TRUE(
      rig.waitUntil([&] { return rig.bridge->strip(0).hostFader == 300 && rig.bridge->strip(1).hostFader == 500; }));
  EXPECT_EQ(rig.peer.level("Lead Vox"), 300);
  EXPECT_EQ(rig.peer.level("Snare Top"), 500);
  EXPECT_EQ(rig.peer.level("Bass DI"), 402);
  EXPECT_EQ(rig.peer.level("OH L"), 700);
  // With Kick In hidden, Bass DI is on strip 2, and the desk too must still show 402.
  EXPECT_EQ(rig.strip(2).hostFader, 402);
}

// Both tracks appear as Lead, so the short name cannot tell them apart and the stored strip index
// has to decide. Matching by name alone could send 300 to Lead Gtr and 700 to Lead Vox. Both stand
// at 500 before the recall, so each has to move.
TEST(SnapshotRecall, TheSavedFaderWinsAmongStripsOfOneName) {
  Folder folder;
  CommandsRig rig(tracksNamed({"Lead Vox", "Lead Gtr"}), in(folder.path()));
  levels(rig, {{"Lead Vox", 300}, {"Lead Gtr", 700}});
  ASSERT_EQ(rig.call("snapshot_save", {{"name", "Leads"}})["faders"], 2);
  levels(rig, {{"Lead Vox", 500}, {"Lead Gtr", 500}});
  json r = rig.call("snapshot_recall", {{"name", "Leads"}});
  EXPECT_EQ(r["moved"], json({"Lead", "Lead"})) << r;
  EXPECT_TRUE(
      rig.waitUntil([&] { return rig.bridge->strip(0).hostFader == 300 && rig.bridge->strip(1).hostFader == 700; }));
  EXPECT_EQ(rig.peer.level("Lead Vox"), 300);
  EXPECT_EQ(rig.peer.level("Lead Gtr"), 700);
}

TEST(SnapshotRecall, TakesATenthOfASecondPerMovedFader) {
  Folder folder;
  CommandsRig rig(tracksNamed(kStudio), in(folder.path(), 1.0));
  // Bass is stored at 835, where an untouched track already stands, so only three faders move.
  // Three times a tenth of a second gives the 300 ms checked below. It is a lower bound only,
  // since a busy machine may take longer.
  store(folder.path(), "Slow", at("2025-01-31T12:34:56Z"),
        {{0, "Lead", 100, 0}, {1, "Kick", 200, 0}, {2, "Snar", 300, 0}, {3, "Bass", 835, 0}});
  const auto start = std::chrono::steady_clock::now();
  json r = rig.call("snapshot_recall", {{"name", "Slow"}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r["moved"], json({"Lead", "Kick", "Snar"})) << r;
  EXPECT_GE(took, 300ms);
}

TEST(SnapshotRecall, NoSuchSnapshotListsTheStoredOnesNewestFirst) {
  Folder folder;
  CommandsRig rig(tracksNamed(kStudio), in(folder.path()));
  EXPECT_EQ(rig.call("snapshot_recall", {{"name", "Mix"}}),
            json({{"ok", false}, {"error", "No snapshot called Mix"}, {"snapshots", json::array()}}));
  store(folder.path(), "Older", at("2025-01-01T00:00:00Z"));
  store(folder.path(), "Newer", at("2025-06-01T00:00:00Z"));
  // Written by hand because save always adds a version, so it cannot produce a file with none.
  // Such a file is listed last, after the dated ones.
  ASSERT_TRUE(writeFileAtomic(folder.path() / "empty.json", R"({"name": "Empty", "versions": []})", 0644));
  EXPECT_EQ(rig.call("snapshot_recall", {{"name", "Mix"}}),
            json({{"ok", false}, {"error", "No snapshot called Mix"}, {"snapshots", {"Newer", "Older", "Empty"}}}));
  // A file without versions is no snapshot to recall.
  EXPECT_EQ(rig.call("snapshot_recall", {{"name", "Empty"}}),
            json({{"ok", false}, {"error", "No snapshot called Empty"}, {"snapshots", {"Newer", "Older", "Empty"}}}));
}

TEST(SnapshotList, EmptyAndSeveral) {
  Folder folder;
  CommandsRig rig(tracksNamed(kStudio), in(folder.path()));
  EXPECT_EQ(rig.call("snapshot_list"), json({{"ok", true}, {"snapshots", json::array()}}));

  store(folder.path(), "Older", at("2025-01-01T00:00:00Z"));
  store(folder.path(), "Newer", at("2025-03-01T00:00:00Z"));
  // The faders counted are the latest version's.
  store(folder.path(), "Newer", at("2025-06-01T08:09:10Z"), {{0, "Kick", 700, 2.5}, {1, "Snare", 650, 0.0}});
  ASSERT_TRUE(writeFileAtomic(folder.path() / "empty.json", R"({"name": "Empty", "versions": []})", 0644));
  const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  json r = rig.call("snapshot_list");
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(r["snapshots"].size(), 3u) << r;
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["snapshots"][0],
            json({{"name", "Newer"}, {"versions", 2}, {"faders", 2}, {"last_saved", "2025-06-01T08:09:10Z"}}));
  EXPECT_EQ(r["snapshots"][1],
            json({{"name", "Older"}, {"versions", 1}, {"faders", 0}, {"last_saved", "2025-01-01T00:00:00Z"}}));
  EXPECT_EQ(r["snapshots"][2]["name"], "Empty");
  EXPECT_EQ(r["snapshots"][2]["versions"], 0);
  EXPECT_EQ(r["snapshots"][2]["faders"], 0);
  // A file without versions was last saved "now".
  auto last = Snapshots::parseTime(r["snapshots"][2]["last_saved"].get<std::string>());
  ASSERT_TRUE(last);
  EXPECT_GE(*last, before);
  EXPECT_LE(*last, after);
}

TEST(SnapshotCompare, HalfADecibelOrMoreOnTracksOnTheDesk) {
  Folder folder;
  CommandsRig rig(tracksNamed({"Kick In", "Bass DI", "Lead Vox"}), in(folder.path()));
  levels(rig, {{"Kick In", 600}, {"Bass DI", 700}, {"Lead Vox", 835}});
  const Taper& t = Taper::standard();
  ASSERT_EQ(t.db(835), 0.0);  // so that Lead's difference is exactly half a decibel
  // Kick 0.4 dB off, Bass 0.6 dB off, Lead exactly 0.5 dB off, Tuba off the desk.
  store(folder.path(), "Mix", at("2025-01-31T12:34:56Z"),
        {{0, "Kick", 600, t.db(600) + 0.4}, {1, "Bass", 700, t.db(700) - 0.6}, {2, "Lead", 835, t.db(835) + 0.5},
         {3, "Tuba", 835, 6}});
  EXPECT_EQ(rig.call("snapshot_compare", {{"name", "Mix"}}),
            json({{"ok", true},
                  {"snapshot", "Mix"},
                  {"changed",
                   {{{"track", "Bass"}, {"was_db", tenth(t.db(700) - 0.6)}, {"now_db", tenth(t.db(700))}},
                    {{"track", "Lead"}, {"was_db", tenth(t.db(835) + 0.5)}, {"now_db", tenth(t.db(835))}}}}}));
  // Unlike recall, compare does not add the list of stored snapshots when the name is unknown.
  EXPECT_EQ(rig.call("snapshot_compare", {{"name", "Other"}}), json({{"ok", false}, {"error", "No snapshot called Other"}}));
}

}  // namespace
}  // namespace cmdtest
