#include "netmidi/net_midi.h"

#include "core/log.h"
#include "core/mutex.h"
#include "core/post_slot.h"
#include "core/realtime.h"
#include "hui/hui_error.h"
#include "hui/midi_backend.h"
#include "netmidi/address_ranges.h"
#include "netmidi/net_midi_report.h"
#include "netmidi/net_midi_state.h"
#include "netmidi/net_session.h"
#include "netmidi/seen_session.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <pthread.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

namespace ip = boost::asio::ip;
using State = NetMidi::State;
using udp = State::udp;
using Clock = State::Clock;
using Channel = State::Channel;

namespace {

uint32_t randomSsrc() {
  std::random_device device;
  return std::uniform_int_distribution<uint32_t>(1, 0xFFFFFFFF)(device);
}

void bindPair(State::Session& s, const State::udp& protocol, boost::system::error_code& ec) {
  const bool v6 = protocol == State::udp::v6();
  for (State::Channel c : {State::Channel::control, State::Channel::data}) {
    State::udp::socket& socket = s.socket(c, v6);
    socket.open(protocol, ec);
    if (ec) return;
    if (v6) socket.set_option(ip::v6_only(true), ec);
    if (!ec) socket.non_blocking(true, ec);
    if (!ec) socket.bind(State::udp::endpoint(protocol, uint16_t(s.port + (c == State::Channel::data ? 1 : 0))), ec);
    if (ec) return;
  }
}

}  // namespace

State::Session* State::named(const std::string& name) {
  for (auto& s : sessions)
    if (s->name == name) return s.get();
  return nullptr;
}

std::optional<HUIError> State::open(Session& s) {
  boost::system::error_code ec;
  bindPair(s, udp::v4(), ec);
  if (!ec && v6) {
    bindPair(s, udp::v6(), ec);
    if (ec == boost::asio::error::address_family_not_supported || ec == boost::system::errc::address_not_available) {
      Log::info("Network MIDI: this computer has no IPv6 (" + ec.message() + "); the sessions listen on IPv4 only.");
      v6 = false;
      ec = {};
      boost::system::error_code ignored;
      s.control6.close(ignored);
      s.data6.close(ignored);
    }
  }
  if (!ec) return std::nullopt;
  return HUIError{"Network MIDI:", ec.value(),
                  "cannot listen on UDP ports " + std::to_string(s.port) + " and " + std::to_string(s.port + 1) +
                      " for \"" + s.name + "\": " + ec.message() +
                      ". Another program may hold them; networkMidi.firstPort in config.json moves the sessions."};
}

