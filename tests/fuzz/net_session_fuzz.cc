// The session state machine driven by sequences of datagrams from a few endpoints, with time
// moving between them. Each input is a list of steps; each step's first byte picks what
// happens and the next bytes fill it in. Invariants checked after every step: never more than
// one connected participant, the participant table bounded, a received datagram answered with
// at most a few datagrams (no amplification), and time always reaching the next wake-up. Data
// comes with and without a peer's recovery journal; RS comes for the journal the session sends.
#include "netmidi/apple_midi.h"
#include "netmidi/journal_sender.h"
#include "netmidi/net_session.h"
#include "netmidi/rtp_midi.h"

#include <cstdlib>
#include <map>

namespace {

using Channel = NetSession::Channel;
using Clock = NetSession::Clock;
using Endpoint = NetSession::Endpoint;
using AppleMidi::Kind;

// Control endpoints; each one's data port is one above. The last address is not allowed.
const Endpoint kControls[] = {
    {boost::asio::ip::make_address("10.0.0.2"), 5004},
    {boost::asio::ip::make_address("10.0.0.2"), 5006},
    {boost::asio::ip::make_address("10.0.0.3"), 5004},
    {boost::asio::ip::make_address("10.0.0.9"), 5004},
};
const uint32_t kSsrcs[] = {0x22222222, 0x33333333, 0x44444444};

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
  bool done() const { return at >= size; }
};

class Rig {
 public:
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1000);
  size_t sent = 0;
  std::map<Endpoint, uint32_t> lastToken;  // the token of our last IN to each endpoint
  NetSession session{options(), now};
  // A peer's own journal and encoder, for the data it sends with one.
  JournalSender peerJournal;
  RtpMidiEncoder peerEncoder;

  void step(Input& in) {
    const uint8_t what = in.next();
    const Endpoint& control = kControls[in.next() % 4];
    const Endpoint data(control.address(), static_cast<unsigned short>(control.port() + 1));
    const bool onData = what & 0x80;
    const Endpoint& from = onData ? data : control;
    const Channel on = onData ? Channel::data : Channel::control;
    const uint32_t ssrc = kSsrcs[in.next() % 3];
    const size_t before = sent;
    switch (what % 8) {
      case 0:
        deliver(on, from, AppleMidi::Exchange{Kind::invitation, 2, in.next(), ssrc, name(in)});
        break;
      case 1: {
        const Kind kind = in.next() & 1 ? Kind::accept : Kind::reject;
        const auto token = lastToken.count(from) ? lastToken[from] : in.next();
        deliver(on, from, AppleMidi::Exchange{kind, 2, token, ssrc, name(in)});
        break;
      }
      case 2:
        deliver(on, from, AppleMidi::Exchange{Kind::end, 2, 0, ssrc, std::nullopt});
        break;
      case 3:
        if (what & 0x40) {
          // Receiver feedback for the journal we send, either half.
          deliver(Channel::control, control,
                  AppleMidi::Feedback{ssrc, uint16_t(in.next() << 8 | in.next()), in.next()});
          break;
        }
        deliver(on, from, AppleMidi::Sync{ssrc, uint8_t(in.next() % 3), {in.next(), in.next(), 0}});
        break;
      case 4: {
        uint16_t seq = uint16_t(in.next() << 8 | in.next());
        const uint8_t group[] = {0x90, uint8_t(in.next() & 0x7F), 0x7F, 0xB0, uint8_t(in.next() & 0x7F), 0x10};
        // Half the time with a journal, as a peer that journals sends it.
        if (what & 0x40) {
          peerJournal.reset(uint16_t(seq - (in.next() & 7)));
          for (const auto& d : peerEncoder.encode(seq, 0, ssrc, group, kMaxListBytes, &peerJournal))
            session.receive(Channel::data, data, d, now);
          break;
        }
        for (const auto& d : encodeRtpMidi(seq, 0, ssrc, group)) session.receive(Channel::data, data, d, now);
        break;
      }
      case 7:
        if (what & 0x40) {
          const uint8_t group[] = {0xB0, uint8_t(in.next() & 0x27), 0x10, 0xB0, 0x0F, uint8_t(in.next() & 0x7F), 0xB0,
                                   0x2F, uint8_t(in.next() & 0x7F)};
          session.send(group, now);
          break;
        }
        if (in.next() & 1)
          session.invite(control, now);
        else
          session.forget(control, now);
        break;
      case 5:
        advance(std::chrono::milliseconds(100 * in.next()));
        break;
      case 6: {
        std::vector<uint8_t> garbage;
        for (size_t n = in.next(); n > 0 && !in.done(); --n) garbage.push_back(in.next());
        session.receive(on, from, garbage, now);
        break;
      }
      default:
        break;
    }
    check(what % 8 == 5 ? std::nullopt : std::optional<size_t>(sent - before));
  }

 private:
  NetSession::Options options() {
    NetSession::Options o;
    o.name = "Vantlow 1";
    o.ssrc = 0x11111111;
    o.allowed = [](const boost::asio::ip::address& a) { return a != kControls[3].address(); };
    o.onDatagram = [this](Channel, const Endpoint& to, std::span<const uint8_t> bytes) {
      ++sent;
      if (auto c = AppleMidi::decode(bytes))
        if (auto* e = std::get_if<AppleMidi::Exchange>(&*c); e && e->kind == Kind::invitation) lastToken[to] = e->token;
    };
    o.onMidi = [](std::span<const uint8_t> message) {
      if (message.empty()) std::abort();
    };
    return o;
  }

  static std::optional<std::string> name(Input& in) {
    const uint8_t n = in.next();
    if (n == 0) return std::nullopt;
    std::string s;
    for (size_t i = 0; i < n % 100 && !in.done(); ++i) s += char(in.next() | 1);  // no NUL inside
    return s;
  }

  void deliver(Channel on, const Endpoint& from, const AppleMidi::Command& c) {
    session.receive(on, from, AppleMidi::encode(c), now);
  }

  void advance(Clock::duration d) {
    const auto until = now + d;
    for (int guard = 0; session.nextWake() <= until; ++guard) {
      if (guard > 100000) std::abort();  // a wake-up that never moves on
      now = std::max(now, session.nextWake());
      session.tick(now);
    }
    now = until;
  }

  void check(std::optional<size_t> answers) {
    auto peers = session.peers();
    size_t connected = 0;
    for (const auto& p : peers) {
      connected += p.connected;
      if (p.name.size() > NetSession::kMaxName) std::abort();
    }
    if (connected > 1) std::abort();
    if (peers.size() > NetSession::kMaxPeers + 4) std::abort();
    // One received datagram: an answer, and at most a BY and a CK besides.
    if (answers && *answers > 3) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Rig rig;
  Input in{data, size};
  while (!in.done()) rig.step(in);
  return 0;
}
