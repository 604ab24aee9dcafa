#include "core/config.h"

#include "core/hex.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const json kFull = {
    {"unitOrder", {"00:a0:7e:00:00:02", "00:a0:7e:00:00:01"}},
    {"interface", "eth1"},
    {"cloudURL", "wss://example.test/link"},
    {"deviceKey", "ABCDEFGHJKLMNPQRSTUVWXYZ"},
    {"extraUnits", "mirror"},
    {"vpotInvert", true},
    {"jogInvert", true},
    {"topRow", "name"},
    {"touchReleaseDebounce", 0.5},
    {"ptslEnabled", false},
};

json with(const char* key, json value) {
  json j = kFull;
  j[key] = std::move(value);
  return j;
}

json without(const char* key) {
  json j = kFull;
  j.erase(key);
  return j;
}

bool validKey(const std::string& key) {
  return key.size() == 24 && key.find_first_not_of(kKeyAlphabet) == std::string::npos;
}

}  // namespace

struct DecodeCase {
  const char* name;
  std::string text;
  bool decodes;
};

TEST(ConfigDecode, Table) {
  const DecodeCase cases[] = {
      {"all keys", kFull.dump(), true},
      {"interface absent", without("interface").dump(), true},
      {"interface null", with("interface", nullptr).dump(), true},
      {"unknown keys ignored", with("colour", "red").dump(), true},
      {"whole-number debounce", with("touchReleaseDebounce", 1).dump(), true},
      {"missing ptslEnabled", without("ptslEnabled").dump(), false},
      {"missing unitOrder", without("unitOrder").dump(), false},
      {"wrong-case extraUnits", with("extraUnits", "Mirror").dump(), false},
      {"unknown extraUnits", with("extraUnits", "hidden").dump(), false},
      {"bool as string", with("vpotInvert", "true").dump(), false},
      {"unitOrder holding a number", with("unitOrder", {1}).dump(), false},
      {"interface a number", with("interface", 3).dump(), false},
      {"debounce as string", with("touchReleaseDebounce", "0.25").dump(), false},
      {"not an object", "[1, 2]", false},
      {"not JSON", "{\"unitOrder\": [", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Config::decode(c.text).has_value(), c.decodes);
  }
  auto absent = Config::decode(without("interface").dump());
  auto null = Config::decode(with("interface", nullptr).dump());
  ASSERT_TRUE(absent && null);
  EXPECT_FALSE(absent->interface);
  EXPECT_FALSE(null->interface);
  auto full = Config::decode(kFull.dump());
  ASSERT_TRUE(full);
  EXPECT_EQ(full->extraUnits, ExtraUnitMode::mirror);
  EXPECT_EQ(full->interface, "eth1");
  EXPECT_EQ(full->touchReleaseDebounce, 0.5);
  EXPECT_EQ(full->unitOrder.size(), 2u);
}