void State::makeCore(Session& s, Clock::time_point start) {
  NetSession::Options o;
  o.name = s.name;
  o.ssrc = randomSsrc();
  o.journal = options.settings.journal;
  o.allowed = [this](const ip::address& a) { return access(a); };
  o.onDatagram = [&s](Channel from, const udp::endpoint& to, std::span<const uint8_t> bytes) {
    boost::system::error_code ec;
    udp::socket& socket = s.socket(from, to.address().is_v6());
    if (socket.is_open()) socket.send_to(boost::asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
    // A full send buffer or an unreachable host loses this datagram as the network would;
    // the session's own retries and feedback cover it.
    (void)ec;
  };
  o.onMidi = [&s](std::span<const uint8_t> message) {
    MutexLock lock(s.receiverLock);
    if (s.receiver) s.receiver(message);
  };
  o.onLog = [](const std::string& text, bool problem) {
    if (problem)
      Log::warn("Network MIDI: " + text);
    else
      Log::info("Network MIDI: " + text);
  };
  o.onChange = [this, &s] {
    // The session must not be called back from its own callback: read its peers afterwards.
    boost::asio::post(io, [&s] {
      s.known.clear();
      for (const auto& p : s.core->peers())
        if (p.connected) s.known.push_back(p.control.address());
    });
    changed();
  };
  o.onInviteRound = [this, &s](const udp::endpoint& endpoint) {
    boost::asio::post(io, [this, &s, endpoint] { roundStarted(s, endpoint); });
  };
  s.core = std::make_unique<NetSession>(std::move(o), start);
}

NetMidi::NetMidi(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<NetMidi>, HUIError> NetMidi::start(Options options) {
  auto state = std::make_unique<State>(std::move(options));
  State* st = state.get();
  const auto start = Clock::now();
  for (int k = 0; k < st->options.sessions; ++k) {
    auto s = std::make_unique<State::Session>(st->io);
    s->name = s->publishedName = st->options.namePrefix + std::to_string(k + 1);
    s->port = uint16_t(st->options.settings.firstPort + 2 * k);
    if (auto error = st->open(*s)) return std::unexpected(*error);
    st->makeCore(*s, start);
    s->flush = [st, session = s.get()] { st->flush(*session); };
    st->sessions.push_back(std::move(s));
  }
  std::string ports;
  for (auto& s : st->sessions) ports += (ports.empty() ? "" : ", ") + s->name + " " + std::to_string(s->port);
  Log::info("Network MIDI: sessions listening on UDP (control ports) " + ports + ".");
  st->access.start(st->io);
  st->readPairing(st->options.settings.pair);
  for (const auto& entry : st->options.settings.invite)
    if (!hostAndPort(entry)) Log::warn("Settings: networkMidi.invite \"" + entry + "\" is not host:port; not invited.");
  for (size_t k = 0; k < st->sessions.size(); ++k) {
    State::Session& s = *st->sessions[k];
    for (Channel c : {Channel::control, Channel::data})
      for (bool v6 : {false, true})
        if (s.socket(c, v6).is_open()) st->listen(s, s.socket(c, v6), c);
    for (size_t i = 0; i < st->options.settings.invite.size(); ++i) {
      s.invites.push_back(std::make_unique<State::Session::Invite>(st->io));
      st->reresolve(s, int(k), i);
      st->keepResolving(s, int(k), i);
    }
  }
  boost::asio::post(st->io, [st] { st->pushStatus(); });  // the owner's first view of the sessions
  st->thread = std::thread([st] {
    ::pthread_setname_np(::pthread_self(), "netmidi");
    // It carries the HUI traffic both ways, as the JACK process thread does for local MIDI: a
    // fader move should not wait behind a build or a mixing session's UI.
    Realtime::raise("netmidi");
    auto work = boost::asio::make_work_guard(st->io);
    st->io.run();
  });
  return std::unique_ptr<NetMidi>(new NetMidi(std::move(state)));
}

NetMidi::~NetMidi() { close(); }

void NetMidi::close() {
  State* st = state_.get();
  if (!st->thread.joinable()) return;
  try {
    boost::asio::post(st->io, [st] {
      for (auto& s : st->sessions) s->core->close();
      st->io.stop();
    });
  } catch (...) {
    st->io.stop();  // no room to post the goodbyes: the peers notice the silence instead
  }
  if (st->thread.joinable()) st->thread.join();
}

namespace {

// Posts the flush through a slot of its own: one flush is in the queue at a time (it is posted
// only when the buffer goes from empty to not), so sending allocates nothing once the buffers
// have grown to the largest burst. The flush itself is the session's (which outlives every job
// of the context), posted by address.
class NetSource : public MidiSource {
 public:
  NetSource(boost::asio::io_context& io, State::Session& session) : io_(io), session_(session) {}
  void send(std::span<const uint8_t> group) override {
    {
      MutexLock lock(session_.outLock);
      const bool first = session_.out.empty();
      session_.out.insert(session_.out.end(), group.begin(), group.end());
      if (!first) return;  // the flush already posted takes this too
    }
    slot_->post(io_, [flush = &session_.flush] { (*flush)(); });
  }

 private:
  boost::asio::io_context& io_;
  State::Session& session_;
  std::shared_ptr<PostSlot> slot_ = PostSlot::create();
};

class NetDestination : public MidiDestination {
 public:
  explicit NetDestination(State::Session& session) : session_(session) {}
  ~NetDestination() override {
    MutexLock lock(session_.receiverLock);
    session_.receiver = nullptr;
  }

 private:
  State::Session& session_;
};

}  // namespace

std::expected<std::unique_ptr<MidiSource>, HUIError> NetMidi::createSource(const std::string& name) {
  auto* s = state_->named(name);
  if (!s) return std::unexpected(HUIError::sourceCreate(-1, "network MIDI has no session named \"" + name + "\"."));
  return std::make_unique<NetSource>(state_->io, *s);
}

std::expected<std::unique_ptr<MidiDestination>, HUIError> NetMidi::createDestination(const std::string& name,
                                                                                     MidiReceiver receiver) {
  auto* s = state_->named(name);
  if (!s)
    return std::unexpected(HUIError::destinationCreate(-1, "network MIDI has no session named \"" + name + "\"."));
  MutexLock lock(s->receiverLock);
  s->receiver = std::move(receiver);
  return std::make_unique<NetDestination>(*s);
}

namespace {

// Runs `job` on "netmidi" and waits for its result; nothing when the thread does not answer.
template <typename T>
std::optional<T> onNetmidi(boost::asio::io_context& io, std::function<T()> job) {
  std::packaged_task<T()> task(std::move(job));
  auto result = task.get_future();
  boost::asio::post(io, std::move(task));
  if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace

std::vector<NetMidi::SessionStatus> NetMidi::status() {
  State* st = state_.get();
  return onNetmidi<std::vector<SessionStatus>>(st->io, [st] { return st->sessionStatus(); })
      .value_or(std::vector<SessionStatus>{});
}

std::vector<NetMidi::JournalCost> NetMidi::journalCost() {
  State* st = state_.get();
  return onNetmidi<std::vector<JournalCost>>(st->io,
                                             [st] {
                                               std::vector<JournalCost> out;
                                               for (const auto& s : st->sessions)
                                                 out.push_back({s->core->journalsSent(), s->core->journalBytesSent()});
                                               return out;
                                             })
      .value_or(std::vector<JournalCost>{});
}

std::vector<NetMidi::SessionStatus> State::sessionStatus() const {
  std::vector<SessionStatus> out;
  for (const auto& s : sessions)
    out.push_back(netSessionStatus(
        {s->name, s->publishedName, s->port, s->paired, s->mappedRefused, s->strangersDropped}, *s->core, pairing));
  return out;
}

void State::changed() {
  if (options.onChange) options.onChange();
  boost::asio::post(io, [this] { pushStatus(); });
}

void State::noteStatus() {
  if (!options.onStatus || statusDue) return;
  statusDue = true;
  statusTimer.expires_after(kStatusEvery);
  statusTimer.async_wait([this](boost::system::error_code ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    statusDue = false;
    pushStatus();
  });
}

void State::pushStatus() {
  if (!options.onStatus) return;
  auto now = sessionStatus();
  if (now == lastStatus) return;
  lastStatus = now;
  options.onStatus(std::move(now));
}

std::vector<AddressRange> NetMidi::allowed() {
  State* st = state_.get();
  return onNetmidi<std::vector<AddressRange>>(st->io, [st] { return st->access.ranges(); })
      .value_or(std::vector<AddressRange>{});
}

void NetMidi::setSeen(std::vector<SeenSession> seen) {
  State* st = state_.get();
  boost::asio::post(st->io, [st, seen = std::move(seen)]() mutable {
    st->seen = std::move(seen);
    st->applyPairing();
    st->noteStatus();
  });
}

void NetMidi::heartbeat(std::function<void()> beat) { boost::asio::post(state_->io, std::move(beat)); }

void NetMidi::setPairing(std::map<std::string, std::string> pair) {
  State* st = state_.get();
  boost::asio::post(st->io, [st, pair = std::move(pair)] {
    st->readPairing(pair);
    st->applyPairing();
    st->changed();
  });
}

void NetMidi::setPublishedNames(std::vector<std::string> names) {
  State* st = state_.get();
  boost::asio::post(st->io, [st, names = std::move(names)] {
    bool changed = false;
    for (size_t k = 0; k < st->sessions.size(); ++k) {
      auto& s = *st->sessions[k];
      const std::string& name = k < names.size() && !names[k].empty() ? names[k] : s.name;
      if (name == s.publishedName) continue;
      s.publishedName = name;
      s.core->rename(name);  // what it calls itself in IN and OK
      changed = true;
    }
    if (changed) st->changed();
  });
}
