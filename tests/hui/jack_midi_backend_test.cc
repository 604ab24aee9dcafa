// The JACK backend on the fixture's JACK server, with a pretend Pro Tools (RtMidi, clients of
// its own) on "Vantlow 1": port names as peers see them, bytes both ways, bursts, and
// endpoints going away while the peer still sends. What JACK carries is deterministic, so a
// case runs again only when the JACK server reports an xrun during it (a cycle some client
// did not finish, whose events the server dropped): that loss is the loaded machine's, not
// ours. A fault of ours fails on the first try.
#include "core/mutex.h"
#include "hui/jack_midi_backend.h"

#include "core/hex.h"
#include "hui/hui_port.h"
#include "hui/rtmidi_backend.h"
#include "core/log.h"
#include "selftest/fake_pro_tools.h"
#include "tests/support/eventually.h"
#include "tests/support/jack_peer.h"
#include "tests/support/logged_lines.h"
#include "tests/support/private_jack.h"

#include <gtest/gtest.h>

#include <RtMidi.h>
#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <set>
#include <thread>

namespace {

std::vector<uint8_t> bytes(const std::string& text) { return fromHex(text).value_or(std::vector<uint8_t>{}); }

// What reaches a destination, on JACK's process thread.
class Arrivals {
 public:
  void add(std::span<const uint8_t> packet) {
    {
      MutexLock lock(lock_);
      bytes_.insert(bytes_.end(), packet.begin(), packet.end());
    }
    changed_.notify_all();
  }
  bool wait(size_t count) {
    MutexLock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&]() REQUIRES(lock_) { return bytes_.size() >= count; });
  }
  std::vector<uint8_t> take() {
    MutexLock lock(lock_);
    return std::exchange(bytes_, {});
  }

 private:
  Mutex lock_;
  std::condition_variable_any changed_;
  std::vector<uint8_t> bytes_ GUARDED_BY(lock_);
};

// A JACK that is not the ALSA sequencer's stand-in: these cases need the JACK server itself.
bool jackIsTheSystem() { return RtMidiBackend::chooseApi() == RtMidi::UNIX_JACK; }

// "Vantlow 1" on JackMidiBackend, recording what arrives and answering the peer's ping
// (90 00 00) with 90 00 7f, with the peer connected and both directions shown to carry.
class JackPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!jackIsTheSystem()) GTEST_SKIP() << "this machine's MIDI system is the ALSA sequencer";
    auto client = backend_.createClient("Vantlow");
    ASSERT_TRUE(client) << client.error().description();
    client_ = std::move(*client);
    auto source = client_->createSource("Vantlow 1");
    ASSERT_TRUE(source) << source.error().description();
    source_ = std::move(*source);
    auto dest = client_->createDestination("Vantlow 1", [this](std::span<const uint8_t> packet) {
      if (std::ranges::search(packet, std::array<uint8_t, 3>{0x90, 0x00, 0x00}).empty()) {
        arrivals_.add(packet);
      } else {
        source_->send(bytes("90 00 7f"));
      }
    });
    ASSERT_TRUE(dest) << dest.error().description();
    dest_ = std::move(*dest);
    auto peer = FakeProTools::create("Vantlow 1", "Pro Tools");
    ASSERT_TRUE(peer) << peer.error().description();
    peer_ = std::move(*peer);
    ASSERT_TRUE(peer_->pingUntilAnswered());
    peer_->forget();
  }
  void TearDown() override {
    peer_.reset();
    dest_.reset();
    source_.reset();
  }

  JackMidiBackend backend_;
  std::unique_ptr<MidiClient> client_;
  std::unique_ptr<MidiSource> source_;
  std::unique_ptr<MidiDestination> dest_;
  Arrivals arrivals_;
  std::unique_ptr<FakeProTools> peer_;
};

