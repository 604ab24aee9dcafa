// The npm network-MIDI peer against itself, over loopback: two sessions of one process, one
// inviting the other. Tests of our own network MIDI rely on what this shows: connection with
// names as given, clock sync on the data port, bytes byte-exact both ways, order kept through a
// burst, refusal of bad input, and BY ending the other side.
#include "tests/support/rtp_midi_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Message = RtpMidiPeer::Message;

std::unique_ptr<RtpMidiPeer> startPeer() {
  std::string error;
  auto peer = RtpMidiPeer::start(error);
  EXPECT_TRUE(peer) << error;
  return peer;
}

TEST(RtpMidiPeer, TwoSessionsConnectSyncCarryBytesBothWaysAndEndWithBy) {
  auto peer = startPeer();
  ASSERT_TRUE(peer);
  auto desk = peer->createSession("desk", "Vantlow 1", 0);
  auto daw = peer->createSession("daw", "Pro Tools 1", 0);
  ASSERT_TRUE(desk && daw) << peer->error();
  // Its replies pick their socket by the parity of the port they answer.
  EXPECT_EQ(*desk % 2, 0);
  EXPECT_NE(*desk, *daw);

  ASSERT_TRUE(peer->invite("daw", "127.0.0.1", *desk)) << peer->error();
  EXPECT_EQ(peer->waitConnected("desk"), "Pro Tools 1") << peer->error();
  EXPECT_EQ(peer->waitConnected("daw"), "Vantlow 1") << peer->error();
  ASSERT_EQ(peer->connections("daw").size(), 1u);
  EXPECT_EQ(peer->connections("daw")[0].port, *desk);
  // Either side sends only after a clock sync of its own has finished.
  ASSERT_TRUE(peer->waitSynced("daw")) << peer->error();
  ASSERT_TRUE(peer->waitSynced("desk")) << peer->error();
  for (const auto& ck : peer->clocks("desk")) {
    EXPECT_EQ(ck.channel, "data");
    EXPECT_EQ(ck.peer, "Pro Tools 1");
  }

  // Two HUI control changes in running status, a sysex, a note: split into four messages.
  const std::string mixed = "b0 0f 02 2f 40 f0 00 00 66 05 00 10 01 41 42 43 44 f7 90 10 7f";
  const std::vector<Message> want = {{0xb0, 0x0f, 0x02},
                                     {0xb0, 0x2f, 0x40},
                                     {0xf0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x01, 0x41, 0x42, 0x43, 0x44, 0xf7},
                                     {0x90, 0x10, 0x7f}};
  for (const auto& [from, to] : {std::pair{"daw", "desk"}, std::pair{"desk", "daw"}}) {
    SCOPED_TRACE(std::string(from) + " to " + to);
    peer->forget(to);
    EXPECT_EQ(peer->send(from, mixed), 1) << peer->error();
    ASSERT_TRUE(peer->waitMidi(to, want.size())) << peer->error();
    EXPECT_EQ(peer->messages(to), want);
  }

  std::vector<uint8_t> burst;
  for (int i = 0; i < 200; ++i) {
    burst.push_back(static_cast<uint8_t>(0xb0 | (i % 4)));
    burst.push_back(static_cast<uint8_t>(i % 128));
    burst.push_back(static_cast<uint8_t>((i * 7) % 128));
  }
  peer->forget("desk");
  EXPECT_EQ(peer->send("daw", burst), 1) << peer->error();
  ASSERT_TRUE(peer->waitMidi("desk", 200)) << peer->error();
  EXPECT_EQ(peer->received("desk"), burst);
  EXPECT_EQ(peer->messages("desk").size(), 200u);

  EXPECT_TRUE(peer->end("desk")) << peer->error();
  EXPECT_EQ(peer->waitDisconnected("daw"), "Vantlow 1") << peer->error();
  EXPECT_TRUE(peer->connections("daw").empty());
  EXPECT_TRUE(peer->errors().empty()) << peer->errors().front();
}

TEST(RtpMidiPeer, RefusesWhatItCannotSendOrDo) {
  auto peer = startPeer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->createSession("a", "Pro Tools 1", 0)) << peer->error();
  struct Case {
    const char* name;
    const char* hex;
    const char* because;
  };
  const Case cases[] = {
      {"data byte first", "0f 02", "no status"},
      {"cut short", "b0 0f", "cut short"},
      {"sysex without F7", "f0 00 01", "F7"},
      {"F7 alone", "f7", "F7 without F0"},
      {"not hex", "b0 zz 01", "not one hex byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(peer->send("a", std::string(c.hex)));
    EXPECT_NE(peer->error().find(c.because), std::string::npos) << peer->error();
  }
  EXPECT_FALSE(peer->send("nosuch", std::string("90 00 00")));
  EXPECT_FALSE(peer->invite("nosuch", "127.0.0.1", 5004));
  EXPECT_FALSE(peer->createSession("a", "again", 0));
  EXPECT_FALSE(peer->end("nosuch"));
  // Nobody connected: nothing refused, nobody reached.
  EXPECT_EQ(peer->send("a", std::string("90 00 00")), 0);
  EXPECT_TRUE(peer->sync());
}

}  // namespace
