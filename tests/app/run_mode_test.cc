#include "app/run_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

TEST(ChooseMode, FirstMatchingOptionWinsAndAnythingElseRefusesTheLine) {
  struct Case {
    std::vector<std::string> args;
    std::expected<RunMode, UsageError> mode;
  };
  auto refused = [](const char* argument) { return std::unexpected(UsageError{argument}); };
  const Case cases[] = {
      {{"vantlow"}, RunMode::tray},
      {{}, RunMode::tray},
      {{"vantlow", "--help"}, RunMode::help},
      {{"vantlow", "--version"}, RunMode::version},
      {{"vantlow", "--selftest", "--help"}, RunMode::help},
      {{"vantlow", "--interfaces", "--version"}, RunMode::version},
      {{"vantlow", "--version", "--help"}, RunMode::help},
      {{"vantlow", "--listen", "--selftest"}, RunMode::selftest},
      {{"vantlow", "--listen", "eth1", "--interfaces"}, RunMode::interfaces},
      {{"vantlow", "--listen", "eth1"}, RunMode::listen},
      {{"vantlow", "--listen", "--help"}, RunMode::help},
      {{"vantlow", "-h"}, refused("-h")},
      {{"vantlow", "--HELP"}, refused("--HELP")},
      {{"vantlow", "--helpme", "-v"}, refused("--helpme")},
      {{"vantlow", "--selftets"}, refused("--selftets")},
      {{"vantlow", "--help", "--bogus"}, refused("--bogus")},
      {{"vantlow", "--interfaces", "extra"}, refused("extra")},
      {{"vantlow", "extra", "--listen"}, refused("extra")},
      {{"vantlow", "--listen", "eth1", "eth2"}, refused("eth2")},
      {{"vantlow", "--listen", "--listen", "eth1"}, refused("eth1")},
      {{"vantlow", "--listen", "-v"}, refused("-v")},
      {{"vantlow", "-"}, refused("-")},
      {{"vantlow", ""}, refused("")},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += "'" + a + "' ";
    SCOPED_TRACE(line);
    EXPECT_EQ(chooseMode(c.args), c.mode);
  }
}

TEST(Version, IsOneLineWithTheProductNameAndADottedVersion) {
  std::ostringstream out;
  printVersion(out);
  EXPECT_TRUE(std::regex_match(out.str(), std::regex("Vantlow [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << out.str();
}

namespace {

// Sets or clears environment variables for one scope.
class Env {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Env() {
    for (const auto& [name, value] : saved_) set(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(Help, NamesEveryModeAndThisUsersSettingsFile) {
  struct Case {
    const char* name;
    const char* xdg;
    const char* home;
    const char* file;
  };
  const Case cases[] = {
      {"XDG_DATA_HOME set", "/data/ann", "/home/ann", "/data/ann/Vantlow/config.json"},
      {"XDG_DATA_HOME empty", "", "/home/ann", "/home/ann/.local/share/Vantlow/config.json"},
      {"XDG_DATA_HOME unset", nullptr, "/home/bob", "/home/bob/.local/share/Vantlow/config.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(settingsFile(), c.file);
    std::ostringstream out;
    printHelp(out);
    const std::string text = out.str();
    EXPECT_NE(text.find(std::string("Settings: ") + c.file + "\n"), std::string::npos) << text;
    for (const char* mode : {"(no option)", "--selftest", "--interfaces", "--listen [interface]", "--help", "--version"})
      EXPECT_NE(text.find("\n  " + std::string(mode) + " "), std::string::npos) << mode << "\n" << text;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(c.file).parent_path()))
        << "asking for help creates no folder";
  }
}
