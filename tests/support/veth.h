#pragma once
// Test peers on real raw Ethernet: a veth pair whose far end lives in a network namespace of
// its own, and a raw socket on that far end for a pretend desk. Needs root (CAP_NET_ADMIN and
// CAP_NET_RAW); tests call VethPair::skipReason() first and skip with its text.
//
// Names are unique per process and call, and begin with "en" so that the host end counts as an
// Ethernet interface. Everything is removed when the pair is destroyed.

#include "desk/digi_frame.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Runs a shell command; true when it exits 0. Output goes to the test log.
bool shell(const std::string& command);

class VethPair {
 public:
  // Empty when the machine can make veth pairs and namespaces; else why not.
  static std::string skipReason();

  // Makes the pair, moves the far end into a fresh namespace, brings both ends up. The host end
  // is in our namespace, or in the existing namespace `hostNs` (the program under test runs
  // there); it goes away with the pair all the same.
  static std::unique_ptr<VethPair> create(const std::string& hostNs = {});
  ~VethPair();
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  const std::string host;    // the end in our namespace, or in `hostNs`
  const std::string peer;    // the end inside `ns`
  const std::string ns;
  const std::string hostNs;  // empty: ours
  Mac hostMac{};
  Mac peerMac{};

  bool setHostUp(bool up);
  // Deletes the pair (the namespace stays until destruction).
  bool remove();

 private:
  VethPair(std::string host, std::string peer, std::string ns, std::string hostNs);
  // "ip" or "ip -n <hostNs>": the command that reaches the host end.
  std::string ipHost() const;
  bool removed_ = false;
};

// A raw packet socket on the far end of a veth pair, opened inside its namespace. Receives
// every frame that reaches that end.
class PeerSocket {
 public:
  static std::unique_ptr<PeerSocket> open(const VethPair& pair);
  ~PeerSocket();

  bool send(const std::vector<uint8_t>& frame);
  // The next frame, or nothing after `timeout`.
  std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds timeout);

 private:
  explicit PeerSocket(int fd) : fd_(fd) {}
  int fd_;
};
