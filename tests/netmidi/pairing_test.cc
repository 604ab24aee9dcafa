/*
 * Checks how a setting of the form "host: session name" becomes a network endpoint to invite,
 * using hand-built lists of seen sessions and no real network. The tests follow the data: one
 * value is parsed, then a whole map of values with its errors, then the parsed targets are matched
 * against what was seen. The suggestion tests run the other way, from seen sessions to setting
 * values, and the last test feeds such a suggestion back through parsing and matching. Most tests
 * are tables of cases, where an empty optional or an empty list means that nothing may be accepted
 * or chosen.
 */
#include "netmidi/pairing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ip = boost::asio::ip;

namespace {

// Builds one seen session for the tables. An empty address list is allowed and stands for a
// session that was seen but has no address yet.
SeenSession seen(const char* name, const char* host, std::vector<const char*> addresses, uint16_t port,
                 bool ours = false) {
  SeenSession s{name, host};
  // make_address throws on malformed text, so a typo in a literal stops the test instead of
  // yielding a wrong address. "fe80::1%2" carries scope id 2, which is part of the address when
  // two are compared.
  for (const char* a : addresses) s.addresses.push_back(ip::make_address(a));
  s.port = port;
  s.ours = ours;
  return s;
}

// The names accepted as keys of the pairing setting. suggestPairing is not given this list, yet
// the keys it returns must match it for a suggestion to parse without errors.
const std::vector<std::string> kOurs = {"Vantlow 1", "Vantlow 2", "Vantlow 3", "Vantlow 4"};

}  // namespace

TEST(PairTarget, ParsesHostAndSessionOrSaysWhichKeyIsBad) {
  struct Case {
    const char* value;
    std::optional<PairTarget> want;
  };
  // Spaces are trimmed around each half but kept inside it: "  Studio-Mac  :  Pro Tools 1  " gives
  // "Studio-Mac" and "Pro Tools 1". A half that is blank after trimming rejects the value. Letter
  // case and ".local" are kept as typed here, since differences in them are dealt with when hosts
  // are matched.
  const Case cases[] = {
      {"Studio-Mac: Vantlow 1", PairTarget{"Studio-Mac", "Vantlow 1"}},
      {"studio-mac.local:Session 1", PairTarget{"studio-mac.local", "Session 1"}},
      {"  Studio-Mac  :  Pro Tools 1  ", PairTarget{"Studio-Mac", "Pro Tools 1"}},
      {"Studio-Mac: Bus: A", PairTarget{"Studio-Mac", "Bus: A"}},  // split at the first ':'
      {"Vantlow 1", std::nullopt},
      {": Vantlow 1", std::nullopt},
      {"   : Vantlow 1", std::nullopt},
      {"Studio-Mac:", std::nullopt},
      {"Studio-Mac:   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("value \"") + c.value + "\"");
    // The first argument is the key being set. The expected results show it only in the error
    // text, never in the parsed target.
    auto got = parsePairTarget("Vantlow 1", c.value);
    if (c.want) {
      // ASSERT rather than EXPECT, because *got below may only be read when parsing succeeded. A
      // failure here leaves the whole test, so later rows do not run.
      ASSERT_TRUE(got) << got.error().description();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().description(),
                "Settings: networkMidi.pair.\"Vantlow 1\" must be \"host: session name\"; left out.");
    }
  }
}

TEST(Pairing, KeepsGoodValuesAndNamesEachBadKey) {
  // One bad entry must not discard the others. "vantlow 3" differs from our "Vantlow 3" only in
  // case and is still refused, so keys are matched exactly, unlike the host and session names on
  // the other side.
  Pairing p = parsePairing({{"Vantlow 1", "Studio-Mac: Session 1"},
                            {"Vantlow 2", "Session 2"},
                            {"Vantlow 4", "Studio-PC: Session 4"},
                            {"vantlow 3", "Studio-Mac: Session 3"},
                            {"Vantlow 9", "Studio-Mac: Session 9"}},
                           kOurs);
  EXPECT_EQ(p.targets, (std::map<std::string, PairTarget>{{"Vantlow 1", {"Studio-Mac", "Session 1"}},
                                                          {"Vantlow 4", {"Studio-PC", "Session 4"}}}));
  std::vector<std::string> errors;
  for (const auto& e : p.errors) errors.push_back(e.description());
  // Errors are expected in byte order of the keys, not in the order written above: "Vantlow 9"
  // comes before "vantlow 3" because 'V' sorts before 'v'. Our "Vantlow 3" has no entry, and that
  // is not an error.
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "Settings: networkMidi.pair.\"Vantlow 2\" must be \"host: session name\"; left out.",
                        "Settings: networkMidi.pair.\"Vantlow 9\" is not one of this computer's sessions; left out.",
                        "Settings: networkMidi.pair.\"vantlow 3\" is not one of this computer's sessions; left out.",
                    }));
}

