#pragma once
// A pretend assistant service: a WebSocket server (plain, or TLS with a given certificate) on
// 127.0.0.1 that accepts the Vantlow link, reports what happens on it, and sends it messages.
// One link at a time is "current": the latest that completed its upgrade.
//
// Events (in order): accepted (TCP), tlsFailed (TLS handshake failed), refused (upgrade
// refused on purpose), opened (text: the request target, path and query), text and binary
// (a received frame), closed (the link or attempt ended). Each event goes to onEvent when set
// (called on the server's thread), otherwise to a queue that next() reads.
//
// Threads: the server runs on its own serial queue "assistant"; every public function may be
// called from any thread. Not copyable.

#include "core/mutex.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class SerialQueue;

struct AssistantEvent {
  enum class Kind { accepted, tlsFailed, refused, opened, text, binary, closed };
  Kind kind;
  std::string text;
  std::chrono::steady_clock::time_point at;
};

std::string_view kindName(AssistantEvent::Kind kind);

struct ServerCertificate {
  std::string certFile, keyFile;  // PEM
};

class AssistantServer {
 public:
  // Listens at once; port 0 lets the system choose. Throws boost::system::system_error when
  // the port cannot be opened or the certificate files cannot be read.
  explicit AssistantServer(std::optional<ServerCertificate> tls = std::nullopt,
                           uint16_t port = 0);
  ~AssistantServer();
  AssistantServer(const AssistantServer&) = delete;
  AssistantServer& operator=(const AssistantServer&) = delete;

  uint16_t port() const { return port_; }

  // Set before the first connection.
  std::function<void(const AssistantEvent&)> onEvent;

  // True while a link is current.
  bool linked() const;
  // Sends one frame on the current link (nothing when there is none).
  void send(std::string text, bool binary = false);
  // Closes the current link with a close frame, then its socket.
  void close();
  // Closes the current link's socket without a close frame.
  void drop();
  // While set, every upgrade request is answered by closing the connection.
  void refuseUpgrades(bool refuse);

  // The next queued event, waiting up to `timeout`.
  std::optional<AssistantEvent> next(std::chrono::milliseconds timeout);
  // Skips events until one of `kind` (returned) or the timeout.
  std::optional<AssistantEvent> nextOf(AssistantEvent::Kind kind, std::chrono::milliseconds timeout);

 private:
  struct Impl;
  void record(AssistantEvent::Kind kind, std::string text = {});

  Mutex lock_;
  std::condition_variable_any arrived_;
  std::deque<AssistantEvent> events_ GUARDED_BY(lock_);
  uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
};
