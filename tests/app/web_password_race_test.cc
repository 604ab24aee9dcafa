// `vantlow --set-web-password` run by root into the service's folder, raced by that folder's
// owner (needs root; skipped otherwise).
#include "app/web_password_mode.h"
#include "tests/support/temp_folder.h"
#include "web/web_password.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <thread>

namespace {

// Root sets the password in a folder the service's user owns, while that user swaps the file
// for a link to a file of root's, again and again: the link is replaced, never followed.
TEST(SetWebPassword, AsRootGivesAwayNoFileALinkInTheFolderPointsAt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kServiceUser = 65534;
  constexpr gid_t kServiceGroup = 65534;
  TempFolder top;
  const auto folder = top.path() / "data";
  const auto outside = top.path() / "root-only";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), kServiceUser, kServiceGroup), 0);
  top.write("root-only", "root's\n");
  ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);

  std::atomic<bool> done{false};
  std::thread swapper([&] {
    const auto link = folder / "link";
    const auto file = folder / WebPassword::kFileName;
    while (!done) {
      ::unlink(link.c_str());
      if (::symlink(outside.c_str(), link.c_str()) == 0) ::rename(link.c_str(), file.c_str());
    }
  });
  int failed = 0;
  for (int run = 0; run < 200; ++run) {
    std::istringstream in("correct horse battery\n");
    std::ostringstream out, err;
    if (setWebPassword(folder, in, out, err) != 0) ++failed;
  }
  done = true;
  swapper.join();
  EXPECT_EQ(failed, 0);
  struct stat info{};
  ASSERT_EQ(::lstat(outside.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0U);
  EXPECT_EQ(info.st_gid, 0U);
  EXPECT_EQ(info.st_mode & 07777, 0644U) << "nor its mode";
  EXPECT_EQ(top.read("root-only"), "root's\n");
  // With the swapper gone, the command leaves the service's user its file.
  std::istringstream in("correct horse battery\n");
  std::ostringstream out, err;
  ASSERT_EQ(setWebPassword(folder, in, out, err), 0) << err.str();
  ASSERT_EQ(::lstat((folder / WebPassword::kFileName).c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_uid, kServiceUser);
  EXPECT_EQ(info.st_gid, kServiceGroup);
}

}  // namespace
