// Pairing end to end: the real vantlow on one host finds the Mac's four sessions by mDNS on
// another host and invites them, follows them when the Mac restarts them on other ports, and
// never invites a session of the same name on a third host name (tests/support/paired_studio.h
// sets the two hosts up). The status report the assistant receives names each session's
// partner and what is seen on the network.
#include "core/hex.h"
#include "tests/support/paired_studio.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Bounds on a fault, not measures of speed: mDNS probing, announcing and the invitations take
// a few seconds, and a Mac that restarts its sessions is back within this for the user.
constexpr auto kReconnect = 15s;

class NetworkMidiPairing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = PairedStudio::skipReason(); !why.empty()) GTEST_SKIP() << why;
    // The pretend assistant inside host a, where the program reaches it on loopback.
    assistant = ChildProcess::start(FAKE_ASSISTANT, studio.a.ns(), {});
    ASSERT_TRUE(assistant);
    auto listening = assistant->waitFor([](auto& l) { return l.starts_with("listening on "); }, 10s);
    ASSERT_TRUE(listening);
    ASSERT_TRUE(studio.start("ws://" + listening->substr(std::string("listening on ").size()) + "/link"))
        << studio.error << "\n"
        << studio.logs();
  }

  // The next status push (one comes every 5 s) that lists our four sessions and satisfies
  // `more`; nothing after 30 s.
  std::optional<json> statusWhere(const std::function<bool(const json&)>& more) {
    std::optional<json> found;
    assistant->waitFor(
        [&](const std::string& l) {
          if (!l.starts_with("text ") || l.find("\"type\":\"status\"") == std::string::npos) return false;
          json s = json::parse(l.substr(5), nullptr, false);
          if (!s.is_object() || !s["network_midi"].is_array() || s["network_midi"].size() != 4) return false;
          if (!more(s)) return false;
          found = s;
          return true;
        },
        30s);
    return found;
  }
  bool allConnected(const json& s) {
    for (int k = 0; k < PairedStudio::kSessions; ++k)
      if (s["network_midi"][k].value("state", "") != "connected") return false;
    return true;
  }
  // The log line of session k's invitation to its partner at the Mac's port for it now.
  std::string inviteLine(int k, const std::string& address = "10.77.0.2") {
    return "Network MIDI: Vantlow " + std::to_string(k + 1) + " invites \"" + studio.partner(k) + "\" at " + address +
           " port " + std::to_string(studio.macPort(k)) + ".";
  }

  PairedStudio studio;
  std::unique_ptr<ChildProcess> assistant;
};

