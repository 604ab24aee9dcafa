// The autostart entry on a real file system, in a temporary XDG_CONFIG_HOME.
#include "app/autostart.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Points XDG_CONFIG_HOME at a fresh folder for one test and puts the old value back.
class ConfigHome : public ::testing::Test {
 protected:
  // The "config" folder is named but not made here, so the tests that switch autostart on also
  // show that missing folders are created.
  void SetUp() override {
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned. A variable that was not set leaves saved_ empty, which is not the same as one set
    // to an empty text.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
  }
  // A variable that was unset before is unset again instead of being left as an empty value, so
  // later tests in this process see the environment as it was.
  void TearDown() override {
    if (saved_)
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
  }
  std::filesystem::path entry() const { return folder.path() / "config" / "autostart" / "vantlow.desktop"; }

  TempFolder folder;

 private:
  std::optional<std::string> saved_;
};

}  // namespace

TEST_F(ConfigHome, SwitchingOnWritesTheEntryAndOffRemovesIt) {
  EXPECT_EQ(Autostart::entryPath(), entry());
  EXPECT_FALSE(Autostart::enabled());

  ASSERT_TRUE(Autostart::enable("/usr/bin/vantlow"));
  EXPECT_TRUE(Autostart::enabled());
  const std::string text = folder.read("config/autostart/vantlow.desktop");
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  // The newlines on both sides make this match a whole line. For Exec below that matters: without
  // the leading newline, "Exec=/usr/bin/vantlow" would also be found inside the TryExec line.
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=/usr/bin/vantlow\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTryExec=/usr/bin/vantlow\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=vantlow\n"), std::string::npos) << text;
  // Only the entry is left in the folder: the temporary file of the atomic write is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry().parent_path()), {}), 1);

  // Switching on again rewrites the entry for the program now given.
  ASSERT_TRUE(Autostart::enable("/usr/local/bin/vantlow"));
  EXPECT_NE(folder.read("config/autostart/vantlow.desktop").find("\nExec=/usr/local/bin/vantlow\n"),
            std::string::npos);

  ASSERT_TRUE(Autostart::disable());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_FALSE(Autostart::enabled());
  // Switching off can be repeated: the entry was removed just above, and a second call still
  // reports success.
  EXPECT_TRUE(Autostart::disable()) << "an entry that is not there is already off";
}

// A file in place is not enough for enabled(): its text is read too. The cases fix that blanks
// around "=" are allowed, that either switch can turn the entry off, and that Hidden counts only
// in the [Desktop Entry] group, so the one under [Desktop Action x] changes nothing.
TEST_F(ConfigHome, AnEntrySwitchedOffInsideReadsAsOff) {
  struct Case {
    const char* name;
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"plain", "[Desktop Entry]\nType=Application\nExec=vantlow\n", true},
      {"hidden", "[Desktop Entry]\nType=Application\nHidden=true\nExec=vantlow\n", false},
      {"hidden with blanks", "[Desktop Entry]\nHidden = true\n", false},
      {"GNOME switch off", "[Desktop Entry]\nExec=vantlow\nX-GNOME-Autostart-enabled=false\n", false},
      {"GNOME switch on", "[Desktop Entry]\nExec=vantlow\nX-GNOME-Autostart-enabled=true\n", true},
      {"hidden in another group", "[Desktop Entry]\nExec=vantlow\n[Desktop Action x]\nHidden=true\n", true},
      {"hidden false", "[Desktop Entry]\nHidden=false\n", true},
  };
  // enable() is not called in this test, so the autostart folder has to be made by hand before the
  // cases overwrite one and the same file in it.
  std::filesystem::create_directories(entry().parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder.write("config/autostart/vantlow.desktop", c.text);
    EXPECT_EQ(Autostart::enabled(), c.enabled);
  }
}

TEST_F(ConfigHome, AFolderThatCannotBeMadeIsASentenceNamingIt) {
  // A file where the configuration folder should be.
  folder.write("config", "not a folder");
  // "config" is a regular file here, so no autostart folder can be made under it. The failure
  // comes back as a value with a text, and that text has to contain the path that is in the way.
  auto done = Autostart::enable("/usr/bin/vantlow");
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().find((folder.path() / "config").string()), std::string::npos) << done.error();
  EXPECT_FALSE(Autostart::enabled());
}

