// The data folder and what Vantlow creates on the way to it are private to the user, whatever
// the umask; folders that were there keep their mode.

#include "core/paths.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

mode_t modeOf(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 07777;  // no such thing: matches no mode below
  return st.st_mode & 07777;
}

// Sets a umask for the scope of a test.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

struct FolderCase {
  const char* name;
  std::vector<const char*> existing;  // folders made first, mode 0755
  const char* create;
  std::vector<std::pair<const char*, mode_t>> want;  // folder → mode afterwards
};

const FolderCase kFolders[] = {
    {"a folder and its missing parents",
     {},
     "share/Vantlow/logs",
     {{"share", 0700}, {"share/Vantlow", 0700}, {"share/Vantlow/logs", 0700}}},
    {"folders that were there keep their mode", {"share"}, "share/Vantlow", {{"share", 0755}, {"share/Vantlow", 0700}}},
    {"a folder that is there is left alone", {"share", "share/Vantlow"}, "share/Vantlow", {{"share/Vantlow", 0755}}},
};

}  // namespace

TEST(PathsCreatePrivate, Table) {
  const Umask lax(022);
  for (const auto& c : kFolders) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    for (const char* e : c.existing) {
      ASSERT_EQ(::mkdir((dir.path() / e).c_str(), 0755), 0);
      ASSERT_EQ(::chmod((dir.path() / e).c_str(), 0755), 0);
    }
    auto made = Paths::createPrivate(dir.path() / c.create);
    ASSERT_TRUE(made) << made.error();
    for (const auto& [folder, mode] : c.want) EXPECT_EQ(modeOf(dir.path() / folder), mode) << folder;
  }
}

TEST(PathsCreatePrivate, AFileInTheWayIsNamed) {
  TempFolder dir;
  std::ofstream(dir.path() / "share") << "not a folder";
  auto made = Paths::createPrivate(dir.path() / "share" / "Vantlow");
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find((dir.path() / "share").string()), std::string::npos) << made.error();
}

// The real data folder, in a process of its own: Paths::support() is worked out once per
// process, and this one's may have been already. The child makes, checks and removes its own
// temporary folder (a "threadsafe" death test runs the test body afresh in a new process).
TEST(PathsSupport, DataFolderAndLogsArePrivateUnderAnOpenUmask) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::umask(022);
        bool ok = false;
        {
          TempFolder dir;
          const fs::path base = dir.path() / "fresh" / "share";
          ::setenv("XDG_DATA_HOME", base.c_str(), 1);
          ok = Paths::support() == base / "Vantlow" && modeOf(dir.path() / "fresh") == 0700 && modeOf(base) == 0700 &&
               modeOf(base / "Vantlow") == 0700 && modeOf(Paths::logs()) == 0700 && modeOf(Paths::snapshots()) == 0700;
        }
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
