/*
 * Checks three functions by passing in plain values and comparing what comes back; no test here
 * opens a tunnel. sshFailure turns the ssh client's last words into a sentence and two flags,
 * retryDelay turns a failure count into a wait, and sshArguments turns options into a command
 * line. The tests share only the constant kChanged and can run in any order.
 */
#include "ptsl/ssh_tunnel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What OpenSSH 9.2's client writes on standard error as it ends, as Debian 12's prints it.
constexpr const char* kChanged =
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
    "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
    "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\n"
    "Someone could be eavesdropping on you right now (man-in-the-middle attack)!\n"
    "It is also possible that a host key has just been changed.\n"
    "The fingerprint for the ED25519 key sent by the remote host is\n"
    "SHA256:G7D0BZX6ThyjEypbI47S+BCdClnqGL9MSuHSGImG7bA.\n"
    "Please contact your system administrator.\n"
    "Add correct host key in /var/lib/vantlow/scripting_known_hosts to get rid of this message.\n"
    "Offending ED25519 key in /var/lib/vantlow/scripting_known_hosts:1\n"
    "Host key for studio-mac.local has changed and you have requested strict checking.\n"
    "Host key verification failed.\n";

TEST(SSHFailure, SaysWhyInOneSentence) {
  struct Case {
    const char* name;
    const char* text;
    // Picks the wording for a lost link: both rows that set it expect "was lost; connecting again"
    // rather than a reason for not getting in.
    bool wasConnected;
    std::string want;
    // False where someone at this computer has to act, as with a changed host key, and also for
    // text that is not recognised or is empty. retryDelay takes a flag of the same name.
    bool elsewhere;
  };
  // Sentences are compared whole, so any rewording in sshFailure has to be made here too. Some
  // texts end in CRLF and some in LF, and neither may reach the sentence. Where ssh's own words
  // are quoted, the last line is used, without its "ssh: " prefix.
  const Case cases[] = {
      {"key not authorized",
       "Warning: Permanently added 'studio-mac.local' (ED25519) to the list of known hosts.\r\n"
       "engineer@studio-mac.local: Permission denied (publickey,password,keyboard-interactive).\r\n",
       false,
       "Pro Tools scripting: studio-mac.local refused Vantlow's key: add the line shown on the page (or by "
       "`vantlow scripting-key`) to ~/.ssh/authorized_keys on studio-mac.local",
       true},
      {"host key changed", kChanged, false,
       "Pro Tools scripting: the host key of studio-mac.local changed (it now shows "
       "SHA256:G7D0BZX6ThyjEypbI47S+BCdClnqGL9MSuHSGImG7bA); nothing was sent to it. If that computer was set up "
       "again, `vantlow scripting-trust` accepts the new key",
       false},
      {"no SSH server", "ssh: connect to host studio-mac.local port 22: Connection refused\r\n", false,
       "Pro Tools scripting: Remote Login is off on studio-mac.local (its port 22 refuses connections)", true},
      {"name unknown", "ssh: Could not resolve hostname studio-mac.local: Name or service not known\r\n", false,
       "Pro Tools scripting: studio-mac.local is not found on the network", true},
      {"asleep", "ssh: connect to host studio-mac.local port 22: Connection timed out\r\n", false,
       "Pro Tools scripting: studio-mac.local does not answer (asleep, off, or on another network)", true},
      {"no route", "ssh: connect to host 10.0.0.5 port 22: No route to host\r\n", false,
       "Pro Tools scripting: studio-mac.local does not answer (asleep, off, or on another network)", true},
      {"dropped while up", "Timeout, server studio-mac.local not responding.\r\n", true,
       "Pro Tools scripting: the connection to studio-mac.local was lost; connecting again", true},
      {"server went away while up", "Connection to studio-mac.local closed by remote host.\r\n", true,
       "Pro Tools scripting: the connection to studio-mac.local was lost; connecting again", true},
      {"socket in the way",
       "unix_listener: cannot bind to path /run/vantlow/pro-tools.sock: Permission denied\n"
       "Could not request local forwarding.\n",
       false, "Pro Tools scripting: the forward's socket could not be made: Could not request local forwarding.",
       false},
      {"anything else", "ssh: something new\n", false,
       "Pro Tools scripting: ssh to studio-mac.local ended: something new", false},
      {"nothing said", "", false, "Pro Tools scripting: ssh to studio-mac.local ended without saying why", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = sshFailure(c.text, "studio-mac.local", 22, c.wasConnected);
    EXPECT_EQ(f.sentence, c.want);
    EXPECT_EQ(f.elsewhere, c.elsewhere);
    // Tied to the row's name, so renaming that row breaks this check.
    EXPECT_EQ(f.hostKeyChanged, std::string(c.name) == "host key changed");
  }
}

// Every prefix of ssh's words gives some sentence and never reads past them.
TEST(SSHFailure, AnyCutOfTheTextIsASentence) {
  const std::string text = kChanged;
  // The bounds take in both the empty text and the whole one. Each cut is a string of its own, so
  // reading too far would not simply land on the rest of kChanged.
  for (size_t n = 0; n <= text.size(); ++n)
    EXPECT_TRUE(sshFailure(text.substr(0, n), "mac", 22, false).sentence.starts_with("Pro Tools scripting: "));
}

TEST(RetryDelay, DoublesToItsCap) {
  struct Case {
    bool elsewhere;
    std::vector<int> want;  // after 1, 2, … failures
  };
  // The wait after failure n is 2^(n-1) until the cap: the sixth would be 32 and is held at 30,
  // or, with elsewhere set, the fifth would be 16 and is held at 8.
  const Case cases[] = {{false, {1, 2, 4, 8, 16, 30, 30, 30}}, {true, {1, 2, 4, 8, 8, 8, 8, 8}}};
  for (const auto& c : cases) {
    std::vector<int> got;
    for (int n = 1; n <= int(c.want.size()); ++n) got.push_back(int(retryDelay(n, c.elsewhere).count()));
    EXPECT_EQ(got, c.want) << (c.elsewhere ? "elsewhere" : "waiting for the user here");
  }
  // Doubling a million times would overflow any integer, so the cap has to hold for huge counts
  // too.
  EXPECT_EQ(retryDelay(1000000, false).count(), 30);
}

// ssh must read the names it is given as names, never as options, and nothing of the user's.
TEST(SSHArguments, HostAfterTheEndOfOptionsAndNoConfigFile) {
  SSHTunnel::Options o;
  o.host = "studio-mac.local";
  o.user = "engineer";
  o.dataFolder = "/var/lib/vantlow";
  o.socket = "/run/vantlow/pro-tools.sock";
  auto args = sshArguments(o);
  // Stops the test here if the list is short, since the iterator arithmetic below would otherwise
  // leave the vector.
  ASSERT_GE(args.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3), (std::vector<std::string>{"ssh", "-F", "none"}));
  EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
            (std::vector<std::string>{"-L", "/run/vantlow/pro-tools.sock:127.0.0.1:31416", "--", "studio-mac.local"}));
}

}  // namespace
