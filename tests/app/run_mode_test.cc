#include "app/run_mode.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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
      {{"vantlow", "--set-web-password"}, RunMode::setWebPassword},
      {{"vantlow", "--set-web-password", "hunter2"}, refused("hunter2")},  // never on the command line
      {{"vantlow", "status"}, RunMode::status},
      {{"vantlow", "status", "--json"}, RunMode::status},
      {{"vantlow", "--check-config"}, RunMode::checkConfig},
      {{"vantlow", "--check-config", "/etc/x.json"}, RunMode::checkConfig},
      {{"vantlow", "--check-config", "x.json", "--help"}, RunMode::help},
      {{"vantlow", "--check-config", "--listen", "eth1"}, RunMode::checkConfig},
      {{"vantlow", "status", "--help"}, refused("--help")},
      {{"vantlow", "status", "extra"}, refused("extra")},
      {{"vantlow", "scripting-key"}, RunMode::scriptingKey},
      {{"vantlow", "scripting-trust"}, RunMode::scriptingTrust},
      {{"vantlow", "scripting-trust", "--help"}, refused("--help")},
      {{"vantlow", "scripting-key", "studio-mac"}, refused("studio-mac")},
      {{"vantlow", "--help", "scripting-key"}, refused("scripting-key")},
      {{"vantlow", "--json"}, refused("--json")},
      {{"vantlow", "--interfaces", "status"}, refused("status")},
      {{"vantlow", "--check-config", "a.json", "b.json"}, refused("b.json")},
      {{"vantlow", "--check-config", "-x"}, refused("-x")},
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
    for (const char* mode : {"(no option)", "--selftest", "--interfaces", "--listen [interface]", "status [--json]",
                             "scripting-key", "scripting-trust", "--check-config [file]", "--help", "--version"})
      EXPECT_NE(text.find("\n  " + std::string(mode) + " "), std::string::npos) << mode << "\n" << text;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(c.file).parent_path()))
        << "asking for help creates no folder";
  }
}

