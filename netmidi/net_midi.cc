#include "netmidi/net_midi.h"

#include "core/log.h"
#include "core/post_slot.h"
#include "core/realtime.h"
#include "hui/hui_error.h"
#include "hui/midi_backend.h"
#include "netmidi/address_ranges.h"
#include "netmidi/net_session.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <pthread.h>

#include <array>
#include <cstdio>
#include <future>
#include <mutex>
#include <random>
#include <thread>

namespace ip = boost::asio::ip;
using udp = ip::udp;
using Clock = NetSession::Clock;
using Channel = NetSession::Channel;

namespace {

constexpr auto kResolveRetry = std::chrono::seconds(30);

uint32_t randomSsrc() {
  std::random_device device;
  return std::uniform_int_distribution<uint32_t>(1, 0xFFFFFFFF)(device);
}

// "host:port", "[v6 address]:port" or "v6 address" without a port (then 5004).
std::optional<std::pair<std::string, int>> hostAndPort(const std::string& text) {
  std::string host = text;
  int port = 5004;
  std::string portText;
  if (text.starts_with("[")) {
    auto close = text.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return std::nullopt;
      portText = text.substr(close + 2);
    }
  } else if (auto colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
    host = text.substr(0, colon);
    portText = text.substr(colon + 1);
  }
  if (!portText.empty()) {
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    port = std::stoi(portText);
  }
  if (host.empty() || port < 1 || port > 65535) return std::nullopt;
  return std::pair{host, port};
}

}  // namespace

struct NetMidi::State {
  struct Session {
    explicit Session(boost::asio::io_context& io) : control(io), data(io), timer(io) {}
    std::string name;
    uint16_t port = 0;
    std::unique_ptr<NetSession> core;
    udp::socket control, data;
    bool v6 = true;  // the sockets are dual-stack IPv6; else IPv4 only
    std::vector<uint8_t> controlBuffer = std::vector<uint8_t>(65536), dataBuffer = std::vector<uint8_t>(65536);
    udp::endpoint controlFrom, dataFrom;
    boost::asio::steady_timer timer;
    Clock::time_point armed = Clock::time_point::max();
    // One per invitation in the settings: its host name is looked up again after a failure.
    std::vector<std::unique_ptr<boost::asio::steady_timer>> retries;

    std::mutex outLock;
    std::vector<uint8_t> out;  // what the port sent since the last flush. Guarded by outLock.
    // What the flush sends, swapped with `out`: both keep their room. Only on "netmidi".
    std::vector<uint8_t> sending;
    std::function<void()> flush;  // sends `out`; set once at start, posted by the port's source

    std::mutex receiverLock;  // held while the receiver runs, so removing it waits for that
    MidiReceiver receiver;    // Guarded by receiverLock.
  };

  Options options;
  boost::asio::io_context io;
  std::vector<std::unique_ptr<Session>> sessions;
  udp::resolver resolver{io};
  std::thread thread;

  Session* named(const std::string& name) {
    for (auto& s : sessions)
      if (s->name == name) return s.get();
    return nullptr;
  }

  std::optional<HUIError> open(Session& s) {
    boost::system::error_code ec;
    auto bindBoth = [&](auto protocol) {
      for (auto* socket : {&s.control, &s.data}) {
        if (socket->is_open()) socket->close(ec);
        socket->open(protocol, ec);
        if (ec) return;
        if (protocol == udp::v6()) socket->set_option(ip::v6_only(false), ec);
        if (ec) return;
        const uint16_t port = uint16_t(s.port + (socket == &s.data ? 1 : 0));
        socket->bind(udp::endpoint(protocol, port), ec);
        if (ec) return;
      }
    };
    bindBoth(udp::v6());
    if (ec == boost::asio::error::address_family_not_supported) {
      s.v6 = false;
      bindBoth(udp::v4());
    }
    if (!ec) return std::nullopt;
    return HUIError{"Network MIDI:", ec.value(),
                    "cannot listen on UDP ports " + std::to_string(s.port) + " and " + std::to_string(s.port + 1) +
                        " for \"" + s.name + "\": " + ec.message() +
                        ". Another program may hold them; networkMidi.firstPort in config.json moves the sessions."};
  }

  // The address as the session sees it (IPv4 plain), and back as the socket needs it.
  static udp::endpoint plain(const udp::endpoint& e) { return {unmapped(e.address()), e.port()}; }
  static udp::endpoint onSocket(const Session& s, const udp::endpoint& e) {
    if (s.v6 && e.address().is_v4()) return {ip::make_address_v6(ip::v4_mapped, e.address().to_v4()), e.port()};
    return e;
  }

