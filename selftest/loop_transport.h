#pragma once
// An in-memory wire between the desk session manager and the self-test's pretend desk units,
// in place of Ethernet. The host side is the FrameTransport the Desk is created on; the desk
// side is `deskSide`, which receives every frame the host sends. Pretend units hand their
// frames to `onFrame` themselves, with the interface name kInterface.
//
// Threads: send() calls deskSide on the caller's thread (the desk queue, for a started Desk).
// deskSide is set before the Desk starts and cleared only on the desk queue.

#include "desk/frame_transport.h"

#include <functional>
#include <span>
#include <string>

class LoopTransport : public FrameTransport {
 public:
  static constexpr std::string_view kInterface = "loop0";

  // The address the transport reports for the host, on every interface.
  const Mac hostMAC{0x02, 0x56, 0x4C, 0x00, 0x00, 0x01};

  std::function<void(std::span<const uint8_t> bytes)> deskSide;

  void send(std::span<const uint8_t> bytes, const std::string& iface) override;
  std::optional<Mac> mac(const std::string& iface) override;
  std::expected<void, BPFError> start() override;
};
