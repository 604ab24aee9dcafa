// Arbitrary datagrams as a network MIDI session receives them: the session-command decoder and
// the RTP MIDI decoder, whose commands go through a sysex joiner. What decodes must encode back
// to the same thing: a session command exactly, the complete messages of an RTP MIDI datagram
// after encoding them again (at a bound taken from the input) and reading them back.
#include "netmidi/apple_midi.h"
#include "netmidi/rtp_midi.h"
#include "netmidi/sysex_joiner.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> datagram(data, size);
  if (auto command = AppleMidi::decode(datagram)) {
    auto again = AppleMidi::decode(AppleMidi::encode(*command));
    if (!again || !(*again == *command)) std::abort();
  }
  auto packet = decodeRtpMidi(datagram);
  if (!packet) return 0;

  SysexJoiner joiner;
  std::vector<uint8_t> group;
  for (const auto& c : packet->commands()) {
    if (c.bytes.empty()) std::abort();
    auto message = joiner.take(c.bytes);
    // The encoder leaves the undefined F4 and F5 out.
    if (message && message->front() != 0xF4 && message->front() != 0xF5)
      group.insert(group.end(), message->begin(), message->end());
  }

  uint16_t seq = packet->seq;
  auto datagrams = encodeRtpMidi(seq, packet->timestamp, packet->ssrc, group, 16 + size % 1100);
  SysexJoiner back;
  std::vector<uint8_t> received;
  for (size_t i = 0; i < datagrams.size(); ++i) {
    auto read = decodeRtpMidi(datagrams[i]);
    if (!read || read->seq != static_cast<uint16_t>(packet->seq + i) || read->ssrc != packet->ssrc || read->journal)
      std::abort();
    for (const auto& c : read->commands())
      if (auto message = back.take(c.bytes)) received.insert(received.end(), message->begin(), message->end());
  }
  if (received != group || back.dropped() != 0) std::abort();
  return 0;
}
