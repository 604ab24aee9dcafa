#include "selftest/loop_transport.h"

void LoopTransport::send(std::span<const uint8_t> bytes, const std::string&) {
  if (deskSide) deskSide(bytes);
}

std::optional<Mac> LoopTransport::mac(const std::string&) { return hostMAC; }

std::expected<void, BPFError> LoopTransport::start() { return {}; }
