// The menu line and the status report of a session name it as it is published: a session
// renamed on a name collision must not be shown under a name peers do not see.
#include "netmidi/net_midi.h"

#include <gtest/gtest.h>

namespace {

NetMidi::SessionStatus session(const char* published, bool connected) {
  NetMidi::SessionStatus s;
  s.name = "Vantlow 1";
  s.publishedName = published;
  s.controlPort = 5004;
  if (connected) {
    NetSession::PeerStatus p;
    p.name = "Studio Mac";
    p.control = {boost::asio::ip::make_address("192.168.1.20"), 5004};
    p.connected = true;
    s.peers.push_back(p);
  }
  return s;
}

struct NameCase {
  const char* what;
  const char* published;
  bool connected;
  const char* line;
};
const NameCase kNames[] = {
    {"published as configured", "Vantlow 1", false, "Vantlow 1 — waiting for Pro Tools' computer"},
    {"renamed, waiting", "Vantlow 1 #2", false, "Vantlow 1 #2 — waiting for Pro Tools' computer"},
    {"renamed, connected", "Vantlow 1 #2", true, "Vantlow 1 #2 — connected to Studio Mac (192.168.1.20)"},
    {"not told yet", "", false, "Vantlow 1 — waiting for Pro Tools' computer"},
};

TEST(NetworkSessionStatus, NamesTheSessionAsPublished) {
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.what);
    const auto s = session(c.published, c.connected);
    EXPECT_EQ(networkSessionLine(s), c.line);
    const std::string line = c.line;
    EXPECT_EQ(networkMidiReport({s}).at(0).at("session"), line.substr(0, line.find(" — ")));
  }
}

}  // namespace
