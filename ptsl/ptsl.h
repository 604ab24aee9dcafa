#pragma once
// PTSL: the Pro Tools scripting client. Every command is one unary gRPC call of
// "/ptsl.PTSL/SendGrpcRequest" on one insecure channel, made when a call needs one and let go
// when a call gets no response (Pro Tools is not there): gRPC runs threads that wake several
// times a second while any channel exists, and with none left it stops them, so a computer
// where Pro Tools is not running keeps none between attempts. The request carries a small Protocol Buffers header
// (command id, session id, interface version 2025.6.0) and the command's arguments as JSON text; the response carries a
// header with a task status and a JSON result or error.
//
// Wire messages (fields are written in ascending order, empty and zero fields left out):
//   request          1 header (bytes), 2 body (UTF-8 JSON object)
//   request header   2 command id, 3 version major, 4 session id (bytes), 5 version minor,
//                    6 version revision (all others varints)
//   response         1 header (bytes), 2 result (JSON), 3 error (JSON)
//   response header  3 task status: 4 and 7 mean refused, anything else (or none) succeeded
//
// Registration is lazy: the first call that finds no session id sends "RegisterConnection"
// first. The session id is dropped on every transport failure and on a refusal whose message
// speaks of a session id, so that the next call registers again. Two calls that both find no
// session each register; the id stored last stays.
//
// Threads: `call` and the operations are coroutines. While the RPC is in flight no thread
// waits: gRPC's own threads complete the call and the coroutine resumes on its own executor
// (the caller's worker pool). Any number of calls may be in flight at once, from any threads.
// `sessionID`, `connected` and the channel are guarded by one mutex.
//
// The object must outlive every call it has started.

#include "core/mutex.h"
#include "ptsl/ptsl_error.h"

#include <boost/asio/awaitable.hpp>
#include <grpcpp/generic/generic_stub.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class PTSL {
 public:
  template <typename T>
  using Result = boost::asio::awaitable<std::expected<T, PTSLError>>;

  static constexpr const char* kDefaultEndpoint = "127.0.0.1:31416";
  static constexpr const char* kMethod = "/ptsl.PTSL/SendGrpcRequest";
  static constexpr int64_t kVersionMajor = 2025, kVersionMinor = 6, kVersionRevision = 0;

  // One Pro Tools track as "GetTrackList" reports it; absent or mistyped keys give the
  // defaults below.
  struct Track {
    std::string name;
    int64_t index = 0;
    std::string type;
    bool muted = false, soloed = false, armed = false, selected = false;
    bool operator==(const Track&) const = default;
  };

  // One memory location as "GetMemoryLocations" reports it. `start` is Pro Tools' own text.
  struct Marker {
    int64_t number = 0;
    std::string name;
    std::string start;
    bool operator==(const Marker&) const = default;
  };

  // `endpoint` is "host:port"; tests give their own server's. The host must be a loopback one
  // (127.0.0.0/8, ::1, localhost), or the endpoint "unix:" and an absolute path (the SSH
  // tunnel's socket, ptsl/ssh_tunnel.h): calls to any other fail without leaving the computer. The
  // channel never goes through a proxy, whatever grpc_proxy, https_proxy or http_proxy say.
  explicit PTSL(std::string endpoint = kDefaultEndpoint);
  ~PTSL();
  PTSL(const PTSL&) = delete;
  PTSL& operator=(const PTSL&) = delete;

  // Sends command `name` with `body` (a JSON object; nothing is sent as field 2 without one)
  // and a deadline of `timeout` seconds for the whole RPC. Gives the result object: a JSON
  // array result comes as {"value": array}; an absent, empty or unreadable result as {}.
  // Commands that this client never sends, and names that are not Pro Tools commands (the
  // look-up is case-sensitive), fail before anything is sent.
  Result<nlohmann::json> call(std::string name, std::optional<nlohmann::json> body,
                              double timeout);

  // True once any response has come back; false again after a call got none.
  bool connected() const;
  // The session id Pro Tools granted; empty while not registered.
  std::string sessionID() const;

  // Operations. Each sends one command with a 30-second deadline unless said otherwise.
  Result<std::string> sessionName();
  // Pro Tools' tracks in its order, the timeline rulers (markers, tempo, meter, key and chord
  // rulers) left out. Only the first 1000 are asked for.
  Result<std::vector<Track>> tracks();
  Result<void> select(std::vector<std::string> names);
  // `kind` "solo" or "arm"; anything else (including "mute") sets the mute state.
  Result<void> setState(std::string kind, std::vector<std::string> tracks, bool on);
  Result<std::vector<Marker>> markers();
  // Creates a marker at the playhead numbered one above the highest existing one (1 when
  // there is none) and gives its number. Three commands, not atomic.
  Result<int64_t> addMarker(std::string name);
  Result<void> goToMarker(int64_t number);
  Result<void> rename(std::string from, std::string to);
  // `type` "aux", "midi" or "instrument" (any case); anything else makes audio tracks.
  Result<std::vector<std::string>> createTracks(int64_t count, std::string name, bool stereo,
                                                std::string type);
  Result<void> undo();
  // Bounces the mix offline from the first output source into the session folder; the
  // export itself has a 900-second deadline.
  Result<void> bounce(std::string name, bool mp3);
  // The start of the timeline selection in samples, as Pro Tools writes it ("0" when absent).
  Result<std::string> playheadSamples();

  static const std::vector<std::string>& forbidden();

 private:
  Result<void> registerConnection();
  std::shared_ptr<grpc::GenericStub> ensureChannel();

  std::string endpoint_;
  bool loopback_;  // calls go out only to this computer
  mutable Mutex lock_;
  std::shared_ptr<grpc::GenericStub> stub_ GUARDED_BY(lock_);
  std::string sessionID_ GUARDED_BY(lock_);
  bool connected_ GUARDED_BY(lock_) = false;
};
