// NetMidi's sockets as they are read, the address check that comes before anything else, and
// the sessions' timers and sends (net_midi_state.h).
#include "core/mutex.h"
#include "netmidi/net_midi.h"
#include "netmidi/net_midi_state.h"

#include <boost/asio/buffer.hpp>

#include <algorithm>

namespace ip = boost::asio::ip;
using State = NetMidi::State;

namespace {

// The first four bytes of an invitation (apple_midi.h): all that is read from a stranger.
bool isInvitation(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 'I' && bytes[3] == 'N';
}

}  // namespace

void State::listen(Session& s, udp::socket& socket, Channel channel) {
  socket.async_wait(udp::socket::wait_read, [this, &s, &socket, channel](boost::system::error_code ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (!ec) readWaiting(s, socket, channel);
    listen(s, socket, channel);
  });
}

// Takes what has arrived on the socket, a bounded number at a time so that the other sockets
// and the timers get their turn.
void State::readWaiting(Session& s, udp::socket& socket, Channel channel) {
  bool took = false, read = false;
  for (int i = 0; i < kBurst; ++i) {
    udp::endpoint from;
    boost::system::error_code ec;
    const size_t n = socket.receive_from(boost::asio::buffer(received), from, 0, ec);
    if (ec) break;  // nothing more for now (or an error the next wait reports again)
    took = take(s, channel, from, std::span(received.data(), n)) || took;
    read = true;
  }
  if (took) arm(s);
  if (read) noteStatus();
}

// The address is judged first, before anything is read from the datagram. True when the
// session took the datagram.
bool State::take(Session& s, Channel channel, const udp::endpoint& from, std::span<const uint8_t> bytes) {
  const ip::address& address = from.address();
  // Only the IPv6 sockets see IPv6, and anyone can write an IPv6 source as ::ffff:127.0.0.1.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    ++s.mappedRefused;
    return false;
  }
  if (!admits(s, address)) {
    // From a stranger only an invitation is worth reading: the session answers it NO.
    if (channel != Channel::control || !isInvitation(bytes)) {
      ++s.strangersDropped;
      return false;
    }
    // Without a watch on the interfaces, an invitation about to be refused is the moment to
    // look at them again: a link may have come up since.
    access.refused(Clock::now());
  }
  s.core->receive(channel, from, bytes, Clock::now());
  endRun(s);
  return true;
}

bool State::admits(const Session& s, const ip::address& address) const {
  return access(address) || std::find(s.known.begin(), s.known.end(), address) != s.known.end();
}

// What one datagram carried is one run for the destination (midi_backend.h).
void State::endRun(Session& s) {
  MutexLock lock(s.receiverLock);
  if (s.receiver) s.receiver({});
}

// Keeps the session's timer at its next wake-up.
void State::arm(Session& s) {
  const auto next = s.core->nextWake();
  if (next >= s.armed) return;
  s.armed = next;
  s.timer.expires_at(next);
  s.timer.async_wait([this, &s](boost::system::error_code ec) {
    if (ec == boost::asio::error::operation_aborted) return;
    s.armed = Clock::time_point::max();
    s.core->tick(Clock::now());
    arm(s);
    noteStatus();
  });
}

void State::flush(Session& s) {
  {
    MutexLock lock(s.outLock);
    s.sending.swap(s.out);
  }
  if (s.sending.empty()) return;
  s.core->send(s.sending, Clock::now());
  s.sending.clear();
  arm(s);
}
