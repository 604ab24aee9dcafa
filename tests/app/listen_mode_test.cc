/*
 * Checks the parts of the listen mode that need no network: which interface the arguments name,
 * how a frame becomes a printed line, and which file name a capture gets. Frames are built in
 * memory from hex text, and their lines are compared character by character. The capture names are
 * tried against a temporary folder that fills up with earlier runs.
 */
#include "app/listen_mode.h"

#include "core/hex.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The counters, retry and command count keep their defaults, which print as 0. The hex text must
// be valid, since the result of fromHex is used unchecked; an empty text gives an empty body.
DigiFrame frame(uint8_t cmd, const char* body) {
  DigiFrame f;
  f.src = {0x00, 0xA0, 0x7E, 0x01, 0x02, 0x03};
  f.dst = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  f.cmd = cmd;
  f.body = *fromHex(body);
  return f;
}

// An announcement body: host MAC, 9 bytes, version "2.1", name "MAINUNIT", 1 more byte.
constexpr const char* kAnnounceBody =
    "02 00 00 00 00 07 00 00 00 00 00 00 00 00 00 32 2e 31 00 00 00 00 00 00 "
    "4d 41 49 4e 55 4e 49 54 00";

}  // namespace

// The word right after the first "--listen" counts, and one that starts with a dash is no
// interface name. With "--listen --listen en1" that word is the second option, so en1 is not used.
TEST(ListenMode, InterfaceArgument) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"named", {"vantlow", "--listen", "en0"}, "en0"},
      {"none", {"vantlow", "--listen"}, std::nullopt},
      {"next word is an option", {"vantlow", "--listen", "-v", "en0"}, std::nullopt},
      {"first occurrence counts", {"vantlow", "--listen", "--listen", "en1"}, std::nullopt},
      {"word before is not taken", {"vantlow", "en0", "--listen"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listenInterface(c.args), c.want);
  }
}

TEST(ListenMode, PrintedLines) {
  // The body bytes add up to 495, printed as sum=01ef. The elapsed time of this case, 12345.6789,
  // rounds to 12345.679 and makes the time field nine characters wide instead of eight.
  DigiFrame data = frame(0x00, "90 09 42 b0 02 40 22 00");
  data.dst = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
  data.sendCounter = 4294967295u;
  data.ackCounter = 12;
  data.retry = 3;
  data.numCommands = 2;
  // This frame and the next have the same body with a host address in it, so the command alone
  // decides between "in session with" and "idle".
  DigiFrame inSession = frame(0xE1, kAnnounceBody);
  DigiFrame idle = frame(0xE0, kAnnounceBody);
  // The same body without its last byte. That byte is zero, so the sum stays 02ff, but 32 bytes
  // are too few for the announcement text at the end of the line.
  DigiFrame shortAnnounce =
      frame(0xE1, "02 00 00 00 00 07 00 00 00 00 00 00 00 00 00 32 2e 31 00 00 00 00 00 00 4d 41 49 4e 55 4e 49 54");
  DigiFrame wrapping = frame(0x00, "");
  // 300 times 255 is 76500, which is more than 16 bits hold; 76500 - 65536 = 10964, or 2ad4.
  wrapping.body.assign(300, 0xFF);
  const struct {
    const char* name;
    DigiFrame frame;
    double elapsed;
    std::string want;
  } cases[] = {
      {"empty body", frame(0xA0, ""), 0.0004,
       "   0.000 en0 00:a0:7e:01:02:03 → ff:ff:ff:ff:ff:ff cmd=a0 n=0 ctr=0/0 retry=0 sum=0000 body="},
      {"data", data, 12345.6789,
       "12345.679 en0 00:a0:7e:01:02:03 → 02:00:00:00:00:07 cmd=00 n=2 ctr=4294967295/12 retry=3 "
       "sum=01ef body=90 09 42 b0 02 40 22 00"},
      {"announcement in session", inSession, 1.5,
       "   1.500 en0 00:a0:7e:01:02:03 → ff:ff:ff:ff:ff:ff cmd=e1 n=0 ctr=0/0 retry=0 sum=02ff body=" +
           std::string(kAnnounceBody) + "   ANNOUNCE MAINUNIT v2.1 in session with 02:00:00:00:00:07"},
      {"announcement idle", idle, 1.5,
       "   1.500 en0 00:a0:7e:01:02:03 → ff:ff:ff:ff:ff:ff cmd=e0 n=0 ctr=0/0 retry=0 sum=02ff body=" +
           std::string(kAnnounceBody) + "   ANNOUNCE MAINUNIT v2.1 idle"},
      {"32-byte announcement body is not an announcement", shortAnnounce, 2,
       "   2.000 en0 00:a0:7e:01:02:03 → ff:ff:ff:ff:ff:ff cmd=e1 n=0 ctr=0/0 retry=0 sum=02ff body=" +
           std::string(kAnnounceBody).substr(0, 32 * 3 - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listenLine(c.frame, "en0", c.elapsed), c.want);
  }
  EXPECT_NE(listenLine(wrapping, "en0", 0).find(" sum=2ad4 "), std::string::npos);
}

TEST(ListenMode, CaptureNeverReplacesAnEarlierRun) {
  TempFolder folder;
  // The extra 900 ms show that the seconds in the name are cut off, not rounded up to 1700000001.
  const auto start = std::chrono::system_clock::time_point(1700000000s + 900ms);
  const struct {
    const char* existing;
    const char* want;
  } steps[] = {
      {nullptr, "listen-1700000000"},
      {"listen-1700000000.txt", "listen-1700000000-2"},
      {"listen-1700000000-2.pcap", "listen-1700000000-3"},
      {"listen-1700000000-3.txt", "listen-1700000000-4"},
  };
  // Files from earlier steps stay, so the number has to climb past all of them. Either a .txt or a
  // .pcap is enough to make a name taken.
  for (const auto& s : steps) {
    if (s.existing) folder.write(s.existing, "earlier run");
    EXPECT_EQ(listenCaptureStem(folder.path(), start), folder.path() / s.want);
  }
}
