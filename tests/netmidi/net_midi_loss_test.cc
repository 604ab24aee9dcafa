// Network MIDI over a network that loses packets: Vantlow's four sessions (NetMidi, in a network
// namespace of their own, "the box") and four sessions standing in for Pro Tools' computer (a
// second NetMidi, which journals as Apple's driver does, in another namespace), joined by a veth
// pair, with nftables in Pro Tools' namespace dropping a share of the RTP MIDI datagrams both
// ways (the session commands spared: their first two bytes are FF FF; then not spared). A
// seeded HUI workload runs on all four sessions at once, both ways: Pro Tools sends fader
// positions, LEDs, track names and meters, the desk fader moves, touches and switches; then the
// strips' end state on each side is compared with what the other side sent.
//
// With the recovery journal on, every strip's fader, name and meter ends right on the desk and
// every fader at Pro Tools; an LED (a zone/port pair the journal cannot bring back when a later
// pair followed) may end wrong, and then the box's status says so. With the journal off, strips
// end wrong. Each run's counts are printed. A capture of the journal-carrying datagrams is read
// by Debian's tshark without a malformed-packet mark; the npm participant (an independent
// implementation) takes them too.
//
// Needs root (namespaces, links), ip, nft, and for their cases tshark and the npm participant;
// each case skips and says why.

#include "core/hex.h"
#include "tests/support/child_process.h"
#include "tests/support/lossy_network.h"
#include "tests/support/rtp_midi_peer.h"
#include "tests/support/temp_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace {

using namespace lossy;

Outcome lossRun(const LossRun& r, uint32_t seed, const std::function<void(Network&)>& during = {}) {
  std::string error;
  auto out = lossy::lossRun(r, seed, error, during);
  if (!error.empty()) ADD_FAILURE() << error;
  return out;
}

}  // namespace

TEST(NetMidiLoss, StripsEndRightWithTheJournalAndWrongWithout) {
  if (auto why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  const uint32_t seed = 49;
  const auto on = lossRun({true, 10, true}, seed);
  std::printf("journal on, 10 %% lost each way: %s\n", on.text().c_str());
  EXPECT_EQ(on.deskWrong, 0) << on.text();
  EXPECT_EQ(on.hostFadersWrong, 0) << on.text();
  EXPECT_TRUE(on.ledsFlagged) << "a strip's LEDs ended wrong and the status did not say so: " << on.text();
  EXPECT_GT(on.repaired, 0u) << on.text();
  const auto off = lossRun({false, 10, true}, seed);
  std::printf("journal off, 10 %% lost each way: %s\n", off.text().c_str());
  EXPECT_GT(off.deskWrong + off.hostFadersWrong, 0) << off.text();
  EXPECT_EQ(off.repaired, 0u);
  EXPECT_GE(off.deskWrong + off.deskLedsWrong + off.hostFadersWrong + off.hostSwitchesWrong,
            on.deskWrong + on.deskLedsWrong + on.hostFadersWrong + on.hostSwitchesWrong);
}

// The session commands lost too (CK, RS, and on a new connection IN): the journal's feedback
// comes later, its checkpoint moves later; the end state is the same.
TEST(NetMidiLoss, TheJournalCopesWhenSessionCommandsAreLostToo) {
  if (auto why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  const auto on = lossRun({true, 10, false}, 50);
  std::printf("journal on, 10 %% of every datagram lost each way: %s\n", on.text().c_str());
  EXPECT_EQ(on.deskWrong, 0) << on.text();
  EXPECT_EQ(on.hostFadersWrong, 0) << on.text();
  EXPECT_TRUE(on.ledsFlagged) << on.text();
}

// Debian's tshark reads every datagram the journal-carrying sessions sent, through its AppleMIDI
// and RTP-MIDI dissectors (whose journal walk checks every LENGTH against what it read), with no
// malformed-packet mark and no expert note of an error.
TEST(NetMidiLoss, TsharkReadsTheJournalCarryingDatagramsWithNoMalformedMark) {
  if (auto why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (!have("tshark")) GTEST_SKIP() << "needs tshark (scripts/deps --test installs it)";
  TempFolder folder;
  const auto capture = (folder.path() / "journal.pcap").string();
  std::unique_ptr<ChildProcess> tshark;
  const auto out = lossRun({true, 5, true}, 51, [&](Network& network) {
    tshark = ChildProcess::start("/usr/bin/tshark", network.pt.name, {"-i", "vp0", "-f", "udp", "-w", capture});
    ASSERT_TRUE(tshark);
    std::this_thread::sleep_for(1500ms);  // tshark starts capturing
  });
  ASSERT_TRUE(tshark);
  tshark->signal(SIGINT);  // it writes out the capture and ends
  auto count = [&](const std::string& filter) {
    const auto list = (folder.path() / "count.txt").string();
    // tshark's own heuristics find the AppleMIDI sessions and hand their data to RTP-MIDI.
    const std::string command = "tshark -n -r " + capture + " -Y '" + filter + "' -T fields -e frame.number > " + list;
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    std::ifstream in(list);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
  };
  const int journals = count("rtpmidi.check_Seq_num"), chapters = count("rtpmidi.cj_chapter_c_number"),
            sysex = count("rtpmidi.sj_chapter_x_data"),
            malformed = count("_ws.malformed || _ws.expert.severity >= error");
  std::printf("tshark: %d datagrams with a journal, %d with Chapter C, %d with Chapter X, %d marked malformed\n",
              journals, chapters, sysex, malformed);
  EXPECT_GT(journals, 100);
  EXPECT_GT(chapters, 0);
  EXPECT_EQ(malformed, 0);
  EXPECT_EQ(out.deskWrong, 0) << out.text();
}

// The npm participant, an implementation of its own, takes what a journaling session sends over
// the lossy link: every message it gets is one the session sent, and what it reports is no fault.
TEST(NetMidiLoss, TheNpmParticipantTakesJournalCarryingDatagrams) {
  if (auto why = skipReason(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  Network network;
  ASSERT_TRUE(network.ok);
  Side box;
  ASSERT_TRUE(box.start(network.box.name, "Vantlow ", true, {}));
  std::string error;
  auto peer = RtpMidiPeer::start(error, network.pt.name);
  ASSERT_TRUE(peer) << error;
  ASSERT_TRUE(peer->createSession("pt", "Studio Mac", kPort));
  ASSERT_TRUE(peer->invite("pt", "10.77.0.1", kPort));
  ASSERT_EQ(peer->waitConnected("pt", 20s), "Vantlow 1");
  ASSERT_TRUE(peer->waitSynced("pt", 20s));
  ASSERT_TRUE(network.lose(10));
  std::set<std::vector<uint8_t>> sent;
  for (int i = 0; i < 200; ++i) {
    const auto m = faderBytes(i % 8, (i * 37) % 1024);
    sent.insert({m.begin(), m.begin() + 3});
    sent.insert({m.begin() + 3, m.end()});
    box.sources[0]->send(m);
    std::this_thread::sleep_for(2ms);
  }
  std::this_thread::sleep_for(1500ms);
  network.lose(0);
  const auto got = peer->messages("pt");
  EXPECT_GT(got.size(), 200u);
  for (const auto& m : got) EXPECT_TRUE(sent.count(m)) << hex(m);
  EXPECT_TRUE(peer->errors().empty()) << peer->errors().front();
  EXPECT_EQ(peer->connections("pt").size(), 1u);
}
