// Where the service keeps its data and serves its status, for each way it is started: by
// systemd (the unit's StateDirectory= and RuntimeDirectory=, one folder or several), by root
// by hand, by a user by hand, with --data and --check-config; and the arguments it refuses.
#include "app/service_folders.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;  // after the program's name
  const char* state;              // $STATE_DIRECTORY
  const char* runtime;            // $RUNTIME_DIRECTORY
  bool root;
  std::optional<std::string> data, socket;  // what the service takes
};

const Case kStarts[] = {
    {"under systemd", {}, "/var/lib/vantlow", "/run/vantlow", true, "/var/lib/vantlow", "/run/vantlow/status.sock"},
    {"systemd's lists: the first folder of each",
     {},
     "/var/lib/vantlow:/var/lib/other",
     "/run/vantlow:/run/x",
     false,
     "/var/lib/vantlow",
     "/run/vantlow/status.sock"},
    {"--data wins over systemd's",
     {"--data", "/srv/desk"},
     "/var/lib/vantlow",
     "",
     true,
     "/srv/desk",
     "/run/vantlow/status.sock"},
    {"the last --data", {"--data", "/a", "--data", "/b"}, "", "", false, "/b", std::nullopt},
    {"root by hand: the installed socket, its own data", {}, "", "", true, std::nullopt, "/run/vantlow/status.sock"},
    {"a user by hand: the user's own of both", {}, "", "", false, std::nullopt, std::nullopt},
    {"--check-config with its file",
     {"--check-config", "/tmp/config.json", "--data", "/d"},
     "",
     "",
     false,
     "/d",
     std::nullopt},
    {"--check-config before an option takes no file",
     {"--check-config", "--data", "/d"},
     "",
     "",
     false,
     "/d",
     std::nullopt},
    {"an empty list from systemd is none", {}, ":", ":", false, std::nullopt, std::nullopt},
};

TEST(ServiceFolders, WhereTheServiceKeepsItsDataAndServesItsStatus) {
  for (const auto& c : kStarts) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"vantlow-service"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto folders = ServiceFolders::from({args, c.state, c.runtime, c.root});
    ASSERT_TRUE(folders) << folders.error();
    EXPECT_EQ(folders->data, c.data ? std::optional<std::filesystem::path>(*c.data) : std::nullopt);
    EXPECT_EQ(folders->statusSocket, c.socket ? std::optional<std::filesystem::path>(*c.socket) : std::nullopt);
  }
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;
  const char* want;
};
const Refusal kRefusals[] = {
    {"an option of the tray program's", {"--selftest"}, "unknown option '--selftest'"},
    {"--data with no folder", {"--data"}, "unknown option '--data'"},
    {"a word of its own", {"/var/lib/vantlow"}, "unexpected argument '/var/lib/vantlow'"},
    {"a second word after --check-config's file",
     {"--check-config", "a.json", "b.json"},
     "unexpected argument 'b.json'"},
};

TEST(ServiceFolders, RefusesWhatIsNotItsOwnNamingIt) {
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"vantlow-service"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto folders = ServiceFolders::from({args, "/var/lib/vantlow", "/run/vantlow", true});
    ASSERT_FALSE(folders);
    EXPECT_EQ(folders.error(), c.want);
  }
}

}  // namespace
