#pragma once
// Serves the running program's status on a local (AF_UNIX stream) socket, for `vantlow status`
// (status_socket.h): each client that connects and may read it gets one JSON document, then
// the end of the stream.
//
// Who may read it: first the modes of the folder and the socket, then the connecting process's
// credentials (SO_PEERCRED, SO_PEERGROUPS): the user this process runs as, root, or, when
// `groupReads`, a member of the socket's group. A refused client is closed with nothing
// written.
//
// start() makes the socket's folder when it is missing (mode 0700, 0750 with groupReads; a
// folder that is there keeps its mode), replaces a socket file an earlier run left, and gives
// the socket mode 0600 (0660 with groupReads). The file is removed when the server goes.
//
// Threads: a thread of its own ("status") accepts and writes. `report` runs there, once per
// admitted client, and must call `reply` once, from any thread, with the document; the client
// waits until then. At most 16 clients wait at a time; more are closed at once. Out of
// descriptors, the accept rests 100 ms before it tries again.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class StatusServer {
 public:
  using Reply = std::function<void(std::string document)>;
  using Report = std::function<void(Reply reply)>;

  // Listening, with its thread running; or a sentence naming the socket and what failed.
  static std::expected<std::unique_ptr<StatusServer>, std::string> start(const std::filesystem::path& socket,
                                                                         bool groupReads, Report report);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // The inside (status_server.cc).
  struct State;

 private:
  explicit StatusServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  std::thread thread_;
};