// The JACK server's xruns, counted through a client of its own.
class Xruns {
 public:
  Xruns() {
    client_ = jack_client_open("xrun watch", JackNoStartServer, nullptr);
    if (client_ && (jack_set_xrun_callback(client_, &Xruns::onXrun, this) != 0 || jack_activate(client_) != 0)) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~Xruns() {
    if (client_) jack_client_close(client_);
  }
  int count() const { return count_; }

 private:
  static int onXrun(void* self) {
    ++static_cast<Xruns*>(self)->count_;
    return 0;
  }
  jack_client_t* client_ = nullptr;
  std::atomic<int> count_{0};
};

// The fixture server's, watched from the first case that asks.
Xruns& fixtureXruns() {
  static Xruns xruns;
  return xruns;
}

// Runs `once` (what went wrong, or nothing) and fails with its fault, unless the JACK server
// reported an xrun meanwhile: then it runs again, up to three times in all.
void onceUnlessAnXrunDroppedEvents(const std::function<std::string()>& once, Xruns& xruns = fixtureXruns()) {
  std::vector<std::string> faults;
  for (int t = 0; t < 3; ++t) {
    const int before = xruns.count();
    std::string fault = once();
    if (fault.empty()) return;
    faults.push_back(fault);
    if (xruns.count() == before) break;
  }
  ADD_FAILURE() << ::testing::PrintToString(faults);
}

struct OutCase {
  const char* name;
  const char* group;
  std::vector<std::string> messages;  // as the peer reads them, one per JACK event
};
const OutCase kOut[] = {
    {"controller messages", "b0 0f 04 b0 2f 40 b0 04 55", {"b0 0f 04", "b0 2f 40", "b0 04 55"}},
    {"sysex whole among others",
     "b0 0c 03 f0 00 00 66 05 00 10 01 41 75 64 31 f7 b0 2c 42",
     {"b0 0c 03", "f0 00 00 66 05 00 10 01 41 75 64 31 f7", "b0 2c 42"}},
    {"one message", "90 00 7f", {"90 00 7f"}},
};

TEST_F(JackPort, GroupsLeaveAsOneEventPerMessage) {
  for (const auto& c : kOut) {
    SCOPED_TRACE(c.name);
    onceUnlessAnXrunDroppedEvents([&]() -> std::string {
      peer_->forget();
      source_->send(bytes(c.group));
      if (!peer_->waitReceived(bytes(c.group).size())) return "only " + hex(peer_->received()) + " came";
      std::vector<std::string> got;
      for (const auto& m : peer_->messages()) got.push_back(hex(m));
      return got == c.messages ? "" : "came as " + ::testing::PrintToString(got);
    });
  }
}

struct InCase {
  const char* name;
  std::vector<std::string> events;  // as the peer sends them
  const char* want;                 // what the receiver gets, all packets together
};
const InCase kIn[] = {
    {"controller pair", {"b0 02 55", "b0 22 30"}, "b0 02 55 b0 22 30"},
    {"sysex in one event", {"f0 00 00 66 05 00 10 01 41 75 64 31 f7"}, "f0 00 00 66 05 00 10 01 41 75 64 31 f7"},
    {"sysex over two events", {"f0 00 00 66 05 00 10", "02 56 6f 78 20 f7"}, "f0 00 00 66 05 00 10 02 56 6f 78 20 f7"},
    {"clock and sensing dropped", {"f8", "b0 07 7f", "fe", "b0 27 70", "f8"}, "b0 07 7f b0 27 70"},
};

TEST_F(JackPort, EventsArriveInOrderWithoutClockAndSensing) {
  for (const auto& c : kIn) {
    SCOPED_TRACE(c.name);
    onceUnlessAnXrunDroppedEvents([&]() -> std::string {
      arrivals_.take();
      for (const auto& e : c.events) peer_->sendEvent(bytes(e));
      // A marker after the case: once it is in, everything before it is too.
      peer_->sendEvent(bytes("b0 7f 7f"));
      std::string want = std::string(c.want) + " b0 7f 7f";
      bool all = arrivals_.wait(bytes(want).size());
      std::string got = hex(arrivals_.take());
      return all && got == want ? "" : "arrived as " + got;
    });
  }
}

// One numbered controller message: b0, then the number in two 7-bit halves.
std::vector<uint8_t> numbered(int n) { return {0xB0, uint8_t(n & 0x7F), uint8_t((n >> 7) & 0x7F)}; }

TEST_F(JackPort, BurstsArriveWholeAndInOrder) {
  // Out: two threads at once, each group two messages: b0 0f <thread>, then b1 with a count.
  // Groups must come out whole, each thread's in its order.
  constexpr int kGroups = 600;
  auto out = [this]() -> std::string {
    peer_->forget();
    auto sender = [this](uint8_t thread) {
      for (int i = 0; i < kGroups; ++i) {
        std::vector<uint8_t> group = {0xB0, 0x0F, thread};
        auto n = numbered(i);
        n[0] = 0xB1;
        group.insert(group.end(), n.begin(), n.end());
        source_->send(group);
      }
    };
    std::thread a(sender, uint8_t(1)), b(sender, uint8_t(2));
    a.join();
    b.join();
    if (!peer_->waitReceived(2 * kGroups * 6))
      return "only " + std::to_string(peer_->received().size()) + " bytes came";
    auto messages = peer_->messages();
    int next[3] = {0, 0, 0};
    for (size_t i = 0; i + 1 < messages.size(); i += 2) {
      const auto& head = messages[i];
      if (head.size() != 3 || head[0] != 0xB0 || (head[2] != 1 && head[2] != 2))
        return "message " + std::to_string(i) + " is " + hex(head) + ", not a group's first";
      auto want = numbered(next[head[2]]++);
      want[0] = 0xB1;
      if (messages[i + 1] != want)
        return "message " + std::to_string(i + 1) + " is " + hex(messages[i + 1]) + ", not " + hex(want);
    }
    if (messages.size() != size_t(4 * kGroups)) return std::to_string(messages.size()) + " messages came";
    return "";
  };
  // In: a burst from the peer arrives complete and in order.
  auto in = [this]() -> std::string {
    arrivals_.take();
    constexpr int kEvents = 1000;
    std::vector<uint8_t> want;
    for (int i = 0; i < kEvents; ++i) {
      auto n = numbered(i);
      peer_->sendEvent(n);
      want.insert(want.end(), n.begin(), n.end());
    }
    if (!arrivals_.wait(want.size())) return "not all arrived";
    auto got = arrivals_.take();
    return got == want ? "" : "arrived as " + hex(got);
  };
  onceUnlessAnXrunDroppedEvents(out);
  onceUnlessAnXrunDroppedEvents(in);
}

TEST_F(JackPort, DestroyedEndpointsAreLeftAloneWhileThePeerSends) {
  // A receiver of its own, so calls after destruction can be counted.
  struct Calls {
    std::atomic<int> total{0}, afterDestroyed{0};
    std::atomic<bool> destroyed{false};
  };
  auto calls = std::make_shared<Calls>();
  auto dest = client_->createDestination("Vantlow 2", [calls](std::span<const uint8_t>) {
    ++calls->total;
    if (calls->destroyed) ++calls->afterDestroyed;
  });
  ASSERT_TRUE(dest) << dest.error().description();
  // The peer writes to "Vantlow 2" only; nothing is answered there.
  auto writer = FakeProTools::create("Vantlow 2", "Pro Tools", FakeProTools::Ends::destinationOnly);
  ASSERT_TRUE(writer) << writer.error().description();
  auto& out = *writer;

  std::atomic<bool> stop{false};
  std::thread sender([&] {
    const uint8_t fader[] = {0xB0, 0x02, 0x55};
    while (!stop) {
      out->sendEvent(fader);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Deliveries under way, the destination goes.
  EXPECT_TRUE(eventually([&] { return calls->total >= 5; }, std::chrono::seconds(10), "the peer's events"));
  dest->reset();
  calls->destroyed = true;
  // Time is the behaviour here: some 20 JACK periods of the peer still sending.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  // A source with messages still queued goes as well, while the peer reads it.
  for (int i = 0; i < 500; ++i) source_->send(numbered(i));
  source_.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  sender.join();
  out.reset();
  EXPECT_EQ(calls->afterDestroyed, 0);
}

TEST(JackPorts, SourcesShareOneClientAndDestinationsAnother) {
  if (!jackIsTheSystem()) GTEST_SKIP() << "this machine's MIDI system is the ALSA sequencer";
  JackMidiBackend backend;
  auto bank = HUIBank::create(backend, 4);
  ASSERT_TRUE(bank) << bank.error().description();
  auto clientsOf = [](const std::vector<std::string>& listed) {
    std::set<std::string> clients;
    for (int i = 0; i < 4; ++i) {
      std::string name = "Vantlow " + std::to_string(i + 1);
      auto is = [&](const std::string& l) { return FakeProTools::names(l, name); };
      EXPECT_EQ(std::count_if(listed.begin(), listed.end(), is), 1) << name;
      for (const auto& l : listed)
        if (is(l)) {
          EXPECT_EQ(l.substr(l.find(':') + 1), name) << "the port name is exactly the HUI port's";
          clients.insert(l.substr(0, l.find(':')));
        }
    }
    return clients;
  };
  auto sourceClients = clientsOf(FakeProTools::sourceNames());
  auto destClients = clientsOf(FakeProTools::destinationNames());
  ASSERT_EQ(sourceClients.size(), 1u);
  ASSERT_EQ(destClients.size(), 1u);
  EXPECT_NE(*sourceClients.begin(), *destClients.begin());
  EXPECT_TRUE(sourceClients.begin()->starts_with("Vantlow"));
  EXPECT_TRUE(destClients.begin()->starts_with("Vantlow"));
}

// A cycle with nothing to send touches no source port: a port is taken by the cycle that writes
// a group and by the next one, which empties it, and then left alone however many cycles run.
TEST(JackPorts, IdleCyclesLeaveSourcePortsAlone) {
  if (!jackIsTheSystem()) GTEST_SKIP() << "this machine's MIDI system is the ALSA sequencer";
  JackMidiBackend backend;
  auto client = backend.createClient("Vantlow");
  ASSERT_TRUE(client) << client.error().description();
  std::vector<std::unique_ptr<MidiSource>> sources;
  for (int i = 1; i <= 4; ++i) {
    auto source = (*client)->createSource("Vantlow " + std::to_string(i));
    ASSERT_TRUE(source) << source.error().description();
    sources.push_back(std::move(*source));
  }
  const JackMidiBackend::Activity& activity = backend.activity();
  auto cycles = [&](uint64_t n) {
    const uint64_t from = activity.sourceCycles.load();
    return eventually([&] { return activity.sourceCycles.load() >= from + n; }, std::chrono::seconds(10),
                      std::to_string(n) + " JACK cycles");
  };
  ASSERT_TRUE(cycles(3));  // each new port emptied once
  const uint64_t settled = activity.sourcePortsTaken.load();
  ASSERT_TRUE(cycles(20));
  EXPECT_EQ(activity.sourcePortsTaken.load(), settled) << "idle cycles took source ports";

  sources[1]->send(bytes("b0 0f 04 b0 2f 40"));
  ASSERT_TRUE(cycles(20));
  EXPECT_EQ(activity.sourcePortsTaken.load(), settled + 2) << "one cycle writes the group, the next empties the port";
}

// True when a line the log wrote so far holds `text`.
bool logSays(const std::string& text) { return loggedLinesWith(text) > 0; }

// "Vantlow 1" on a JACK server of the suite's own, which a case may stop (SIGSTOP) without
// touching the fixture's, read by a JackPeer; what JACK takes is reported by the client. One
// server for the suite: libjack does not reach a second server of the same name from one process.
class JackStall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (jackIsTheSystem()) jack_ = std::make_unique<PrivateJack>("vantlow-jack-stall");
  }
  static void TearDownTestSuite() { jack_.reset(); }
  void SetUp() override {
    if (!jackIsTheSystem()) GTEST_SKIP() << "this machine's MIDI system is the ALSA sequencer";
    ASSERT_TRUE(jack_->up());
    xruns_ = std::make_unique<Xruns>();
    auto client = backend_.createClient("Vantlow");
    ASSERT_TRUE(client) << client.error().description();
    client_ = std::move(*client);
    ASSERT_TRUE(client_->outputBacklog()) << "the client does not report what waits for JACK";
    auto source = client_->createSource("Vantlow 1");
    ASSERT_TRUE(source) << source.error().description();
    source_ = std::move(*source);
    auto dest = client_->createDestination("Vantlow 1", [](std::span<const uint8_t>) {});
    ASSERT_TRUE(dest) << dest.error().description();
    dest_ = std::move(*dest);
    std::string error;
    peer_ = JackPeer::connect({"Vantlow 1"}, error);
    ASSERT_TRUE(peer_) << error;
  }

  // Groups of two messages, b0 0f with the count's bits past 14 (plus one), then b1 with its
  // low 14 bits: 14 bytes each in the ring, which holds some 18,700 of them; the backlog some
  // 74,900 more. No two groups below 1,818,624 are alike.
  static std::vector<uint8_t> group(int i) {
    std::vector<uint8_t> g = {0xB0, 0x0F, uint8_t(1 + (i >> 14))};
    auto n = numbered(i);
    n[0] = 0xB1;
    g.insert(g.end(), n.begin(), n.end());
    return g;
  }
  MidiOutputBacklog backlog() const { return *client_->outputBacklog(); }

  // Stops the server and returns once the client's cycles have stopped as well: one that the
  // server started just before the signal still runs, and takes what the port holds. Stopped
  // means no new cycle in ten looks 10 ms apart (about two periods each). False when the
  // server could not be stopped.
  bool pauseJack() {
    if (!jack_->pause()) return false;
    uint64_t seen = backend_.activity().sourceCycles.load();
    for (int still = 0; still < 10;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const uint64_t now = backend_.activity().sourceCycles.load();
      still = now == seen ? still + 1 : 0;
      seen = now;
    }
    return true;
  }

  // Sends markers until one reaches the peer (its connections take a cycle or two) and JACK
  // has taken them all: "" then, else what went wrong.
  std::string carry() {
    peer_->forget(0);
    if (!eventually(
            [&] {
              source_->send(kMarker);
              return peer_->waitReceived(0, 1, std::chrono::milliseconds(50));
            },
            std::chrono::seconds(10), "a marker at the peer"))
      return "nothing reached the peer before the stall";
    if (!eventually([&] { return backlog().waiting == 0; }, std::chrono::seconds(10)))
      return "the markers were never reported taken";
    return "";
  }
  // What the peer received after the markers, once the last group's last message has come
  // (JACK may have repeated or lost some before it) or after 15 s.
  std::vector<JackPeer::Event> afterMarkers(int groups) {
    const auto last = group(groups - 1);
    const JackPeer::Event end(last.begin() + 3, last.end());
    std::vector<JackPeer::Event> got;
    eventually(
        [&] {
          got = peer_->received(0);
          return !got.empty() && got.back() == end;
        },
        std::chrono::seconds(15));
    got.erase(got.begin(), std::find_if(got.begin(), got.end(), [](auto& m) { return m != kMarker; }));
    return got;
  }
  static inline const std::vector<uint8_t> kMarker = {0xB0, 0x7F, 0x7F};

  // What the peer received of groups 0 to count - 1, in order: "" when each came whole.
  static std::string inOrder(const std::vector<JackPeer::Event>& messages, int count) {
    if (messages.size() != size_t(2 * count)) return std::to_string(messages.size()) + " messages came";
    for (int i = 0; i < count; ++i) {
      const auto want = group(i);
      const std::vector<uint8_t> first(want.begin(), want.begin() + 3), second(want.begin() + 3, want.end());
      if (messages[size_t(2 * i)] != first || messages[size_t(2 * i + 1)] != second)
        return "group " + std::to_string(i) + " came as " + hex(messages[size_t(2 * i)]) + " " +
               hex(messages[size_t(2 * i + 1)]);
    }
    return "";
  }

  // inOrder, but for what JACK itself does in a cycle it finds itself late for (an xrun, as the
  // first cycle after the stall may be): a peer run before or while Vantlow's cycle writes the
  // port reads its old or half-written buffer, so events of such a cycle are lost or read
  // twice. `mishandled` groups from the start (a port's buffer for each such cycle, twice) may
  // be missing or come again; every group after them must come once, whole and in order.
  static std::string inOrderButJackLate(const std::vector<JackPeer::Event>& messages, int count, int mishandled) {
    std::vector<int> groups;  // each whole group, in the order it came
    for (size_t k = 0; k + 1 < messages.size(); ++k) {
      const auto& a = messages[k];
      const auto& b = messages[k + 1];
      if (a.size() == 3 && a[0] == 0xB0 && a[1] == 0x0F && b.size() == 3 && b[0] == 0xB1)
        groups.push_back(((a[2] - 1) << 14) | (b[2] << 7) | b[1]);
    }
    int next = -1;  // the group expected next, once the first beyond the mishandled ones came
    for (int g : groups) {
      if (next < 0) {
        if (g >= mishandled) {
          if (g != mishandled) return "groups up to " + std::to_string(g) + " missing";
          next = g + 1;
        }
        continue;
      }
      if (g < next && g < mishandled) continue;  // JACK's repeat of a late cycle
      if (g != next) return "group " + std::to_string(g) + " came where " + std::to_string(next) + " was due";
      ++next;
    }
    if (next != count) return "the last group to come whole was " + std::to_string(next - 1);
    return "";
  }

  static inline std::unique_ptr<PrivateJack> jack_;
  std::unique_ptr<Xruns> xruns_;
  JackMidiBackend backend_;
  std::unique_ptr<MidiClient> client_;
  std::unique_ptr<MidiSource> source_;
  std::unique_ptr<MidiDestination> dest_;
  std::unique_ptr<JackPeer> peer_;
};

// While the JACK server runs no cycle at all (its process stopped), every send() returns, with
// far more sent than the ring holds; the client reports it all waiting and the log says so.
// Once the server runs again, every message reaches the peer, in order, and nothing waits.
TEST_F(JackStall, SendsReturnAtOnceAndEverythingArrivesInOrderOnceJackRuns) {
  constexpr int kGroups = 20000;  // 40,000 messages: the ring holds some 37,400
  onceUnlessAnXrunDroppedEvents(
      [&]() -> std::string {
        if (auto fault = carry(); !fault.empty()) return fault;
        const MidiOutputBacklog before = backlog();
        if (!pauseJack()) return "the JACK server could not be stopped";
        std::atomic<int> returned{0};
        std::thread sender([&] {
          for (int i = 0; i < kGroups; ++i) {
            source_->send(group(i));
            returned.fetch_add(1);
          }
        });
        // Counted, not timed: a send() that waited for JACK would hold the rest back until the
        // server runs again.
        const bool allReturned = bool(eventually([&] { return returned.load() == kGroups; }, std::chrono::seconds(20),
                                                 "every send() to return while JACK is stopped"));
        const int returnedWhileStopped = returned.load();
        const MidiOutputBacklog stalled = backlog();
        const bool logged = allReturned && eventually([] { return logSays("JACK is not taking HUI output: "); },
                                                      std::chrono::seconds(5), "the log line");
        const int xrunsBefore = xruns_->count();
        jack_->resume();
        sender.join();
        if (!allReturned)
          return std::to_string(returnedWhileStopped) + " of " + std::to_string(kGroups) +
                 " sends returned while JACK was stopped";
        if (stalled.waiting != 2 * kGroups || stalled.delayed <= before.delayed || stalled.dropped != before.dropped)
          return "reported while stalled: " + std::to_string(stalled.waiting) + " waiting, " +
                 std::to_string(stalled.delayed - before.delayed) + " delayed, " +
                 std::to_string(stalled.dropped - before.dropped) + " dropped";
        if (!logged) return "the log never said JACK was not taking the output";
        const auto messages = afterMarkers(kGroups);
        if (!eventually([&] { return backlog().waiting == 0; }, std::chrono::seconds(10)))
          return std::to_string(backlog().waiting) + " messages still reported waiting";
        const int late = xruns_->count() - xrunsBefore;
        // A group takes 24 bytes of a JACK MIDI buffer (12 each three-byte event); at most a
        // quarter of the groups, so those that waited in the backlog are always judged whole.
        const int mishandled = std::min(kGroups / 4, late * 2 * int(peer_->bufferBytes() / 24));
        if (auto fault = late > 0 ? inOrderButJackLate(messages, kGroups, mishandled) : inOrder(messages, kGroups);
            !fault.empty())
          return fault + (late > 0 ? " (" + std::to_string(late) + " xruns once JACK ran again)" : "");
        return "";
      },
      *xruns_);
}

// Past what the ring and the backlog hold while JACK is stopped, sends still return; what did
// not fit is counted and said in the log, and what did fit JACK takes once it runs. (That it
// arrives whole and in order the case above shows; the 190,000 messages here make JACK's
// catch-up long enough that a loaded machine's xruns lose some of it at the peer.)
TEST_F(JackStall, WhatTheBacklogCannotHoldIsCountedAndLogged) {
  constexpr int kGroups = 120000;  // some 26,000 more than fit
  const std::string fault = [&]() -> std::string {
    if (auto fault = carry(); !fault.empty()) return fault;
    const MidiOutputBacklog before = backlog();
    if (!pauseJack()) return "the JACK server could not be stopped";
    for (int i = 0; i < kGroups; ++i) source_->send(group(i));
    const MidiOutputBacklog stalled = backlog();
    const bool logged = eventually([] { return logSays(" messages lost: JACK took nothing"); }, std::chrono::seconds(5),
                                   "the log line");
    jack_->resume();
    const uint64_t lost = stalled.dropped - before.dropped;
    if (lost == 0 || lost % 2 != 0 || stalled.waiting + lost != uint64_t(2 * kGroups))
      return std::to_string(stalled.waiting) + " waiting and " + std::to_string(lost) + " lost of " +
             std::to_string(2 * kGroups);
    if (!logged) return "the log never said messages were lost";
    if (!eventually([&] { return backlog().waiting == 0; }, std::chrono::seconds(10)))
      return std::to_string(backlog().waiting) + " messages still reported waiting";
    return "";
  }();
  EXPECT_EQ(fault, "");
}

}  // namespace