// Exec values by the desktop entry rules: reserved characters mean double quotes, inside
// which ", `, $ and \ take a backslash; "%" is doubled; then every "\" is doubled again for
// the string escapes of the file (so a literal backslash in a quoted argument is four).
TEST(AutostartExec, QuotesByTheDesktopEntryRules) {
  struct Case {
    const char* path;
    const char* exec;
    // TryExec takes no quotes and no doubled "%", only the string escapes of the file. It
    // therefore differs from the path just where the path has a backslash: a\b becomes a\\b there,
    // while Exec has four backslashes.
    const char* tryExec = nullptr;  // the path itself unless given
  };
  // These are C++ literals, so each pair of backslashes is one in the file. For
  // /opt/$HOME/vantlow, "$" first becomes \$ inside the quotes and then \\$ by the string escapes,
  // written here as four backslashes. A "%" alone brings no quotes; a blank, an apostrophe or a
  // semicolon does, without a backslash of its own.
  const Case cases[] = {
      {"/usr/bin/vantlow", "/usr/bin/vantlow"},
      {"/home/ann/My Programs/vantlow", "\"/home/ann/My Programs/vantlow\""},
      {"/opt/100%/vantlow", "/opt/100%%/vantlow"},
      {"/opt/a b%/vantlow", "\"/opt/a b%%/vantlow\""},
      {"/opt/$HOME/vantlow", "\"/opt/\\\\$HOME/vantlow\""},
      {"/opt/a\\b/vantlow", "\"/opt/a\\\\\\\\b/vantlow\"", "/opt/a\\\\b/vantlow"},
      {"/opt/say \"hi\"/vantlow", "\"/opt/say \\\\\"hi\\\\\"/vantlow\""},
      {"/opt/it's/vantlow", "\"/opt/it's/vantlow\""},
      {"/opt/x`y`/vantlow", "\"/opt/x\\\\`y\\\\`/vantlow\""},
      {"/opt/a;b/vantlow", "\"/opt/a;b/vantlow\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Autostart::execArgument(c.path), c.exec);
    auto text = Autostart::entryText(c.path);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(std::string("\nExec=") + c.exec + "\n"), std::string::npos) << *text;
    EXPECT_NE(text->find(std::string("\nTryExec=") + (c.tryExec ? c.tryExec : c.path) + "\n"), std::string::npos)
        << *text;
  }
  // A line break in the path is refused with an error, where the reserved characters above are
  // escaped.
  auto bad = Autostart::entryText("/opt/two\nlines/vantlow");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("control character"), std::string::npos) << bad.error();
}

// The running program wins if it is in the installed list, even behind another entry. Otherwise
// the first installed path that can be executed is taken, and with none of those the running path
// is the answer.
TEST(AutostartProgram, PrefersTheInstalledProgram) {
  TempFolder folder;
  const auto pkg = folder.path() / "usr-bin-vantlow";
  const auto local = folder.path() / "usr-local-bin-vantlow";
  const auto plain = folder.path() / "not-executable";
  // This path is never written to disk, yet it is the expected answer when nothing is installed:
  // the fallback to the running program does not depend on the file being there.
  const auto build = folder.path() / "build" / "vantlow";
  for (const auto& p : {pkg, local, plain}) folder.write(p.filename().string(), "#!/bin/sh\n");
  ::chmod(pkg.c_str(), 0755);
  ::chmod(local.c_str(), 0755);
  ::chmod(plain.c_str(), 0644);
  const auto missing = folder.path() / "missing";
  struct Case {
    const char* name;
    std::filesystem::path running;
    std::vector<std::filesystem::path> installed;
    std::filesystem::path want;
  };
  const Case cases[] = {
      {"running the package's program", pkg, {pkg, local}, pkg},
      {"running the locally installed one", local, {pkg, local}, local},
      {"running a build, package installed", build, {pkg, local}, pkg},
      {"running a build, only a local install", build, {missing, local}, local},
      {"running a build, nothing installed", build, {missing}, build},
      {"an installed file that cannot run is skipped", build, {plain, local}, local},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Autostart::chooseProgram(c.running, c.installed), c.want);
  }
}
