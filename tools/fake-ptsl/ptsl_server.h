#pragma once
// PTSLServer: a gRPC server (generic callback service, insecure) that speaks the Pro Tools
// scripting wire format, for tests and for users without Pro Tools. Each request is decoded
// (command, session id, JSON body), recorded, and handed to a handler that answers now or
// later, from any thread. A request that is never answered ends when the client gives up
// (its deadline) or when the server shuts down.
//
// Threads: the handler runs on gRPC's threads and must not block. `requests` and
// `waitForRequests` may be called from any thread.

#include "core/mutex.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server.h>
#include <grpcpp/support/status.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One request as received.
struct PTSLRequest {
  std::string method;               // the RPC path
  std::vector<uint8_t> bytes;       // the whole request message
  int64_t commandID = 0;            // header field 2 (0 when absent)
  std::string command;              // its name, empty for an unknown id
  std::string sessionID;            // header field 4
  std::optional<nlohmann::json> body;  // field 2, when present and valid JSON
  std::chrono::system_clock::time_point deadline;  // the client's deadline for the call
};

// What the server sends back: a gRPC failure, or a response message.
struct PTSLReply {
  grpc::StatusCode code = grpc::StatusCode::OK;
  std::string message;          // the failure text, when `code` is not OK
  std::vector<uint8_t> bytes;   // the response message, when `code` is OK

  // A response with task status `status` (3: completed), result text and error text (each
  // left out when empty).
  static PTSLReply response(uint64_t status, const std::string& result,
                            const std::string& error = "");
  static PTSLReply result(const nlohmann::json& result) { return response(3, result.dump()); }
  // A refusal: status 4 or 7 with the error object.
  static PTSLReply refusal(uint64_t status, const nlohmann::json& error) {
    return response(status, "", error.dump());
  }
  static PTSLReply failure(grpc::StatusCode code, std::string message) {
    return {code, std::move(message), {}};
  }
};

class PTSLServer {
 public:
  using Answer = std::function<void(PTSLReply)>;
  using Handler = std::function<void(const PTSLRequest&, Answer)>;

  // Listens on `address` ("127.0.0.1:0" lets the system choose the port). Nothing when the
  // address cannot be bound.
  static std::unique_ptr<PTSLServer> start(const std::string& address, Handler handler);
  ~PTSLServer();  // shuts down, cancelling calls still unanswered
  PTSLServer(const PTSLServer&) = delete;
  PTSLServer& operator=(const PTSLServer&) = delete;

  int port() const { return port_; }
  std::vector<PTSLRequest> requests() const;
  // Waits until at least `count` requests have arrived; false when `timeout` passes first.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;

  // Decodes a request message (for handlers and tests).
  static PTSLRequest decode(std::string method, std::vector<uint8_t> bytes);

 private:
  class Service;
  explicit PTSLServer(Handler handler);
  void record(const PTSLRequest& request);

  Handler handler_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  mutable Mutex lock_;
  mutable std::condition_variable_any arrived_;
  std::vector<PTSLRequest> requests_ GUARDED_BY(lock_);
};