  void makeCore(Session& s, Clock::time_point start) {
    NetSession::Options o;
    o.name = s.name;
    o.ssrc = randomSsrc();
    o.allowed = [allowed = options.allowed](const ip::address& a) { return allowed(a); };
    o.onDatagram = [&s](Channel from, const udp::endpoint& to, std::span<const uint8_t> bytes) {
      boost::system::error_code ec;
      (from == Channel::control ? s.control : s.data).send_to(boost::asio::buffer(bytes.data(), bytes.size()),
                                                               onSocket(s, to), 0, ec);
      // A full send buffer or an unreachable host loses this datagram as the network would;
      // the session's own retries and feedback cover it.
      (void)ec;
    };
    o.onMidi = [&s](std::span<const uint8_t> message) {
      std::lock_guard lock(s.receiverLock);
      if (s.receiver) s.receiver(message);
    };
    o.onLog = [](const std::string& text, bool problem) {
      if (problem)
        Log::warn("Network MIDI: " + text);
      else
        Log::info("Network MIDI: " + text);
    };
    o.onChange = [this] {
      if (options.onChange) options.onChange();
    };
    s.core = std::make_unique<NetSession>(std::move(o), start);
  }

  void receive(Session& s, Channel channel) {
    auto& socket = channel == Channel::control ? s.control : s.data;
    auto& buffer = channel == Channel::control ? s.controlBuffer : s.dataBuffer;
    auto& from = channel == Channel::control ? s.controlFrom : s.dataFrom;
    socket.async_receive_from(boost::asio::buffer(buffer), from,
                              [this, &s, channel, &buffer, &from](boost::system::error_code ec, size_t n) {
                                if (ec == boost::asio::error::operation_aborted) return;
                                if (!ec) {
                                  s.core->receive(channel, plain(from), std::span(buffer.data(), n), Clock::now());
                                  endRun(s);
                                  arm(s);
                                }
                                receive(s, channel);
                              });
  }

  // What one datagram carried is one run for the destination (midi_backend.h).
  void endRun(Session& s) {
    std::lock_guard lock(s.receiverLock);
    if (s.receiver) s.receiver({});
  }

  // Keeps the session's timer at its next wake-up.
  void arm(Session& s) {
    const auto next = s.core->nextWake();
    if (next >= s.armed) return;
    s.armed = next;
    s.timer.expires_at(next);
    s.timer.async_wait([this, &s](boost::system::error_code ec) {
      if (ec == boost::asio::error::operation_aborted) return;
      s.armed = Clock::time_point::max();
      s.core->tick(Clock::now());
      arm(s);
    });
  }

  void flush(Session& s) {
    {
      std::lock_guard lock(s.outLock);
      s.sending.swap(s.out);
    }
    if (s.sending.empty()) return;
    s.core->send(s.sending, Clock::now());
    s.sending.clear();
    arm(s);
  }

  // Session k invites the host's session k: its first port + 2k.
  void invite(Session& s, int k, size_t which, bool firstTry) {
    const std::string& entry = options.settings.invite[which];
    auto target = hostAndPort(entry);
    if (!target) {
      if (firstTry && k == 0) Log::warn("Settings: networkMidi.invite \"" + entry + "\" is not host:port; not invited.");
      return;
    }
    const std::string port = std::to_string(target->second + 2 * k);
    resolver.async_resolve(target->first, port, [this, &s, k, which, firstTry](boost::system::error_code ec,
                                                                                udp::resolver::results_type found) {
      if (!ec && !found.empty()) {
        // An IPv4 address first when the host has both: what a studio network most often routes.
        udp::endpoint chosen = found.begin()->endpoint();
        for (const auto& r : found)
          if (r.endpoint().address().is_v4()) {
            chosen = r.endpoint();
            break;
          }
        if (!s.v6 && !chosen.address().is_v4()) return;
        s.core->invite(plain(chosen), Clock::now());
        arm(s);
        return;
      }
      if (firstTry && k == 0)
        Log::warn("Network MIDI: cannot find \"" + options.settings.invite[which] + "\" to invite (" + ec.message() +
                  "); trying again every " + std::to_string(kResolveRetry.count()) + " s.");
      auto& timer = *s.retries.at(which);
      timer.expires_after(kResolveRetry);
      timer.async_wait([this, &s, k, which](boost::system::error_code e) {
        if (!e) invite(s, k, which, false);
      });
    });
  }
};

