#include "hui/hui_parser.h"

#include "hui/hui_in.h"

#include <algorithm>

namespace {

std::string text(std::span<const uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size());
  for (uint8_t b : bytes) s.push_back(b >= 0x20 && b <= 0x7E ? char(b) : ' ');
  return s;
}

int dataBytes(uint8_t status) { return (status & 0xE0) == 0xC0 ? 1 : 2; }

}  // namespace

void decodeHUISysex(std::span<const uint8_t> msg, const HUIParser::Sink& sink) {
  static constexpr uint8_t kHeader[] = {0x00, 0x00, 0x66, 0x05, 0x00};
  if (msg.size() < 8 || !std::equal(std::begin(kHeader), std::end(kHeader), msg.begin() + 1))
    return;
  uint8_t command = msg[6];
  auto payload = msg.subspan(7, msg.size() - 8);
  auto groups = [&](size_t size, auto&& make) {
    for (size_t at = 0; at + size <= payload.size(); at += size)
      sink(make(payload[at], text(payload.subspan(at + 1, size - 1))));
  };
  switch (command) {
    case 0x10:
      groups(5, [](int channel, std::string t) { return HUIIn::scribble(channel, std::move(t)); });
      break;
    case 0x11: {
      std::map<int, uint8_t> digits;
      for (size_t i = 0; i < payload.size(); ++i) digits[int(i)] = payload[i];
      sink(HUIIn::timecode(std::move(digits)));
      break;
    }
    case 0x12:
      groups(11, [](int zone, std::string t) { return HUIIn::mainDisplay(zone, std::move(t)); });
      break;
    default:
      break;
  }
}

bool HUIParser::receive(std::span<const uint8_t> packet, const Sink& sink) {
  const bool cut = packet.size() > kMaxPacket;
  packet = packet.first(std::min(packet.size(), kMaxPacket));
  bool dropped = false;
  if (pending.empty()) {
    dropped = parse(packet, sink);
  } else {
    std::vector<uint8_t> bytes = std::move(pending);
    pending.clear();
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    dropped = parse(bytes, sink);
  }
  // The rest of an over-long packet is never read, so a message it cut can never be finished:
  // held, it would swallow the start of the next packet's first message.
  if (cut) {
    pending.clear();
    skipping_ = false;
  }
  return dropped;
}

bool HUIParser::parse(std::span<const uint8_t> bytes, const Sink& sink) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    uint8_t b = bytes[i];
    if (skipping_) {
      if (b < 0x80) {
        ++i;
        continue;
      }
      skipping_ = false;
      if (b == 0xF7) {
        ++i;
        continue;
      }
    }
    if (b == 0xF0) {
      const auto rest = bytes.subspan(i);
      auto end = std::find(rest.begin() + 1, rest.end(), uint8_t{0xF7});
      if (end == rest.end()) {
        if (rest.size() > kMaxPending) {
          skipping_ = true;
          return true;
        }
        pending.assign(rest.begin(), rest.end());
        return false;
      }
      size_t stop = i + size_t(end - rest.begin()) + 1;
      decodeHUISysex(bytes.subspan(i, stop - i), sink);
      i = stop;
      continue;
    }
    uint8_t status = running;
    if (b >= 0x80) {
      status = b;
      ++i;
    } else if (status == 0) {
      ++i;
      continue;
    }
    uint8_t d[2] = {0, 0};
    int want = dataBytes(status), got = 0;
    while (got < want && i < n && bytes[i] < 0x80) d[got++] = bytes[i++];
    if (got < want) {
      if (i < n) continue;  // a status byte cut the message short; start over at it
      pending.push_back(status);
      pending.insert(pending.end(), d, d + got);
      return false;
    }
    running = status;
    channel(status, d[0], d[1], sink);
  }
  return false;
}

void HUIParser::channel(uint8_t status, uint8_t d1, uint8_t d2, const Sink& sink) {
  switch (status >> 4) {
    case 0xB:
      if (d1 <= 0x07) {
        faderHi[d1] = d2;
      } else if (d1 >= 0x20 && d1 <= 0x27) {
        int channel = d1 - 0x20;
        sink(HUIIn::fader(channel, faderHi[channel] * 8 + d2 / 16));
      } else if (d1 == 0x0C) {
        ledZone = d2;
      } else if (d1 == 0x2C) {
        sink(HUIIn::led(ledZone, d2 % 16, (d2 & 0x40) != 0));
      } else if (d1 >= 0x10 && d1 <= 0x1B) {
        sink(HUIIn::ring(d1 - 0x10, d2));
      }
      break;
    case 0xA:
      sink(HUIIn::meter(d1 % 16, (d2 & 0x10) != 0, d2 % 16));
      break;
    case 0x9:
      if (d1 == 0 && d2 == 0) sink(HUIIn::ping());
      break;
    default:
      break;
  }
}
