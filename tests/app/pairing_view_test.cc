// Our sessions' partners as the page shows them (app/pairing_view.h): each state from what
// network MIDI pushed and its report.
#include "app/pairing_view.h"

#include "netmidi/net_midi_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>

using boost::asio::ip::udp;
using nlohmann::json;

TEST(PartnersView, EachSessionsPartnerAndHowFarItGot) {
  struct Case {
    const char* name;
    std::string pairedWith;
    std::optional<udp::endpoint> pairedAt;
    json report;  // the session's row of networkMidiReport
    json want;
  };
  const udp::endpoint mac(boost::asio::ip::make_address("10.77.0.2"), 5104);
  const udp::endpoint macV6(boost::asio::ip::make_address("fe80::1"), 5106);
  const Case cases[] = {
      {"paired and connected",
       "Studio-Mac: Pro Tools 1",
       mac,
       {{"session", "Vantlow 1"}, {"state", "connected"}, {"since", "14:03:22"}},
       {{"session", "Vantlow 1"},
        {"paired_with", "Studio-Mac: Pro Tools 1"},
        {"seen_at", "10.77.0.2 port 5104"},
        {"state", "connected"},
        {"since", "14:03:22"}}},
      {"paired, seen and invited",
       "Studio-Mac: Pro Tools 2",
       macV6,
       {{"session", "Vantlow 2"}, {"state", "waiting"}},
       {{"session", "Vantlow 2"},
        {"paired_with", "Studio-Mac: Pro Tools 2"},
        {"seen_at", "fe80::1 port 5106"},
        {"state", "invited"}}},
      {"paired, never seen",
       "Studio-Mac: Pro Tools 3",
       std::nullopt,
       {{"session", "Vantlow 3"}, {"state", "waiting"}},
       {{"session", "Vantlow 3"}, {"paired_with", "Studio-Mac: Pro Tools 3"}, {"seen_at", ""}, {"state", "not seen"}}},
      {"unpaired, published under another name",
       "",
       std::nullopt,
       {{"session", "Vantlow 4 #2"}, {"state", "waiting"}},
       {{"session", "Vantlow 4 #2"}, {"paired_with", ""}, {"seen_at", ""}, {"state", "unpaired"}}},
      {"unpaired, connected by invitation",
       "",
       std::nullopt,
       {{"session", "Vantlow 1"}, {"state", "connected"}, {"since", "09:00:01"}},
       {{"session", "Vantlow 1"}, {"paired_with", ""}, {"seen_at", ""}, {"state", "connected"}, {"since", "09:00:01"}}},
      {"no report row yet",
       "",
       std::nullopt,
       json(),
       {{"session", "Vantlow 1"}, {"paired_with", ""}, {"seen_at", ""}, {"state", "unpaired"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetSessionStatus s;
    s.name = "Vantlow 1";
    s.pairedWith = c.pairedWith;
    s.pairedAt = c.pairedAt;
    const json got = partnersView({s}, c.report.is_null() ? json::array() : json::array({c.report}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.want);
  }
}
