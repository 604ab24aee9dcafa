/*
 * Exercises a password kept as a hash in one file of a folder, and the setup code that authorises
 * the first password. The code lives in the WebPassword object while the password lives in the
 * file, so a second object on the same folder plays the part of a restarted program. Changes need
 * a proof, either the code or the current password, whereas set() takes none. The tests follow
 * both routes and check after each refusal that the earlier state still holds.
 */
#include "web/web_password.h"

#include "core/config.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <string>

namespace {

const char* kPassword = "correct horse";

// Imitates a person copying the code by hand: "ABCD-EFGH" becomes "abcd efgh". The cast to
// unsigned char is needed because tolower is undefined for negative values.
std::string lowerWithBlanks(const std::string& code) {
  std::string typed;
  for (char c : code) typed += c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return typed;
}

TEST(WebPassword, SetupCodeSetsThePasswordOnce) {
  TempFolder folder;
  WebPassword password(folder.path());
  EXPECT_FALSE(password.isSet());
  EXPECT_FALSE(password.verify(""));
  const auto code = password.setupCode();
  ASSERT_TRUE(code);
  // Four groups of four characters and three hyphens make 19. The hyphens sit at indexes 4, 9 and
  // 14, where the remainder by 5 is 4.
  EXPECT_EQ(code->size(), 19U);
  for (size_t i = 0; i < code->size(); ++i) {
    if (i % 5 == 4)
      EXPECT_EQ((*code)[i], '-') << *code;
    else
      EXPECT_NE(std::string_view(kKeyAlphabet).find((*code)[i]), std::string_view::npos) << *code;
  }
  EXPECT_TRUE(folder.namesStartingWith("").empty()) << "the code stays in memory";
  EXPECT_NE(WebPassword(folder.path()).setupCode(), code) << "each start makes its own code";

  std::string wrong = *code;
  // Choosing by the present letter guarantees a code that really differs.
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(password.change(wrong, kPassword));
  // The first 14 characters are three full groups with the hyphens between them, so a well-formed
  // but incomplete code is refused.
  EXPECT_FALSE(password.change(code->substr(0, 14), kPassword));
  EXPECT_FALSE(password.change(*code + "A", kPassword));
  EXPECT_FALSE(password.isSet());

  // Letter case and the kind of separator must not matter when the code is typed.
  ASSERT_TRUE(password.change(lowerWithBlanks(*code), kPassword));
  EXPECT_TRUE(password.isSet());
  EXPECT_FALSE(password.setupCode());
  EXPECT_TRUE(password.verify(kPassword));
  EXPECT_FALSE(password.verify("correct hors"));
  EXPECT_FALSE(password.change(*code, "another password")) << "the code is spent";
  EXPECT_TRUE(password.verify(kPassword));
}

TEST(WebPassword, StoredOnlyAsArgon2idHashPrivateToTheUser) {
  TempFolder folder;
  {
    // The object ends with this block, so the checks below rest on the file alone.
    WebPassword password(folder.path());
    ASSERT_TRUE(password.set(kPassword));
  }
  const std::string stored = folder.read(WebPassword::kFileName);
  EXPECT_TRUE(stored.starts_with("$argon2id$")) << stored;
  EXPECT_EQ(stored.find(kPassword), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat((folder.path() / WebPassword::kFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);

  WebPassword reloaded(folder.path());
  EXPECT_TRUE(reloaded.isSet());
  EXPECT_FALSE(reloaded.setupCode());
  EXPECT_TRUE(reloaded.verify(kPassword));
  EXPECT_FALSE(reloaded.verify("Correct horse"));
}

// `errorSays` is a fragment expected in the error message; null means the change must succeed.
struct ChangeCase {
  const char* name;
  std::string proof;
  std::string newPassword;
  const char* errorSays;  // nothing: accepted
};
// Length counts characters, not bytes: seven two-byte characters fill 14 bytes and are still too
// short, while eight pass. The accepted range runs from 8 to 256 inclusive.
const ChangeCase kChanges[] = {
    {"current password as proof", kPassword, "battery staple", nullptr},
    {"wrong proof", "correct horsE", "battery staple", "wrong"},
    {"empty proof", "", "battery staple", "wrong"},
    {"seven characters", kPassword, "1234567", "too short"},
    {"seven two-byte characters (14 bytes)", kPassword, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "too short"},
    {"eight two-byte characters", kPassword, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", nullptr},
    {"256 characters", kPassword, std::string(256, 'x'), nullptr},
    {"257 characters", kPassword, std::string(257, 'x'), "too long"},
};

TEST(WebPassword, ChangeNeedsTheCurrentPasswordAndALengthInBounds) {
  // Hashing is slow on purpose: one hash serves every row.
  TempFolder original;
  ASSERT_TRUE(WebPassword(original.path()).set(kPassword));
  const std::string stored = original.read(WebPassword::kFileName);
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    // Every row starts from the same stored hash in its own folder, so an accepted change cannot
    // spoil the proof of a later row.
    folder.write(WebPassword::kFileName, stored);
    WebPassword password(folder.path());
    const auto changed = password.change(c.proof, c.newPassword);
    if (c.errorSays) {
      ASSERT_FALSE(changed);
      EXPECT_NE(changed.error().find(c.errorSays), std::string::npos) << changed.error();
      EXPECT_EQ(folder.read(WebPassword::kFileName), stored);
    } else {
      ASSERT_TRUE(changed) << changed.error();
      // A new object has to read the file, which proves the new password was stored and not merely
      // held in memory.
      EXPECT_TRUE(WebPassword(folder.path()).verify(c.newPassword));
    }
  }
}

TEST(WebPassword, UnwritableFileIsNamedAndNothingChanges) {
  TempFolder folder;
  // The folder does not exist, so the object starts without a password and the later write must
  // fail.
  WebPassword password(folder.path() / "missing");
  const auto code = password.setupCode();
  ASSERT_TRUE(code);
  const auto changed = password.change(*code, kPassword);
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().find((folder.path() / "missing" / WebPassword::kFileName).string()), std::string::npos)
      << changed.error();
  EXPECT_FALSE(password.isSet());
  // A failed write must not use up the code, or the user could not try again with it.
  EXPECT_EQ(password.setupCode(), code);
}

TEST(WebPassword, FileWithoutAHashKeepsThePageClosed) {
  TempFolder folder;
  // The file holds plain text, not a hash. Its presence counts as a password being set, so no
  // setup code is offered, and no proof can match it. Only set(), which asks for no proof, gets
  // out of this state.
  folder.write(WebPassword::kFileName, kPassword);
  WebPassword password(folder.path());
  EXPECT_TRUE(password.isSet());
  EXPECT_FALSE(password.setupCode());
  EXPECT_FALSE(password.verify(kPassword));
  EXPECT_FALSE(password.change(kPassword, "battery staple"));
  ASSERT_TRUE(password.set("battery staple"));
  EXPECT_TRUE(WebPassword(folder.path()).verify("battery staple"));
}

TEST(WebPassword, NoRandomSourceNoSetupCode) {
  TempFolder folder;
  SecureRandom none;
  // Fails as a kernel without the call would. The fallback path does not exist either, so neither
  // source can deliver random bytes.
  none.getrandom = [](void*, size_t) -> ssize_t {
    errno = ENOSYS;
    return -1;
  };
  none.fallback = folder.path() / "no-urandom";
  WebPassword password(folder.path(), none);
  EXPECT_FALSE(password.isSet());
  EXPECT_FALSE(password.setupCode());
  // With no code made, an empty proof must not pass as equal to the absent one.
  EXPECT_FALSE(password.change("", kPassword));
  EXPECT_TRUE(password.set(kPassword));
}

}  // namespace
