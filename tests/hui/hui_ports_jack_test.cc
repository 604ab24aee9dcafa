// The four HUI ports on the JACK fixture's server, with a pretend Pro Tools written on libjack
// (a witness that keeps every event): Pro Tools' heaviest bursts arrive whole and in order
// both ways.
#include "core/mutex.h"
#include "hui/hui_port.h"
#include "hui/jack_midi_backend.h"
#include "hui/rtmidi_backend.h"
#include "tests/support/hui_repaint.h"
#include "tests/support/jack_peer.h"

#include <gtest/gtest.h>

#include <thread>
#include <variant>

namespace {

using Clock = std::chrono::steady_clock;
using Events = std::vector<std::vector<uint8_t>>;

class HUIPortsOnJack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RtMidiBackend::chooseApi() != RtMidi::UNIX_JACK) GTEST_SKIP() << "this machine's MIDI system is ALSA";
    auto bank = HUIBank::create(backend_, 4);
    ASSERT_TRUE(bank) << bank.error().description();
    bank_ = std::make_unique<HUIBank>(std::move(*bank));
    for (int p = 0; p < 4; ++p)
      bank_->port(p).setOnEvent([this, p](const HUIIn& e) {
        if (std::holds_alternative<HUIIn::Ping>(e.event)) return;
        MutexLock lock(lock_);
        got_[size_t(p)].push_back(e);
      });
    std::string error;
    peer_ = JackPeer::connect({"Vantlow 1", "Vantlow 2", "Vantlow 3", "Vantlow 4"}, error);
    ASSERT_TRUE(peer_) << error;
    for (int p = 0; p < 4; ++p) ASSERT_TRUE(peer_->pingUntilAnswered(p)) << "Vantlow " << p + 1 << " did not answer";
  }
  void TearDown() override { peer_.reset(); }

  std::vector<HUIIn> got(int port) {
    MutexLock lock(lock_);
    return got_[size_t(port)];
  }
  bool waitEvents(int port, size_t count) {
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
      if (got(port).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  JackMidiBackend backend_;
  std::unique_ptr<HUIBank> bank_;
  std::unique_ptr<JackPeer> peer_;
  Mutex lock_;
  std::array<std::vector<HUIIn>, 4> got_ GUARDED_BY(lock_);
};

// What the HUI protocol says each repaint message means.
std::vector<HUIIn> expected(const std::vector<RepaintStrip>& strips) {
  std::vector<HUIIn> out;
  for (size_t s = 0; s < strips.size(); ++s) {
    const RepaintStrip& r = strips[s];
    const int channel = int(s);
    out.push_back(HUIIn::scribble(channel, r.name));
    out.push_back(HUIIn::fader(channel, r.fader));
    for (size_t i = 0; i < 4; ++i) out.push_back(HUIIn::led(channel, kRepaintLedKeys[i], r.leds[i]));
    out.push_back(HUIIn::ring(channel, r.ring));
    out.push_back(HUIIn::meter(channel, false, r.meterLeft));
    out.push_back(HUIIn::meter(channel, true, r.meterRight));
  }
  return out;
}

size_t byteCount(const Events& events) {
  size_t n = 0;
  for (const auto& e : events) n += e.size();
  return n;
}

TEST_F(HUIPortsOnJack, RepaintOfAllFourPortsInOneCycleArrivesWhole) {
  std::vector<Events> cycle(4);
  std::vector<std::vector<HUIIn>> want(4);
  for (int p = 0; p < 4; ++p) {
    // Two repaints back to back: well over 2 KiB in the cycle.
    for (int round : {1, 2}) {
      auto strips = repaintStrips(p, round);
      auto events = repaintEvents(strips);
      cycle[size_t(p)].insert(cycle[size_t(p)].end(), events.begin(), events.end());
      auto meaning = expected(strips);
      want[size_t(p)].insert(want[size_t(p)].end(), meaning.begin(), meaning.end());
    }
  }
  // On port 1, a name that straddles byte 256 of the cycle: meters (3 bytes) and a program
  // change (2 bytes, no event) bring its first byte to 250.
  Events lead;
  std::vector<HUIIn> leadMeaning;
  for (int i = 0; i < 82; ++i) {  // 246 bytes
    lead.push_back({0xA0, 0x05, 0x07});
    leadMeaning.push_back(HUIIn::meter(5, false, 7));
  }
  lead.push_back({0xC0, 0x01});
  lead.push_back({0xC0, 0x02});
  ASSERT_EQ(byteCount(lead), 250u);
  lead.push_back({0xF0, 0x00, 0x00, 0x66, 0x05, 0x00, 0x10, 0x03, 'C', 'u', 't', '!', 0xF7});
  leadMeaning.push_back(HUIIn::scribble(3, "Cut!"));
  cycle[0].insert(cycle[0].begin(), lead.begin(), lead.end());
  want[0].insert(want[0].begin(), leadMeaning.begin(), leadMeaning.end());

  size_t total = 0;
  for (const auto& c : cycle) total += byteCount(c);
  ASSERT_GT(total, 3000u);
  ASSERT_TRUE(peer_->sendCycle(cycle)) << "the pretend Pro Tools could not send it in one cycle";
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE("Vantlow " + std::to_string(p + 1));
    EXPECT_TRUE(waitEvents(p, want[size_t(p)].size()));
    EXPECT_EQ(got(p), want[size_t(p)]);
  }
}