// From start-up to a Mac that restarts its sessions on other ports, and a session of the
// paired name published under another host name.
TEST_F(NetworkMidiPairing, InvitesThePairedMacWhereverItPublishesItsSessionsAndNoOneElse) {
  // 1. The Mac's sessions appear on the network: each of ours invites its partner there.
  ASSERT_TRUE(studio.startMac()) << studio.error;
  for (int k = 0; k < PairedStudio::kSessions; ++k)
    EXPECT_EQ(studio.mac->waitConnected(PairedStudio::macId(k), 30s), "Vantlow " + std::to_string(k + 1))
        << PairedStudio::macName(k) << " was not invited\n"
        << studio.logs();
  ASSERT_TRUE(studio.mac->waitSynced(PairedStudio::macId(0), 30s));
  EXPECT_TRUE(studio.deskMoveArrives(20s))
      << "desk fader move did not reach the Mac: " << hex(studio.mac->received(PairedStudio::macId(0)));
  for (int k = 0; k < PairedStudio::kSessions; ++k)
    EXPECT_EQ(count(studio.logs(), inviteLine(k)), 1) << inviteLine(k) << "\n" << studio.logs();
  // The status report: each session's partner, and the Mac's four sessions seen.
  auto status = statusWhere([&](const json& s) { return allConnected(s); });
  ASSERT_TRUE(status) << "no status report with all four sessions connected";
  for (int k = 0; k < PairedStudio::kSessions; ++k) {
    const json& session = (*status)["network_midi"][k];
    EXPECT_EQ(session["paired_with"], studio.partner(k)) << session.dump();
    EXPECT_EQ(session["peer"], PairedStudio::macName(k)) << session.dump();
    EXPECT_EQ(session["address"], "10.77.0.2") << session.dump();
  }
  EXPECT_EQ((*status)["seen_on_network"]["sessions"].size(), 4u) << status->dump();

  // 2. The Mac restarts its network MIDI on other ports: withdrawn, goodbye, published again.
  //    Nothing is touched here; the sessions come back by themselves.
  studio.stopMac();
  ASSERT_TRUE(studio.startMac()) << studio.error;
  for (int k = 0; k < PairedStudio::kSessions; ++k)
    EXPECT_EQ(studio.mac->waitConnected(PairedStudio::macId(k), kReconnect), "Vantlow " + std::to_string(k + 1))
        << PairedStudio::macName(k) << " was not invited at its new port " << studio.macPort(k) << "\n"
        << studio.logs();
  ASSERT_TRUE(studio.mac->waitSynced(PairedStudio::macId(0), 30s));
  EXPECT_TRUE(studio.deskMoveArrives(20s)) << "desk fader move did not reach the Mac after its restart";
  for (int k = 0; k < PairedStudio::kSessions; ++k) EXPECT_EQ(count(studio.logs(), inviteLine(k)), 1) << inviteLine(k);

  // 3. "Pro Tools 1" leaves the Mac, and a session of that name is published under another
  //    host name ("impostor.local", an address of its own on the link) with a participant
  //    listening there: seen, but never invited. Then the Mac publishes it again, and it is.
  ASSERT_TRUE(studio.mac->end(PairedStudio::macId(0)));
  studio.published[0].stop();
  ASSERT_TRUE(shell("ip -n " + studio.b.ns() + " addr add 10.77.0.3/24 dev mdns0"));
  Daemon impostorAddress = studio.b.publishAddress("impostor.local", "10.77.0.3");
  ASSERT_TRUE(impostorAddress);
  const int impostorPort = 7004;
  ASSERT_TRUE(studio.mac->createSession("impostor", PairedStudio::macName(0), impostorPort)) << studio.mac->error();
  Daemon impostor = studio.b.publish(PairedStudio::macName(0), PairedStudio::kType, impostorPort, "impostor.local");
  ASSERT_TRUE(impostor);
  status = statusWhere([&](const json& s) {
    for (const auto& seen : s["seen_on_network"]["sessions"])
      if (seen.value("host", "") == "impostor" && seen.value("session", "") == PairedStudio::macName(0) &&
          seen.value("port", 0) == impostorPort)
        return s["network_midi"][0].value("state", "") == "waiting";
    return false;
  });
  ASSERT_TRUE(status) << "the impostor was not seen on the network, or Vantlow 1 stayed connected";
  EXPECT_EQ((*status)["network_midi"][0]["paired_with"], studio.partner(0)) << status->dump();
  EXPECT_EQ(studio.mac->waitConnected("impostor", 10s), std::nullopt)
      << "a session of the paired name on another host was invited";
  const std::string logs = studio.logs();
  EXPECT_NE(logs.find("found \"Pro Tools 1\" on impostor at 10.77.0.3 port 7004."), std::string::npos) << logs;
  EXPECT_EQ(count(logs, "\" at 10.77.0.3 port"), 0) << "an invitation went to the impostor:\n" << logs;

  ASSERT_TRUE(studio.mac->end("impostor"));
  impostor.stop();
  const int backPort = 7104;
  ASSERT_TRUE(studio.mac->createSession(PairedStudio::macId(0), PairedStudio::macName(0), backPort));
  studio.published[0] = studio.b.publish(PairedStudio::macName(0), PairedStudio::kType, backPort);
  ASSERT_TRUE(studio.published[0]);
  EXPECT_EQ(studio.mac->waitConnected(PairedStudio::macId(0), kReconnect), "Vantlow 1")
      << "the Mac's own \"Pro Tools 1\" was not invited after the impostor\n"
      << studio.logs();
  EXPECT_FALSE(studio.vantlow->wait(0ms)) << "vantlow ended";
}

}  // namespace
