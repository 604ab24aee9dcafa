/*
 * Checks the text that lists the sessions seen on the network, and the two rules below it: when
 * two host names mean the same computer, and in which order names are sorted. The line groups
 * sessions by host, shows a host without its .local suffix, and leaves out entries marked as ours.
 * The host and order rules are also tested alone, since a fault there would otherwise only show as
 * a misplaced or repeated name.
 */
#include "netmidi/seen_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fills name and host in declaration order and sets `ours` by name.
SeenSession seen(const char* name, const char* host, bool ours = false) {
  SeenSession s{name, host};
  s.ours = ours;
  return s;
}

}  // namespace

TEST(SeenLine, ListsOtherHostsAndTheirSessionsInReadingOrder) {
  struct Case {
    const char* name;
    std::vector<SeenSession> seen;
    const char* want;
  };
  // Only the `ours` flag hides a session, not its host: the last row still shows linux-box for the
  // entry that lacks the flag.
  const Case cases[] = {
      {"nothing", {}, "Seen on the network: no other sessions"},
      {"only ours", {seen("Vantlow 1", "linux-box.local", true)}, "Seen on the network: no other sessions"},
      {"two hosts, sorted, ours left out",
       {seen("Session 1", "Studio-PC.local"), seen("Vantlow 2", "Studio-Mac.local"),
        seen("Vantlow 1", "linux-box.local", true), seen("Vantlow 1", "Studio-Mac.local")},
       "Seen on the network: Studio-Mac \u2014 Vantlow 1, Vantlow 2; Studio-PC \u2014 Session 1"},
      {"numbers in names read as numbers",
       {seen("Session 10", "Studio-Mac.local"), seen("Session 2", "Studio-Mac.local")},
       "Seen on the network: Studio-Mac \u2014 Session 2, Session 10"},
      {"one host in two spellings, one session seen twice",
       {seen("Session 1", "Studio-Mac.local"), seen("Session 1", "studio-mac.local."),
        seen("Session 2", "STUDIO-MAC.LOCAL")},
       "Seen on the network: Studio-Mac \u2014 Session 1, Session 2"},
      {"a session of another program on this computer is shown",
       {seen("Session 1", "linux-box.local"), seen("Vantlow 1", "linux-box.local", true)},
       "Seen on the network: linux-box \u2014 Session 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seenLine(c.seen), c.want);
  }
}

TEST(HostNames, LabelAndSameHost) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
    const char* labelOfA;
  };
  // An empty name matches nothing, not even another empty one, whereas the bare suffix matches
  // itself.
  const Case cases[] = {
      {"Studio-Mac.local", "studio-mac", true, "Studio-Mac"},
      {"Studio-Mac.local.", "STUDIO-MAC.LOCAL", true, "Studio-Mac"},
      {"Studio-Mac.LOCAL", "Studio-Mac", true, "Studio-Mac"},
      {"Studio-Mac", "Studio-Mac2", false, "Studio-Mac"},
      {"Studio Mac", "Studio-Mac", false, "Studio Mac"},  // a space is not a hyphen
      {"studio.example.com", "studio", false, "studio.example.com"},
      {".local", ".local", true, ".local"},  // a name that is only the suffix stays whole
      {"", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(sameHost(c.a, c.b), c.same);
    // The comparison must not depend on which name comes first.
    EXPECT_EQ(sameHost(c.b, c.a), c.same);
    EXPECT_EQ(hostLabel(c.a), c.labelOfA);
  }
}

// Reading order is a strict weak order (sorting relies on it) that reads numbers as numbers.
TEST(ReadingOrder, SortsAsAPersonReads) {
  // Each entry must sort strictly before all later ones, so no two may tie. Case is ignored, yet
  // "Session 01" and "Session 1", equal as numbers, still have a fixed order.
  const std::vector<std::string> sorted = {"",           "a",           "B",          "Mac-2",     "Mac-9",
                                           "Mac-10",     "mac-11",      "Session 01", "Session 1", "Session 2",
                                           "Session 10", "Session 10b", "session 100"};
  // Goes through all pairs, not just neighbours, because an order can be right between neighbours
  // and still fail further apart.
  for (size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_FALSE(readingOrder(sorted[i], sorted[i])) << sorted[i];
    for (size_t j = i + 1; j < sorted.size(); ++j) {
      EXPECT_TRUE(readingOrder(sorted[i], sorted[j])) << sorted[i] << " before " << sorted[j];
      EXPECT_FALSE(readingOrder(sorted[j], sorted[i])) << sorted[j] << " not before " << sorted[i];
    }
  }
}