TEST_F(HUIPortsOnJack, ThousandSwitchPressesInOneBurstReachProToolsInOrder) {
  Events want;
  for (int i = 0; i < 1000; ++i) {
    const int zone = i % 30, port = i % 8;
    for (bool down : {true, false}) {
      bank_->port(0).switchPress(zone, port, down);
      want.push_back({0xB0, 0x0F, uint8_t(zone)});
      want.push_back({0xB0, 0x2F, uint8_t(port + (down ? 0x40 : 0))});
    }
  }
  EXPECT_TRUE(peer_->waitReceived(0, want.size()));
  EXPECT_EQ(peer_->received(0), want);
}

// What one cycle brings to a port is handed on in one piece: the desk then sends it as one job
// and one frame per unit. Handing it on event by event made a frame of nearly every event (a
// whole core's worth of frames under Pro Tools' fader load).
TEST_F(HUIPortsOnJack, OneCycleReachesEachPortAsOneRun) {
  // Sizes of the runs each port handed on, under lock_; shared with the ports, which outlive
  // this test's body.
  auto shared = std::make_shared<std::array<std::vector<size_t>, 4>>();
  auto& runs = *shared;
  for (int p = 0; p < 4; ++p)
    bank_->port(p).setOnEvents([this, p, shared](std::span<const HUIIn> events) {
      MutexLock lock(lock_);
      (*shared)[size_t(p)].push_back(events.size());
    });
  std::vector<Events> cycle(4);
  for (int p = 0; p < 4; ++p)
    for (uint8_t s = 0; s < 8; ++s) {
      cycle[size_t(p)].push_back({0xB0, s, uint8_t(0x10 + p)});
      cycle[size_t(p)].push_back({0xB0, uint8_t(0x20 + s), 0x40});
    }
  ASSERT_TRUE(peer_->sendCycle(cycle)) << "the pretend Pro Tools could not send it in one cycle";
  auto done = [&] {
    MutexLock lock(lock_);
    for (const auto& r : runs)
      if (r.empty()) return false;
    return true;
  };
  for (auto end = Clock::now() + std::chrono::seconds(10); !done() && Clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // anything split off comes late
  MutexLock lock(lock_);
  for (int p = 0; p < 4; ++p)
    EXPECT_EQ(runs[size_t(p)], std::vector<size_t>{8}) << "Vantlow " << p + 1 << ": eight fader moves, one run";
}

}  // namespace
