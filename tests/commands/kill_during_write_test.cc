// The program's data files under kill -9: a writer process (file_writer) rewrites a settings
// file, the button map or a snapshot file through the program's own code and is killed at a
// random moment, again and again. What is left must always be a whole file, old or new: it
// decodes, nothing is moved aside as unreadable, and the settings stay private (0600).

#include "bridge/button_map.h"
#include "commands/snapshots.h"
#include "core/config.h"
#include "core/files.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

namespace {

constexpr int kRounds = 25;

// Starts the writer, lets it run for a random 2-40 ms, then kills it with SIGKILL. The pause
// is the test's input: the moment of the kill.
void runAndKill(const std::string& kind, const std::filesystem::path& folder, std::mt19937& random) {
  auto writer = ChildProcess::start(FILE_WRITER, {kind, folder.string()}, ChildProcess::Options());
  ASSERT_TRUE(writer) << FILE_WRITER;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(2, 40)(random)));
  const int status = writer->signal(SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status)) << kind << " writer ended by itself, status " << status;
}

// Starts the writer and kills it once `done` holds (checked every few milliseconds, for up to
// 30 s): a round that is sure to leave finished work behind, however slow a loaded machine
// makes the writer's start.
void runUntil(const std::string& kind, const std::filesystem::path& folder, const std::function<bool()>& done) {
  auto writer = ChildProcess::start(FILE_WRITER, {kind, folder.string()}, ChildProcess::Options());
  ASSERT_TRUE(writer) << FILE_WRITER;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !done() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  const int status = writer->signal(SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status)) << kind << " writer ended by itself, status " << status;
}

bool anythingAside(const std::filesystem::path& folder) {
  for (auto& f : std::filesystem::directory_iterator(folder))
    if (f.path().filename().string().find(".unreadable-") != std::string::npos) return true;
  return false;
}

TEST(KillDuringWrite, SettingsAreOldOrNewAndPrivate) {
  TempFolder folder;
  std::mt19937 random(1);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    runAndKill("config", folder.path(), random);
    auto path = folder.path() / "config.json";
    auto text = readFile(path);
    if (!text) continue;  // killed before the first write finished
    auto config = Config::decode(*text);
    ASSERT_TRUE(config) << "torn settings file";
    EXPECT_TRUE(config->deviceKey == std::string(64, 'a') || config->deviceKey == std::string(64, 'b'));
    EXPECT_EQ(config->unitOrder.size(), 2000u);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(anythingAside(folder.path()));
}

TEST(KillDuringWrite, ButtonMapIsAbsentOrWhole) {
  TempFolder folder;
  std::mt19937 random(2);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    runAndKill("map", folder.path(), random);
    auto text = readFile(folder.path() / "button-map.json");
    if (!text) continue;  // killed between the writer's removal and its write
    auto rows = ButtonMap::decode(*text);
    ASSERT_TRUE(rows) << "torn button map";
    EXPECT_EQ(*rows, ButtonMap::defaults());
  }
  EXPECT_FALSE(anythingAside(folder.path()));
}

TEST(KillDuringWrite, SnapshotFileKeepsEveryFinishedVersion) {
  TempFolder folder;
  std::mt19937 random(3);
  size_t versions = 0;
  // The first round runs until a version is finished, so the kills after it always have one
  // to keep.
  runUntil("snapshot", folder.path(), [&] { return bool(Snapshots::load("Soak", folder.path())); });
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    runAndKill("snapshot", folder.path(), random);
    auto file = Snapshots::load("Soak", folder.path());
    if (!file && versions == 0) continue;
    ASSERT_TRUE(file) << "torn snapshot file";
    EXPECT_GE(file->versions.size(), versions) << "a finished version was lost";
    versions = file->versions.size();
  }
  EXPECT_GT(versions, 0u);
  EXPECT_FALSE(anythingAside(folder.path()));
}

}  // namespace