// --check-config on files as a user might have written them: each problem names its key, one a
// line; a clean file says so; nothing is written beside the file.
TEST(CheckConfig, NamesEachProblemByItsKey) {
  const nlohmann::json good = {
      {"unitOrder", {"00:a0:7e:00:00:01"}},
      {"cloudURL", "wss://example.test/link"},
      {"deviceKey", "ABCDEFGH"},
      {"extraUnits", "dark"},
      {"vpotInvert", false},
      {"jogInvert", false},
      {"topRow", "db"},
      {"touchReleaseDebounce", 0.25},
      {"ptslEnabled", true},
      {"networkMidi", {{"enabled", true}, {"firstPort", 5004}, {"pair", {{"Vantlow 1", "Mac: Session 1"}}}}},
  };
  auto changed = [&](const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json j = good;
    edit(j);
    return j.dump(2);
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> problems;  // empty: clean
    bool onlyTheStart = false;  // the one problem is the start of what is printed (the parser's words follow)
    std::vector<std::string> warnings = {};  // printed after the problems; they fail nothing
  };
  const Case cases[] = {
      {"a good file", good.dump(2), {}},
      {"a good file with an interface and no networkMidi",
       changed([](auto& j) {
         j["interface"] = "eth1";
         j.erase("networkMidi");
       }),
       {}},
      {"an odd first port and an unknown network MIDI key",
       changed([](auto& j) {
         j["networkMidi"]["firstPort"] = 5005;
         j["networkMidi"]["colour"] = "red";
       }),
       {"networkMidi.firstPort: must be an even port number from 1024 to 65528",
        "networkMidi.colour: is not a setting"}},
      {"unknown top-level keys",
       changed([](auto& j) {
         j["extraUnit"] = "dark";
         j["zoom"] = 2;
       }),
       {"extraUnit: is not a setting", "zoom: is not a setting"}},
      {"values of the wrong kind",
       changed([](auto& j) {
         j["extraUnits"] = "bright";
         j["vpotInvert"] = "yes";
         j["touchReleaseDebounce"] = "0.25";
         j["interface"] = 3;
         j["unitOrder"] = {"a", 1};
       }),
       {"unitOrder: must be a list of texts", "interface: must be a text or null",
        "extraUnits: must be one of \"display\", \"dark\", \"mirror\"", "vpotInvert: must be true or false",
        "touchReleaseDebounce: must be a number"}},
      {"a missing device key",
       changed([](auto& j) { j.erase("deviceKey"); }),
       {"deviceKey: missing (without it no setting in the file is used)"}},
      {"network MIDI members of the wrong kind",
       changed([](auto& j) {
         j["networkMidi"]["allow"] = "10.0.0.0/8";
         j["networkMidi"]["pair"]["Vantlow 2"] = 2;
       }),
       {"networkMidi.allow: must be a list of texts", "networkMidi.pair.\"Vantlow 2\": must be a text"}},
      {"networkMidi not an object",
       changed([](auto& j) { j["networkMidi"] = true; }),
       {"networkMidi: must be an object"}},
      {"a file that is not JSON",
       "{\"deviceKey\": \"A\",\n  oops }",
       {"not JSON: parse error at line 2, column 3"},
       true},
      {"JSON that is not an object", "[1, 2]", {"the settings must be one JSON object"}},
      {"values that mean nothing",
       changed([](auto& j) {
         j["networkMidi"]["invite"] = {"studio-mac.local:5004", "studio-mac.local:port"};
         j["networkMidi"]["allow"] = {"10.1.0.0/16", "10.1.0.0/33"};
         j["interface"] = "";
       }),
       {"networkMidi.invite: \"studio-mac.local:port\" is not host:port",
        "networkMidi.allow: \"10.1.0.0/33\" is not an address range (such as 192.168.1.0/24)",
        "interface: must not be empty (null for none)"}},
      {"a Pro Tools computer that ssh would read as an option",
       changed([](auto& j) { j["scripting"] = {{"host", "-oProxyCommand=sh"}, {"user", "engineer"}}; }),
       {"scripting.host: must be a name without spaces, quotes or '@' that does not start with '-'"}},
      {"a Pro Tools computer without a user is said",
       changed([](auto& j) { j["scripting"] = {{"host", "studio-mac.local"}}; }),
       {},
       false,
       {"scripting.user: not set; Vantlow logs in to studio-mac.local with the name of the account it runs as "
        "here"}},
      {"public ranges are the owner's word, said and not refused",
       changed(
           [](auto& j) { j["networkMidi"]["allow"] = {"192.168.1.0/24", "fe80::/64", "0.0.0.0/0", "2001:db8::/32"}; }),
       {},
       false,
       {"networkMidi.allow: \"0.0.0.0/0\" reaches beyond the private, unique-local and link-local ranges: every "
        "address in it may reach the network MIDI sessions and the page",
        "networkMidi.allow: \"2001:db8::/32\" reaches beyond the private, unique-local and link-local ranges: every "
        "address in it may reach the network MIDI sessions and the page"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    folder.write("config.json", c.text);
    const auto file = (folder.path() / "config.json").string();
    std::ostringstream out, err;
    const int status = checkConfig(file, out, err);
    std::string expected;
    for (const auto& p : c.problems) expected += p + "\n";
    for (const auto& w : c.warnings) expected += "warning: " + w + "\n";
    if (c.problems.empty()) expected += file + ": no problems\n";
    if (c.onlyTheStart)
      EXPECT_TRUE(out.str().starts_with(c.problems.front()) && out.str().find('\n') == out.str().size() - 1)
          << out.str();
    else
      EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(status, c.problems.empty() ? 0 : 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << "wrote nothing";
  }
}

TEST(CheckConfig, AFileThatCannotBeReadIsAProblem) {
  TempFolder folder;
  for (const auto& path : {folder.path() / "absent.json", folder.path()}) {
    SCOPED_TRACE(path.string());
    std::ostringstream out, err;
    EXPECT_EQ(checkConfig(path.string(), out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(err.str().starts_with(path.string() + ": cannot be read (")) << err.str();
  }
}

TEST(CheckConfig, WithoutAFileReadsThisUsersSettings) {
  TempFolder folder;
  Env env;
  env.set("XDG_DATA_HOME", folder.path().c_str());
  std::filesystem::create_directories(folder.path() / "Vantlow");
  folder.write("Vantlow/config.json", R"({"colour": "red"})");
  std::ostringstream out, err;
  EXPECT_EQ(checkConfig(std::nullopt, out, err), 1);
  EXPECT_NE(out.str().find("colour: is not a setting\n"), std::string::npos) << out.str();
}
