// The HUI ports on the real MIDI system (the ALSA sequencer, or the JACK server of the test
// fixture), with a pretend Pro Tools connected to them as a separate client. Every case runs
// on both backends that can carry them: RtMidi, and JACK straight through libjack (what the
// program takes when there is no ALSA sequencer).
#include "hui/rtmidi_backend.h"

#include "hui/jack_midi_backend.h"

#include "core/hex.h"
#include "hui/hui_port.h"
#include "selftest/fake_pro_tools.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <mutex>

namespace {

std::vector<uint8_t> bytes(const std::string& text) { return fromHex(text).value_or(std::vector<uint8_t>{}); }

// Collects a port's events, which come on the MIDI system's thread.
class Events {
 public:
  void add(const HUIIn& e) {
    if (std::holds_alternative<HUIIn::Ping>(e.event)) return;  // the peer's handshake
    {
      std::lock_guard lock(lock_);
      got_.push_back(describe(e));
    }
    changed_.notify_all();
  }
  std::vector<std::string> wait(size_t count) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.size() >= count; });
    return got_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> got_;
};

struct Backend {
  const char* name;
  std::unique_ptr<MidiBackend> (*make)();
  bool jackOnly;  // talks to JACK whatever the machine has
};
const Backend kBackends[] = {
    {"RtMidi", [] -> std::unique_ptr<MidiBackend> { return std::make_unique<RtMidiBackend>(); }, false},
    {"JackDirect", [] -> std::unique_ptr<MidiBackend> { return std::make_unique<JackMidiBackend>(); }, true},
};

void PrintTo(const Backend& b, std::ostream* out) { *out << b.name; }

class RealMidi : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // The pretend Pro Tools is on the ALSA sequencer when there is one.
    if (GetParam().jackOnly && RtMidiBackend::chooseApi() != RtMidi::UNIX_JACK)
      GTEST_SKIP() << "this machine's MIDI system is the ALSA sequencer";
    backend_ = GetParam().make();
    auto made = HUIBank::create(*backend_, 4);
    ASSERT_TRUE(made) << made.error().description();
    bank_.emplace(std::move(*made));
  }

  std::unique_ptr<FakeProTools> peer(int port) {
    auto p = FakeProTools::create(portName(port), "Pro Tools");
    EXPECT_TRUE(p) << p.error().description();
    if (!p) return nullptr;
    return std::move(*p);
  }
  static std::string portName(int port) { return "Vantlow " + std::to_string(port + 1); }

  Events events_;  // before the ports: an event that comes while they close still finds it
  std::unique_ptr<MidiBackend> backend_;
  std::optional<HUIBank> bank_;
};

INSTANTIATE_TEST_SUITE_P(Backends, RealMidi, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RealMidi, PeerSeesFourSourcesAndDestinations) {
  auto sources = FakeProTools::sourceNames(), dests = FakeProTools::destinationNames();
  for (int i = 0; i < 4; ++i) {
    std::string name = portName(i);
    auto is = [&](const std::string& listed) { return FakeProTools::names(listed, name); };
    EXPECT_EQ(std::count_if(sources.begin(), sources.end(), is), 1) << name;
    EXPECT_EQ(std::count_if(dests.begin(), dests.end(), is), 1) << name;
  }
}

TEST_P(RealMidi, PingIsAnsweredOnTheSamePort) {
  std::vector<std::unique_ptr<FakeProTools>> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(peer(i));
  for (auto& p : peers) ASSERT_TRUE(p);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    FakeProTools& p = *peers[size_t(i)];
    // Nothing reached this peer before it pinged: no answer went out on another port.
    EXPECT_TRUE(p.received().empty());
    auto before = HUIPort::Clock::now();
    ASSERT_TRUE(p.pingUntilAnswered());
    auto received = p.received();
    for (size_t at = 0; at < received.size(); at += 3)
      EXPECT_EQ(hex(std::span(received).subspan(at, std::min<size_t>(3, received.size() - at))), "90 00 7f");
    EXPECT_GE(bank_->port(i).lastPing(), before);
    EXPECT_TRUE(bank_->port(i).connected());
  }
}

TEST_P(RealMidi, BytesFromTheDawArriveAsEventsInOrder) {
  bank_->port(1).setOnEvent([this](const HUIIn& e) { events_.add(e); });
  auto p = peer(1);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->pingUntilAnswered());
  p->forget();
  const char* sent[] = {
      "b0 02 55",                                    // fader 2, high half
      "b0 22 30",                                    // and low half
      "f0 00 00 66 05 00 10 01 41 75 64 31 f7",      // strip 1 "Aud1"
      "b0 0c 03", "b0 2c 42",                        // zone 3, port 2 lit
      "f0 00 00 66 05 00 10",                        // a strip name in two events
      "02 56 6f 78 20 f7",
      "a0 13 1c",                                    // meter
      "b0 07 7f", "b0 27 70",                        // fader 7 at the top
  };
  for (const char* s : sent) p->sendEvent(bytes(s));
  std::vector<std::string> want = {"fader(2, 683)",         "scribble(1, \"Aud1\")", "led(3, 2, on)",
                                   "scribble(2, \"Vox \")", "meter(3, right, 12)",  "fader(7, 1023)"};
  EXPECT_EQ(events_.wait(want.size()), want);
}

TEST_P(RealMidi, BytesVantlowSendsArriveByteExact) {
  auto p = peer(3);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->pingUntilAnswered());
  p->forget();
  HUIPort& port = bank_->port(3);
  port.touch(4, true);
  port.fader(4, 683);
  port.vpot(2, -1);
  port.switchPress(0x0E, 3, true);
  port.jog(70);
  port.touch(4, false);
  std::string want =
      "b0 0f 04 b0 2f 40 b0 04 55 b0 24 30 b0 42 01 b0 0f 0e b0 2f 43 b0 0d 7f b0 0f 04 b0 2f 00";
  ASSERT_TRUE(p->waitReceived(bytes(want).size()));
  EXPECT_EQ(hex(p->received()), want);
}

TEST(RealMidiAbsent, NoMidiSystemIsSaidInPlainWords) {
  std::error_code ec;
  if (std::filesystem::exists("/dev/snd/seq", ec)) GTEST_SKIP() << "this machine has an ALSA sequencer";
  const char* was = std::getenv("JACK_DEFAULT_SERVER");
  std::string saved = was ? was : "";
  setenv("JACK_DEFAULT_SERVER", ("vantlow-absent-" + std::to_string(getpid())).c_str(), 1);
  for (const Backend& b : kBackends) {
    SCOPED_TRACE(b.name);
    auto backend = b.make();
    auto bank = HUIBank::create(*backend, 4);
    if (bank) {
      ADD_FAILURE() << "made the ports with no MIDI system";
      continue;
    }
    EXPECT_EQ(bank.error().description(),
              "MIDI client (JACK) found no MIDI system: this computer has no ALSA sequencer "
              "(/dev/snd/seq) and no JACK server is running.");
  }
  if (was) setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1); else unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
