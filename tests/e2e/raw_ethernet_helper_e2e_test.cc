// Raw Ethernet for a user without privileges: the program holds no capability and asks the
// helper vantlow-rawsock for the desk's socket. Run as the unprivileged user nobody (setpriv,
// no capabilities at all) with the program and the helper side by side, as installed: the
// helper with CAP_NET_RAW and executable by the user's group, it listens and hears the pretend
// desk while its own process holds nothing; a helper the user may not run gives a sentence that
// says what to do: join the desk's group, vantlow-desk.
#include "tests/support/child_process.h"
#include "tests/support/veth.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace std::chrono_literals;

namespace {

constexpr uid_t kNobody = 65534;

std::string statusOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program (so that it finds the helper beside itself) and a copy of the helper in a folder
// of their own under the temporary folder, which nobody can reach wherever the build tree sits
// (a clone under /root, 0700, is out of its reach), removed afterwards.
struct Install {
  std::filesystem::path dir;
  explicit Install(const std::string& tag) {
    std::string t = (std::filesystem::temp_directory_path() / ("vantlow-rawsock-" + tag + "-XXXXXX")).string();
    dir = ::mkdtemp(t.data());
    std::filesystem::create_directories(dir / "data");
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    // A hard link where the temporary folder shares the build's file system, else a copy.
    std::error_code linked;
    std::filesystem::create_hard_link(VANTLOW_BIN, dir / "vantlow", linked);
    if (linked) std::filesystem::copy_file(VANTLOW_BIN, dir / "vantlow");
    std::filesystem::copy_file(RAWSOCK_BIN, dir / "vantlow-rawsock");
    (void)::chown((dir / "data").c_str(), kNobody, kNobody);
  }
  ~Install() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

TEST(RawEthernetHelper, AUserWithoutPrivilegesGetsTheDeskThroughTheHelperOnlyWhenAllowedToRunIt) {
  if (auto why = VethPair::skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (!shell("command -v setcap >/dev/null && command -v setpriv >/dev/null"))
    GTEST_SKIP() << "needs setcap (libcap2-bin) and setpriv (util-linux)";
  auto pair = VethPair::create();
  ASSERT_TRUE(pair);
  auto desk = ChildProcess::start(
      FAKE_DESK, pair->ns, {"--iface", pair->peer, "--announce-ms", "200", "--unit", "00:a0:7e:00:00:01,MAINUNIT"});
  ASSERT_TRUE(desk);

  struct Case {
    const char* name;
    const char* mode;  // the helper's mode, owned by root and the group nogroup (nobody's)
    bool hears;
    const char* says;   // what the program's first line says
    const char* names;  // and what else it holds
  };
  const Case cases[] = {
      {"the user's group may run the helper", "0750", true, "Listening on ", ""},
      {"only root may run the helper", "0700", false,
       "Cannot listen: Raw Ethernet to the desk could not be opened: this user may not open raw Ethernet: ",
       " is for members of the group vantlow-desk (an administrator runs: sudo usermod -aG vantlow-desk <user>; then "
       "log in again)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Install install(c.mode);
    const auto helper = install.dir / "vantlow-rawsock";
    ASSERT_EQ(::chown(helper.c_str(), 0, kNobody), 0);
    ASSERT_TRUE(
        shell(std::string("chmod ") + c.mode + " " + helper.string() + " && setcap cap_net_raw+ep " + helper.string()));

    ChildProcess::Options options;
    options.env = {"XDG_DATA_HOME=" + (install.dir / "data").string(), "HOME=/nonexistent"};
    auto program = ChildProcess::start("/usr/bin/setpriv",
                                       {"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                                        (install.dir / "vantlow").string(), "--listen", pair->host},
                                       options);
    ASSERT_TRUE(program);
    auto first = program->waitFor(
        [](const std::string& l) { return l.starts_with("Listening on ") || l.starts_with("Cannot listen"); }, 30s);
    ASSERT_TRUE(first) << "no answer from listen mode";
    EXPECT_TRUE(first->starts_with(c.says)) << *first;
    EXPECT_NE(first->find(c.names), std::string::npos) << *first;
    if (!c.hears) continue;
    const std::string status = statusOf(program->pid());
    EXPECT_NE(status.find("CapEff:\t0000000000000000"), std::string::npos) << status;
    EXPECT_NE(status.find("Uid:\t65534"), std::string::npos) << status;
    EXPECT_TRUE(
        program->waitFor([](const std::string& l) { return l.find("00:a0:7e:00:00:01") != std::string::npos; }, 20s))
        << "the pretend desk was not heard through the helper's socket";
  }
}

}  // namespace
