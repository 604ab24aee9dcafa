#pragma once
// The network MIDI benches' participant: two loopback UDP sockets driven by hand, speaking the
// session protocol with Vantlow's own codecs, as a Mac would. It invites a session, then sends
// and receives RTP MIDI. Sending and receiving reuse their buffers, so in steady state it
// allocates nothing itself (the allocation bench counts the whole process).
// One thread at a time; receiving blocks.

#include "netmidi/apple_midi.h"
#include "netmidi/journal_sender.h"
#include "netmidi/rtp_midi.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <poll.h>

#include <chrono>
#include <vector>

namespace bench {

class Participant {
 public:
  // Vantlow's session to join: its control port on 127.0.0.1.
  explicit Participant(int vantlowPort)
      : control_(io_, udp::endpoint(udp::v4(), 0)),
        data_(io_),
        vantlow_(boost::asio::ip::make_address("127.0.0.1"), uint16_t(vantlowPort)) {
    // The data socket at the control port + 1, as the protocol wants.
    data_.open(udp::v4());
    data_.bind(udp::endpoint(udp::v4(), uint16_t(control_.local_endpoint().port() + 1)));
  }

  // Invites the session on both ports; false unless both accept.
  bool join() {
    AppleMidi::Exchange in;
    in.kind = AppleMidi::Kind::invitation;
    in.token = 7;
    in.ssrc = kSsrc;
    in.name = "Bench";
    for (auto* socket : {&control_, &data_}) {
      const udp::endpoint to(vantlow_.address(), uint16_t(vantlow_.port() + (socket == &data_ ? 1 : 0)));
      socket->send_to(boost::asio::buffer(AppleMidi::encode(in)), to);
      udp::endpoint from;
      size_t n = socket->receive_from(boost::asio::buffer(buffer_), from);
      auto ok = AppleMidi::decode(std::span(buffer_.data(), n));
      auto* x = ok ? std::get_if<AppleMidi::Exchange>(&*ok) : nullptr;
      if (!x || x->kind != AppleMidi::Kind::accept) return false;
    }
    return true;
  }

  void sendMidi(std::span<const uint8_t> group) {
    for (auto d : encoder_.encode(seq_, 0, kSsrc, group))
      data_.send_to(boost::asio::buffer(d.data(), d.size()), dataPort());
  }

  // The same with a recovery journal on every datagram, as a Mac sends it; with `lose`, the
  // datagram is made (and enters the journal's history) but never sent, as if the network had
  // lost it. Like sendMidi(), it allocates nothing once its buffers have grown.
  void sendJournaled(std::span<const uint8_t> group, bool lose = false) {
    if (!journaling_) {
      journal_.reset(seq_);
      journaling_ = true;
    }
    for (auto d : encoder_.encode(seq_, 0, kSsrc, group, kMaxListBytes, &journal_))
      if (!lose) data_.send_to(boost::asio::buffer(d.data(), d.size()), dataPort());
  }

  // Whether an RTP MIDI datagram arrives within `limit` (session commands skipped).
  bool receiveMidiWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    data_.non_blocking(true);
    bool got = false;
    while (!got && std::chrono::steady_clock::now() < end) {
      udp::endpoint from;
      boost::system::error_code ec;
      size_t n = data_.receive_from(boost::asio::buffer(buffer_), from, 0, ec);
      if (ec == boost::asio::error::would_block) {
        ::pollfd p{data_.native_handle(), POLLIN, 0};
        ::poll(&p, 1, 10);
        continue;
      }
      got = !ec && decodeRtpMidi(std::span(buffer_.data(), n), packet_) && !packet_.commands().empty();
    }
    data_.non_blocking(false);
    return got;
  }

  // The next RTP MIDI datagram's commands (session commands such as CK, and the recovery
  // journal's guard packets, which carry no command, are skipped); valid until the next call.
  std::span<const MidiCommand> receiveMidi() {
    for (;;) {
      udp::endpoint from;
      size_t n = data_.receive_from(boost::asio::buffer(buffer_), from);
      if (decodeRtpMidi(std::span(buffer_.data(), n), packet_) && !packet_.commands().empty())
        return packet_.commands();
    }
  }

 private:
  using udp = boost::asio::ip::udp;
  static constexpr uint32_t kSsrc = 0x42454E43;
  udp::endpoint dataPort() const { return {vantlow_.address(), uint16_t(vantlow_.port() + 1)}; }

  boost::asio::io_context io_;
  udp::socket control_, data_;
  udp::endpoint vantlow_;
  uint16_t seq_ = 1;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(65536);
  RtpMidiEncoder encoder_;
  RtpMidiPacket packet_;
  JournalSender journal_;
  bool journaling_ = false;
};

}  // namespace bench