NetMidi::NetMidi(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<NetMidi>, HUIError> NetMidi::start(Options options) {
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  const auto start = Clock::now();
  for (int k = 0; k < state->options.sessions; ++k) {
    auto s = std::make_unique<State::Session>(state->io);
    s->name = state->options.namePrefix + std::to_string(k + 1);
    s->port = uint16_t(state->options.settings.firstPort + 2 * k);
    if (auto error = state->open(*s)) return std::unexpected(*error);
    state->makeCore(*s, start);
    s->flush = [st = state.get(), session = s.get()] { st->flush(*session); };
    state->sessions.push_back(std::move(s));
  }
  State* st = state.get();
  for (size_t k = 0; k < st->sessions.size(); ++k) {
    State::Session& s = *st->sessions[k];
    st->receive(s, Channel::control);
    st->receive(s, Channel::data);
    for (size_t i = 0; i < st->options.settings.invite.size(); ++i) {
      s.retries.push_back(std::make_unique<boost::asio::steady_timer>(st->io));
      st->invite(s, int(k), i, true);
    }
  }
  std::string ports;
  for (auto& s : st->sessions) ports += (ports.empty() ? "" : ", ") + s->name + " " + std::to_string(s->port);
  Log::info("Network MIDI: sessions listening on UDP (control ports) " + ports + ".");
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
  NetSource(boost::asio::io_context& io, const std::function<void()>& flush, std::mutex& lock,
            std::vector<uint8_t>& out)
      : io_(io), flush_(flush), lock_(lock), out_(out) {}
  void send(std::span<const uint8_t> group) override {
    {
      std::lock_guard lock(lock_);
      const bool first = out_.empty();
      out_.insert(out_.end(), group.begin(), group.end());
      if (!first) return;  // the flush already posted takes this too
    }
    slot_->post(io_, [flush = &flush_] { (*flush)(); });
  }

 private:
  boost::asio::io_context& io_;
  const std::function<void()>& flush_;
  std::mutex& lock_;
  std::vector<uint8_t>& out_;
  std::shared_ptr<PostSlot> slot_ = PostSlot::create();
};

class NetDestination : public MidiDestination {
 public:
  NetDestination(std::mutex& lock, MidiReceiver& slot) : lock_(lock), slot_(slot) {}
  ~NetDestination() override {
    std::lock_guard lock(lock_);
    slot_ = nullptr;
  }

 private:
  std::mutex& lock_;
  MidiReceiver& slot_;
};

}  // namespace

std::expected<std::unique_ptr<MidiSource>, HUIError> NetMidi::createSource(const std::string& name) {
  auto* s = state_->named(name);
  if (!s) return std::unexpected(HUIError::sourceCreate(-1, "network MIDI has no session named \"" + name + "\"."));
  return std::make_unique<NetSource>(state_->io, s->flush, s->outLock, s->out);
}

std::expected<std::unique_ptr<MidiDestination>, HUIError> NetMidi::createDestination(const std::string& name,
                                                                                     MidiReceiver receiver) {
  auto* s = state_->named(name);
  if (!s)
    return std::unexpected(HUIError::destinationCreate(-1, "network MIDI has no session named \"" + name + "\"."));
  std::lock_guard lock(s->receiverLock);
  s->receiver = std::move(receiver);
  return std::make_unique<NetDestination>(s->receiverLock, s->receiver);
}

std::vector<NetMidi::SessionStatus> NetMidi::status() {
  State* st = state_.get();
  std::packaged_task<std::vector<SessionStatus>()> task([st] {
    std::vector<SessionStatus> out;
    for (auto& s : st->sessions) out.push_back({s->name, s->port, s->core->peers(), s->core->malformed()});
    return out;
  });
  auto result = task.get_future();
  boost::asio::post(st->io, std::move(task));
  if (result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return {};
  return result.get();
}

AllowedAddresses NetMidi::defaultAllowed(const NetworkMidiSettings& settings) {
  auto ranges = ownSubnets();
  for (const auto& text : settings.allow) {
    if (auto r = parseAddressRange(text))
      ranges.push_back(*r);
    else
      Log::warn("Settings: networkMidi.allow \"" + text + "\" is not an address range (such as 192.168.1.0/24); left out.");
  }
  return AllowedAddresses(std::move(ranges));
}

std::string networkSessionLine(const NetMidi::SessionStatus& status) {
  for (const auto& p : status.peers) {
    if (!p.connected) continue;
    std::string line = status.name + " — connected to " + (p.name.empty() ? "a computer" : p.name) + " (" +
                       p.control.address().to_string() + ")";
    if (p.roundTrip) {
      char ms[32];
      std::snprintf(ms, sizeof ms, ", %.1f ms", std::chrono::duration<double, std::milli>(*p.roundTrip).count());
      line += ms;
    }
    return line;
  }
  return status.name + " — waiting for Pro Tools' computer";
}

nlohmann::json networkMidiReport(const std::vector<NetMidi::SessionStatus>& sessions) {
  auto out = nlohmann::json::array();
  for (const auto& s : sessions) {
    nlohmann::json j = {{"session", s.name}, {"port", s.controlPort},     {"state", "waiting"},
                        {"peer", ""},        {"address", ""},      {"round_trip_ms", nullptr},
                        {"packets_lost", 0}, {"malformed", s.malformed}};
    uint64_t lost = 0;
    for (const auto& p : s.peers) lost += p.packetsLost;
    j["packets_lost"] = lost;
    for (const auto& p : s.peers) {
      if (!p.connected) continue;
      j["state"] = "connected";
      j["peer"] = p.name;
      j["address"] = p.control.address().to_string();
      if (p.roundTrip) j["round_trip_ms"] = std::chrono::duration<double, std::milli>(*p.roundTrip).count();
      break;
    }
    out.push_back(std::move(j));
  }
  return out;
}