TEST(ConfigLoad, MissingFileIsCreatedWithDefaultsAndANewKey) {
  TempFolder dir;
  Config c = Config::load(dir.path()).value();
  EXPECT_TRUE(validKey(c.deviceKey)) << c.deviceKey;

  json saved = json::parse(dir.read("config.json"));
  std::vector<std::string> keys;
  for (auto& [k, v] : saved.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"cloudURL", "deviceKey", "extraUnits", "jogInvert", "networkMidi", "ptslEnabled",
                                      "topRow", "touchReleaseDebounce", "unitOrder", "vpotInvert", "web"}));
  EXPECT_EQ(saved["networkMidi"],
            json::parse(
                R"({"enabled": true, "firstPort": 5004, "invite": [], "allow": [], "ownSubnets": true, "pair": {},
                    "journal": true})"));
  EXPECT_EQ(saved["deviceKey"], c.deviceKey);
  EXPECT_EQ(saved["extraUnits"], "display");
  EXPECT_EQ(saved["topRow"], "db");
  EXPECT_EQ(saved["touchReleaseDebounce"], 0.25);
  EXPECT_EQ(saved["ptslEnabled"], true);
  EXPECT_EQ(saved["cloudURL"], std::string(kDefaultCloudURL));
  EXPECT_EQ(saved["web"], json::parse(R"({"enabled": true, "port": 7086})"));

  // Pretty-printed, keys in sorted order in the text itself.
  const std::string text = dir.read("config.json");
  EXPECT_NE(text.find("\n  \"cloudURL\""), std::string::npos);
  EXPECT_LT(text.find("\"cloudURL\""), text.find("\"vpotInvert\""));

  // The file holds a secret.
  struct stat st {};
  ASSERT_EQ(stat((dir.path() / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second load reads the same key back and writes nothing new.
  EXPECT_EQ(Config::load(dir.path()).value(), c);
}

TEST(ConfigLoad, BlankKeyIsReplacedAndNothingElseChanges) {
  TempFolder dir;
  dir.write("config.json", with("deviceKey", "").dump());
  Config c = Config::load(dir.path()).value();
  EXPECT_TRUE(validKey(c.deviceKey));
  json saved = json::parse(dir.read("config.json"));
  json expected = with("deviceKey", c.deviceKey);
  expected["networkMidi"] = {{"enabled", true},        {"firstPort", 5004},  {"invite", json::array()},
                             {"allow", json::array()}, {"ownSubnets", true}, {"pair", json::object()},
                             {"journal", true}};
  expected["web"] = {{"enabled", true}, {"port", 7086}};
  EXPECT_EQ(saved, expected);
}

// Network MIDI settings came after the rest: a bad or missing member never voids the file.
TEST(ConfigDecode, NetworkMidiIsLenientAndNamesEachBadKey) {
  struct Case {
    const char* name;
    json value;
    NetworkMidiSettings want;
    std::vector<std::string> warnings;
  };
  NetworkMidiSettings defaults;
  NetworkMidiSettings set{false,          6000,  {"mac.local:5004"},
                          {"10.0.0.0/8"}, false, {{"Vantlow 1", "Studio-Mac: Session 1"}}};
  NetworkMidiSettings ownOff;
  ownOff.ownSubnets = false;
  NetworkMidiSettings pairedTwo;
  // Texts are kept as written, even one without a host: the pairing reports those, and the
  // file written back keeps what the user typed.
  pairedTwo.pair = {{"Vantlow 2", "Studio-Mac: Session 2"}, {"Vantlow 3", "no host"}};
  const Case cases[] = {
      {"all set",
       {{"enabled", false},
        {"firstPort", 6000},
        {"invite", {"mac.local:5004"}},
        {"allow", {"10.0.0.0/8"}},
        {"ownSubnets", false},
        {"pair", {{"Vantlow 1", "Studio-Mac: Session 1"}}}},
       set,
       {}},
      {"own subnets off alone", {{"ownSubnets", false}}, ownOff, {}},
      {"own subnets as text",
       {{"ownSubnets", "no"}},
       defaults,
       {"Settings: networkMidi.ownSubnets must be true or false; using the default."}},
      {"members missing", json::object(), defaults, {}},
      {"odd port",
       {{"firstPort", 5005}},
       defaults,
       {"Settings: networkMidi.firstPort must be an even port number from 1024 to 65528; using the default."}},
      {"port too high",
       {{"firstPort", 65530}},
       defaults,
       {"Settings: networkMidi.firstPort must be an even port number from 1024 to 65528; using the default."}},
      {"enabled as text, allow with a number",
       {{"enabled", "yes"}, {"allow", {"10.0.0.0/8", 3}}},
       defaults,
       {"Settings: networkMidi.enabled must be true or false; using the default.",
        "Settings: networkMidi.allow must be a list of texts; using the default."}},
      {"pair members that are not texts are left out, the others kept",
       {{"pair",
         {{"Vantlow 1", 5},
          {"Vantlow 2", "Studio-Mac: Session 2"},
          {"Vantlow 3", "no host"},
          {"Vantlow 4", {"Studio-Mac: Session 4"}}}}},
       pairedTwo,
       {"Settings: networkMidi.pair.\"Vantlow 1\" must be a text; left out.",
        "Settings: networkMidi.pair.\"Vantlow 4\" must be a text; left out."}},
      {"pair as a list",
       {{"pair", {"Studio-Mac: Session 1"}}},
       defaults,
       {"Settings: networkMidi.pair must be an object whose members are texts; using the default."}},
      {"unknown member", {{"colour", "red"}}, defaults, {"Settings: networkMidi.colour is not a setting; ignored."}},
      {"not an object", 5, defaults, {"Settings: networkMidi must be an object; using the defaults."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config::DecodeNotes notes;
    auto config = Config::decode(with("networkMidi", c.value).dump(), &notes);
    ASSERT_TRUE(config) << "a bad network MIDI setting voided the file";
    EXPECT_EQ(config->networkMidi, c.want);
    EXPECT_EQ(notes.warnings, c.warnings);
    EXPECT_FALSE(notes.networkMidiMissing);
    EXPECT_EQ(config->extraUnits, ExtraUnitMode::mirror) << "the other settings are kept";
  }
}

// The top row's three texts each mean their mode and are written back as they were read; any
// other text keeps the file, shows the dB readout as it always did, and is named.
TEST(ConfigDecode, TopRowModes) {
  struct Case {
    const char* text;
    TopRowMode want;
    bool named;  // a warning and a problem line name the key
  };
  const Case cases[] = {
      {"db", TopRowMode::db, false},  {"name", TopRowMode::name, false}, {"blank", TopRowMode::blank, false},
      {"Name", TopRowMode::db, true}, {"level", TopRowMode::db, true},   {"", TopRowMode::db, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string file = with("topRow", c.text).dump();
    Config::DecodeNotes notes;
    auto decoded = Config::decode(file, &notes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->topRow, c.want);
    EXPECT_EQ(decoded->extraUnits, ExtraUnitMode::mirror) << "the rest of the file is kept";
    const std::vector<std::string> problems = Config::problems(file);
    if (c.named) {
      ASSERT_EQ(notes.warnings.size(), 1u);
      EXPECT_EQ(notes.warnings[0], "Settings: topRow must be one of \"db\", \"name\", \"blank\", not \"" +
                                       std::string(c.text) + "\"; the level in dB is shown.");
      EXPECT_EQ(problems, std::vector<std::string>{"topRow: must be one of \"db\", \"name\", \"blank\""});
    } else {
      EXPECT_TRUE(notes.warnings.empty());
      EXPECT_TRUE(problems.empty());
      EXPECT_EQ(json::parse(decoded->encode())["topRow"], c.text);
    }
  }
}

// The page's settings are as lenient: each bad member keeps its default and is named.
TEST(ConfigDecode, WebIsLenientAndNamesEachBadKey) {
  struct Case {
    json web;
    WebSettings want;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {json::parse(R"({"enabled": false, "port": 8443})"), {false, 8443}, {}},
      {json::parse(R"({"port": 0})"), {}, {"web.port: must be a port number from 1 to 65535"}},
      {json::parse(R"({"port": "7086", "enabled": "yes"})"),
       {},
       {"web.enabled: must be true or false", "web.port: must be a port number from 1 to 65535"}},
      {json::parse(R"({"colour": "blue"})"), {}, {"web.colour: is not a setting"}},
      {json::parse(R"([1])"), {}, {"web: must be an object"}},
  };
  for (const auto& c : cases) {
    json file = with("deviceKey", "ABCDEFGHJKLMNPQRSTUVWXYZ");
    file["web"] = c.web;
    auto decoded = Config::decode(file.dump());
    ASSERT_TRUE(decoded) << c.web;
    EXPECT_EQ(decoded->web, c.want) << c.web;
    EXPECT_EQ(Config::problems(file.dump()), c.problems) << c.web;
  }
}

// The Pro Tools computer's name goes on ssh's command line: anything ssh could read as an
// option, a second word or another user is refused, and then no host at all is used.
TEST(ConfigDecode, ScriptingIsLenientAndTakesOnlyPlainNames) {
  struct Case {
    const char* name;
    json scripting;
    ScriptingSettings want;
    std::vector<std::string> problems;
  };
  const std::string nameRule = "must be a name without spaces, quotes or '@' that does not start with '-'";
  const Case cases[] = {
      {"host and user",
       json::parse(R"({"host": "studio-mac.local", "user": "engineer"})"),
       {"studio-mac.local", "engineer", 22},
       {}},
      {"another port", json::parse(R"({"host": "10.0.0.5", "port": 2222})"), {"10.0.0.5", "", 2222}, {}},
      {"null is none", json(nullptr), {}, {}},
      {"an option as host",
       json::parse(R"({"host": "-oProxyCommand=id", "user": "engineer"})"),
       {},
       {"scripting.host: " + nameRule}},
      {"a user in the host", json::parse(R"({"host": "root@mac"})"), {}, {"scripting.host: " + nameRule}},
      {"two words", json::parse(R"({"host": "mac other"})"), {}, {"scripting.host: " + nameRule}},
      {"a user that is an option",
       json::parse(R"({"host": "mac", "user": "-l"})"),
       {"mac", "", 22},
       {"scripting.user: " + nameRule}},
      {"port out of range",
       json::parse(R"({"host": "mac", "port": 0})"),
       {"mac", "", 22},
       {"scripting.port: must be a port number from 1 to 65535"}},
      {"unknown member",
       json::parse(R"({"host": "mac", "key": "x"})"),
       {"mac", "", 22},
       {"scripting.key: is not a setting"}},
      {"not an object", json::parse(R"("mac")"), {}, {"scripting: must be an object"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json file = with("deviceKey", "ABCDEFGHJKLMNPQRSTUVWXYZ");
    file["scripting"] = c.scripting;
    auto decoded = Config::decode(file.dump());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->scripting, c.want);
    EXPECT_EQ(Config::problems(file.dump()), c.problems);
    // What is kept is written back as it was read.
    EXPECT_EQ(Config::decode(decoded->encode())->scripting, c.want);
  }
}

TEST(ConfigLoad, MissingNetworkMidiIsWrittenBackWithItsDefaults) {
  TempFolder dir;
  dir.write("config.json", kFull.dump());
  Config c = Config::load(dir.path()).value();
  EXPECT_EQ(c.networkMidi, NetworkMidiSettings{});
  EXPECT_EQ(c.deviceKey, "ABCDEFGHJKLMNPQRSTUVWXYZ");
  json saved = json::parse(dir.read("config.json"));
  EXPECT_EQ(saved["networkMidi"]["firstPort"], 5004);
  EXPECT_EQ(saved["extraUnits"], "mirror");
}

TEST(ConfigLoad, OneBadKeyVoidsTheWholeFileAndTheFileIsKeptAside) {
  TempFolder dir;
  const std::string original = without("ptslEnabled").dump();
  dir.write("config.json", original);
  Config c = Config::load(dir.path()).value();

  Config defaults;
  defaults.deviceKey = c.deviceKey;
  EXPECT_EQ(c, defaults) << "every setting reverts, not only the missing one";
  EXPECT_TRUE(validKey(c.deviceKey));

  int kept = 0;
  for (auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("config.json.unreadable-")) {
      ++kept;
      EXPECT_EQ(dir.read(name), original);
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_TRUE(Config::decode(dir.read("config.json")));
}

namespace {

// What is at config.json when loading starts, and what loading must do with it. Only a file
// that is not there is made afresh (with a new device key); one that is there but cannot be
// read is an error that names it, and it stays exactly as it was.
enum class Outcome { fresh, keptAside, refused };

struct ReadCase {
  const char* name;
  // Puts something at `file`; false (with `why`) when this machine cannot show the case.
  std::function<bool(const fs::path& file, std::string& why)> place;
  Outcome outcome;
};

const ReadCase kReads[] = {
    {"missing: defaults and a new key are written", [](const fs::path&, std::string&) { return true; }, Outcome::fresh},
    {"not JSON: kept aside, defaults and a new key are written",
     [](const fs::path& file, std::string&) {
       std::ofstream(file) << "{\"deviceKey\": ";
       return true;
     },
     Outcome::keptAside},
    {"a folder in its place (fails for every user)",
     [](const fs::path& file, std::string&) {
       fs::create_directory(file);
       std::ofstream(file / "inside") << "mine";
       return true;
     },
     Outcome::refused},
    {"a read that fails with an I/O error (fails for every user)",
     [](const fs::path& file, std::string&) {
       // The first page of the address space is never mapped: reading it fails with EIO.
       fs::create_symlink("/proc/self/mem", file);
       return true;
     },
     Outcome::refused},
    {"no permission to read",
     [](const fs::path& file, std::string& why) {
       std::ofstream(file) << kFull.dump();
       fs::permissions(file, fs::perms::none);
       if (::geteuid() != 0) return true;
       why = "running as root, which reads a file of mode 000 all the same";
       return false;
     },
     Outcome::refused},
};

// The kinds of entry at `file` and what they hold, to show that loading left it alone.
std::string describe(const fs::path& file) {
  std::error_code ec;
  const auto st = fs::symlink_status(file, ec);
  if (ec || st.type() == fs::file_type::not_found) return "nothing";
  if (st.type() == fs::file_type::symlink) return "link to " + fs::read_symlink(file).string();
  if (st.type() == fs::file_type::directory)
    return "folder of " + std::to_string(std::distance(fs::directory_iterator(file), {}));
  return "file of mode " + std::to_string(int(st.permissions())) + ", " + std::to_string(fs::file_size(file)) +
         " bytes";
}

}  // namespace

TEST(ConfigLoad, OnlyAMissingFileIsMadeAfresh) {
  for (const auto& c : kReads) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const fs::path file = dir.path() / "config.json";
    std::string why;
    if (!c.place(file, why)) {
      std::printf("[ SKIPPED  ] row \"%s\": %s\n", c.name, why.c_str());
      continue;
    }
    const std::string before = describe(file);
    auto loaded = Config::load(dir.path());
    if (c.outcome != Outcome::refused) {
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_TRUE(validKey(loaded->deviceKey));
      EXPECT_EQ(json::parse(dir.read("config.json"))["deviceKey"], loaded->deviceKey);
      EXPECT_EQ(dir.namesStartingWith("config.json.unreadable-").size(), c.outcome == Outcome::keptAside ? 1u : 0u);
      continue;
    }
    ASSERT_FALSE(loaded) << "loaded a file it could not read";
    EXPECT_NE(loaded.error().find(file.string()), std::string::npos) << loaded.error();
    EXPECT_EQ(describe(file), before) << "left exactly as it was";
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"config.json"}) << "nothing kept aside, nothing written";
  }
}

TEST(ConfigSave, NetworkMidiSettingsSurviveAWriteAndARead) {
  Config c;
  c.deviceKey = "K";
  c.networkMidi = {
      false,          6000, {"mac.local:5004"},
      {"10.0.0.0/8"}, true, {{"Vantlow 1", "Studio-Mac: Vantlow 1"}, {"Vantlow 4", "Studio-PC.local: Session \"4\""}}};
  Config::DecodeNotes notes;
  EXPECT_EQ(Config::decode(c.encode(), &notes), c);
  EXPECT_TRUE(notes.warnings.empty());
  EXPECT_EQ(json::parse(c.encode())["networkMidi"]["pair"]["Vantlow 1"], "Studio-Mac: Vantlow 1");
}

TEST(ConfigSave, InterfaceKeyOnlyWhenPresent) {
  Config c;
  c.deviceKey = "K";
  EXPECT_FALSE(json::parse(c.encode()).contains("interface"));
  c.interface = "eth2";
  EXPECT_EQ(json::parse(c.encode())["interface"], "eth2");
  EXPECT_EQ(Config::decode(c.encode()), c);
}

TEST(ConfigKey, LinkCodes) {
  struct Case {
    const char* key;
    const char* code;
  };
  const Case cases[] = {
      {"", "-"},
      {"ABCDEF", "ABCD-CDEF"},
      {"ABC", "ABC-ABC"},
      {"ABCDEFGHJKLMNPQRSTUVWXYZ", "ABCD-EFGH"},
      // Hand-edited keys: characters, not bytes, whatever their length in UTF-8.
      {"ÄÖÜßéèñçXYZ", "ÄÖÜß-éèñç"},
      {"日本語のキーです十", "日本語の-キーです"},
      {"e\u0301tude", "e\u0301tud-tude"},  // e + combining acute is one character
      {"Ωmega", "Ωmeg-mega"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Config config;
    config.deviceKey = c.key;
    EXPECT_EQ(config.linkCode(), c.code);
  }
}

TEST(ConfigKey, NewKeysUseTheWholeAlphabetAndNothingElse) {
  std::string seen;
  for (int i = 0; i < 200; ++i) {
    std::string key = Config::newKey().value();
    ASSERT_TRUE(validKey(key)) << key;
    seen += key;
  }
  for (char c : kKeyAlphabet) EXPECT_NE(seen.find(c), std::string::npos) << c;
}

// getrandom missing from the kernel (ENOSYS): the key comes from the fallback file, at once,
// without a flood of warnings; with no fallback either, loading fails with a sentence and
// writes nothing.
TEST(ConfigKey, FallsBackToTheRandomFileAndFailsCleanlyWithoutOne) {
  TempFolder dir;
  std::string bytes;
  for (int i = 0; i < 64; ++i) bytes += static_cast<char>(i);
  dir.write("urandom", bytes);
  int calls = 0;
  SecureRandom noSyscall;
  noSyscall.getrandom = [&](void*, size_t) -> ssize_t {
    ++calls;
    errno = ENOSYS;
    return -1;
  };
  noSyscall.fallback = dir.path() / "urandom";
  auto key = Config::newKey(noSyscall);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, "ABCDEFGHJKLMNPQRSTUVWXYZ") << "bytes 0 to 23 are the alphabet's first 24 letters";
  EXPECT_LE(calls, 1);

  noSyscall.fallback = dir.path() / "missing";
  auto none = Config::newKey(noSyscall);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "This computer gives no secure random numbers (getrandom: Function not implemented; " +
                              (dir.path() / "missing").string() + ": No such file or directory).");
  TempFolder empty;
  auto loaded = Config::load(empty.path(), noSyscall);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), none.error());
  EXPECT_FALSE(fs::exists(empty.path() / "config.json"));
}

// An interrupted write leaves "<file>.tmp-XXXXXX"; loading the settings at start removes those
// of the program's own files, and only those.
TEST(ConfigLoad, LeftoversOfInterruptedWritesAreRemovedAndNothingElse) {
  TempFolder dir;
  fs::create_directories(dir.path() / "snapshots");
  fs::create_directories(dir.path() / "config.json.tmp-Dir123");
  const char* removed[] = {"config.json.tmp-a1B2c3", "button-map.json.tmp-ZZZZZZ", "fader-taper.json.tmp-000000",
                           "snapshots/verse-mix.json.tmp-q9W2zx"};
  const char* kept[] = {
      "notes.txt.tmp-a1B2c3",          // not one of our files
      "other.json.tmp-a1B2c3",         // not ours in the data folder itself
      "config.json.tmp-a1B2c",         // five, not six
      "config.json.tmp-a1B2c3d",       // seven
      "config.json.tmp-a1-2c3",        // not a letter or digit
      "config.json.tmp-",              //
      "config.json.bak",               //
      "xconfig.json.tmp-a1B2c3",       //
      "snapshots/readme.txt.tmp-a1B2c3",
      "snapshots/verse-mix.json",
  };
  for (auto* name : removed) dir.write(name, "half a file");
  for (auto* name : kept) dir.write(name, "someone's file");
  ASSERT_TRUE(Config::load(dir.path()));
  for (auto* name : removed) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  for (auto* name : kept) EXPECT_EQ(dir.read(name), "someone's file") << name;
  EXPECT_TRUE(fs::is_directory(dir.path() / "config.json.tmp-Dir123")) << "a folder is never removed";
}

TEST(Hex, Text) {
  const uint8_t bytes[] = {0x00, 0x0A, 0xFF};
  EXPECT_EQ(hex(bytes), "00 0a ff");
  EXPECT_EQ(hex({}), "");
  EXPECT_EQ(fromHex("00 0a ff"), (std::vector<uint8_t>{0x00, 0x0A, 0xFF}));
  EXPECT_FALSE(fromHex("0"));
  EXPECT_FALSE(fromHex("zz"));
}