// What the network shows in these cases: two computers that both publish "Vantlow 1", and
// sessions that cannot be invited.
const std::vector<SeenSession> kSeen = {
    seen("Vantlow 1", "Studio-Mac.local", {"fe80::1%2", "192.168.1.20"}, 5004),
    seen("Session 2", "Studio-Mac.local", {"fe80::1%2"}, 5100),
    seen("Session 3", "Studio-Mac.local", {}, 5200),
    seen("Vantlow 1", "Studio-PC.local", {"192.168.1.30"}, 6000),
    seen("Vantlow 1", "linux-box.local", {"192.168.1.10"}, 5004, /*ours=*/true),
};

TEST(PairedEndpoint, ChoosesTheNamedSessionOnTheNamedHostOnly) {
  struct Case {
    const char* name;
    PairTarget target;
    std::optional<ip::udp::endpoint> want;
  };
  // This session lists its link-local IPv6 address first, yet the IPv4 one is expected, so taking
  // the first address would fail these rows.
  const ip::udp::endpoint mac(ip::make_address("192.168.1.20"), 5004);
  const Case cases[] = {
      {"host as published", {"Studio-Mac.local", "Vantlow 1"}, mac},
      {"host without .local, in another case", {"STUDIO-MAC", "Vantlow 1"}, mac},
      {"host with a trailing dot", {"studio-mac.local.", "Vantlow 1"}, mac},
      {"name in another case", {"Studio-Mac", "vantlow 1"}, mac},
      {"the same name on the other host",
       {"Studio-PC", "Vantlow 1"},
       ip::udp::endpoint(ip::make_address("192.168.1.30"), 6000)},
      {"IPv6 only: its address with the interface",
       {"Studio-Mac", "Session 2"},
       ip::udp::endpoint(ip::make_address("fe80::1%2"), 5100)},
      {"a host that publishes it not", {"Other-Mac", "Vantlow 1"}, std::nullopt},
      {"a host whose name starts the same", {"Studio", "Vantlow 1"}, std::nullopt},
      {"a name only the other host has", {"Studio-PC", "Session 2"}, std::nullopt},
      {"seen without an address", {"Studio-Mac", "Session 3"}, std::nullopt},
      {"our own session", {"linux-box", "Vantlow 1"}, std::nullopt},
      {"not seen at all", {"Studio-Mac", "Session 4"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Endpoints are equal only if address, scope id and port all agree, so the right host with
    // another session's port fails.
    EXPECT_EQ(pairedEndpoint(c.target, kSeen), c.want);
  }
}

TEST(PairedEndpoint, EachPairedSessionGetsItsOwnEndpointOrNone) {
  Pairing p = parsePairing({{"Vantlow 1", "Studio-PC: Vantlow 1"},
                            {"Vantlow 2", "Studio-Mac: Session 2"},
                            {"Vantlow 3", "Studio-Mac: Session 3"}},
                           kOurs);
  // "Vantlow 1" must get port 6000 on Studio-PC although Studio-Mac's session of the same name
  // comes earlier in the list. "Vantlow 3" parses well but its target has no address, so it is
  // missing from the map rather than present with an empty endpoint.
  EXPECT_EQ(pairedEndpoints(p, kSeen), (std::map<std::string, ip::udp::endpoint>{
                                           {"Vantlow 1", {ip::make_address("192.168.1.30"), 6000}},
                                           {"Vantlow 2", {ip::make_address("fe80::1%2"), 5100}},
                                       }));
}

TEST(SuggestPairing, PairsOurSessionKWithEachHostsSessionEndingInK) {
  struct Case {
    const char* name;
    std::vector<SeenSession> seen;
    std::vector<PairingSuggestion> want;
  };
  // The number must be the whole trailing number, so "Session 12" does not count as 2 and "Session
  // 01" does not count as 1. Sessions without addresses still count, as only names and hosts
  // matter here. Duplicates are recognised by host regardless of case, while two different names
  // with the same number cancel each other. Hosts sort by numeric value, which puts Mac-9 before
  // Mac-10.
  const Case cases[] = {
      {"nothing seen", {}, {}},
      {"four sessions, seen in any order",
       {seen("Session 3", "Studio-Mac.local", {}, 5008), seen("Session 1", "Studio-Mac.local", {}, 5004),
        seen("Session 4", "Studio-Mac.local", {}, 5010), seen("Session 2", "Studio-Mac.local", {}, 5006)},
       {{"Studio-Mac",
         {{"Vantlow 1", "Studio-Mac: Session 1"},
          {"Vantlow 2", "Studio-Mac: Session 2"},
          {"Vantlow 3", "Studio-Mac: Session 3"},
          {"Vantlow 4", "Studio-Mac: Session 4"}},
         "Pair with Studio-Mac (4 sessions)"}}},
      {"a gap",
       {seen("Pro Tools 1", "studio-pc.local", {}, 5004), seen("Pro Tools 3", "studio-pc.local", {}, 5008)},
       {{"studio-pc",
         {{"Vantlow 1", "studio-pc: Pro Tools 1"}, {"Vantlow 3", "studio-pc: Pro Tools 3"}},
         "Pair with studio-pc (2 sessions)"}}},
      {"two candidates for one number: that number is left out",
       {seen("Session 1", "Studio-Mac.local", {}, 5004), seen("Pro Tools 1", "Studio-Mac.local", {}, 6004),
        seen("Session 2", "Studio-Mac.local", {}, 5006)},
       {{"Studio-Mac", {{"Vantlow 2", "Studio-Mac: Session 2"}}, "Pair with Studio-Mac (1 session)"}}},
      {"a host left with nothing is not suggested",
       {seen("Session 1", "Studio-Mac.local", {}, 5004), seen("Pro Tools 1", "Studio-Mac.local", {}, 6004)},
       {}},
      {"one session seen twice counts once",
       {seen("Session 1", "Studio-Mac.local", {"192.168.1.20"}, 5004),
        seen("Session 1", "studio-mac.local", {"fe80::1%2"}, 5004)},
       {{"Studio-Mac", {{"Vantlow 1", "Studio-Mac: Session 1"}}, "Pair with Studio-Mac (1 session)"}}},
      {"names that do not end in 1 to 4",
       {seen("Session 12", "Studio-Mac.local", {}, 1), seen("Session 0", "Studio-Mac.local", {}, 2),
        seen("Session 5", "Studio-Mac.local", {}, 3), seen("Session 01", "Studio-Mac.local", {}, 4),
        seen("Bass", "Studio-Mac.local", {}, 5), seen("4", "Studio-Mac.local", {}, 6)},
       {}},
      {"our own sessions are never suggested",
       {seen("Vantlow 1", "linux-box.local", {}, 5004, true), seen("Vantlow 2", "linux-box.local", {}, 5006, true)},
       {}},
      {"hosts in reading order, each on its own",
       {seen("Session 1", "Studio-PC.local", {}, 5004), seen("Vantlow 2", "Studio-Mac.local", {}, 5006),
        seen("Session 2", "Mac-10.local", {}, 5004), seen("Session 1", "Mac-9.local", {}, 5004)},
       {{"Mac-9", {{"Vantlow 1", "Mac-9: Session 1"}}, "Pair with Mac-9 (1 session)"},
        {"Mac-10", {{"Vantlow 2", "Mac-10: Session 2"}}, "Pair with Mac-10 (1 session)"},
        {"Studio-Mac", {{"Vantlow 2", "Studio-Mac: Vantlow 2"}}, "Pair with Studio-Mac (1 session)"},
        {"Studio-PC", {{"Vantlow 1", "Studio-PC: Session 1"}}, "Pair with Studio-PC (1 session)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the host, the pairs and the label together, so the singular and plural wording is
    // checked as well.
    EXPECT_EQ(suggestPairing(c.seen), c.want);
  }
}

// A suggestion taken as the setting invites exactly the sessions it was made from.
TEST(SuggestPairing, ATakenSuggestionInvitesTheSessionsItNamed) {
  // Both hosts publish a "Session 1", and the two sessions on Studio-Mac share an address and
  // differ only in port. A mix-up of host or session therefore shows in the endpoints.
  std::vector<SeenSession> network = {
      seen("Session 1", "Studio-Mac.local", {"192.168.1.20"}, 5004),
      seen("Session 2", "Studio-Mac.local", {"192.168.1.20"}, 5104),
      seen("Session 1", "Studio-PC.local", {"192.168.1.30"}, 5004),
  };
  auto suggestions = suggestPairing(network);
  // Must hold before suggestions[0] is read. Studio-Mac sorts before Studio-PC, so index 0 is the
  // suggestion for Studio-Mac.
  ASSERT_EQ(suggestions.size(), 2u);
  Pairing p = parsePairing(suggestions[0].pair, kOurs);
  EXPECT_TRUE(p.errors.empty());
  EXPECT_EQ(pairedEndpoints(p, network), (std::map<std::string, ip::udp::endpoint>{
                                             {"Vantlow 1", {ip::make_address("192.168.1.20"), 5004}},
                                             {"Vantlow 2", {ip::make_address("192.168.1.20"), 5104}},
                                         }));
}
