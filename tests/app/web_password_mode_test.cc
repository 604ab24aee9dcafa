// `vantlow --set-web-password` from a script (one line on standard input): the hash it leaves,
// and the clear refusals.
#include "app/web_password_mode.h"
#include "tests/support/temp_folder.h"
#include "web/web_password.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(SetWebPassword, OneLineFromAScriptBecomesTheHashAndTheSetupCodeIsGone) {
  TempFolder folder;
  std::istringstream in("correct horse battery\n");
  std::ostringstream out, err;
  ASSERT_EQ(setWebPassword(folder.path(), in, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("is set"), std::string::npos);
  const std::string stored = folder.read("web-password");
  EXPECT_TRUE(stored.starts_with("$argon2id$")) << stored;
  EXPECT_EQ(stored.find("correct horse"), std::string::npos);
  // A new object on the same folder has only the stored file to go by, so this proves that the
  // hash on disk accepts the password.
  WebPassword password(folder.path());
  EXPECT_TRUE(password.verify("correct horse battery"));
  EXPECT_FALSE(password.setupCode());
}

TEST(SetWebPassword, ATooShortOneIsRefusedAndNothingIsWritten) {
  TempFolder folder;
  // Three ways to give too little: a short line, an empty line, and input that ends before any
  // line.
  for (const char* line : {"short\n", "\n", ""}) {
    std::istringstream in(line);
    std::ostringstream out, err;
    EXPECT_EQ(setWebPassword(folder.path(), in, out, err), 1) << line;
    EXPECT_TRUE(err.str().starts_with("vantlow: ")) << err.str();
    // A refusal must come before any write, since a file left behind would look like a password
    // already set.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "web-password"));
  }
}

}  // namespace
