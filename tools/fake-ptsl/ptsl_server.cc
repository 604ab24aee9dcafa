/*
 * Serves the scripting protocol through gRPC's generic callback interface, working on raw message
 * bytes. Each call gets its own Reactor, which reads one message, has it decoded and recorded, and
 * passes it to the handler along with a function for answering. That function may be called later,
 * from another thread or never, so it holds a shared Slot rather than the Reactor. The Slot lets
 * one answer through and drops those that come after it or after the call's end.
 */
#include "tools/fake-ptsl/ptsl_server.h"

#include "core/mutex.h"
#include "ptsl/command_ids.h"
#include "ptsl/pb.h"
#include "ptsl/ptsl.h"
#include "ptsl/raw_pb.h"

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

namespace {

void append(PB::Bytes& out, const PB::Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

PTSLReply PTSLReply::response(uint64_t status, const std::string& result,
                              const std::string& error) {
  // A protobuf tag is the field number times 8 plus the wire type, which is 0 for a varint. Status
  // 7 in field 3 becomes the bytes 0x18 0x07.
  PB::Bytes header = PB::varint(3 * 8);
  append(header, PB::varint(status));
  PTSLReply reply;
  append(reply.bytes, PB::bytes(1, header));
  append(reply.bytes, PB::bytes(2, PB::Bytes(result.begin(), result.end())));
  append(reply.bytes, PB::bytes(3, PB::Bytes(error.begin(), error.end())));
  return reply;
}

// Does not fail on odd input: missing fields become 0 or empty, and an unknown command id leaves
// the name empty. A body that is not JSON stays unset, while the JSON text null gives a body
// holding null.
PTSLRequest PTSLServer::decode(std::string method, std::vector<uint8_t> bytes) {
  PTSLRequest r;
  r.method = std::move(method);
  r.bytes = std::move(bytes);
  auto message = PB::parse(r.bytes);
  auto header = PB::parse(PB::data(message, 1).value_or(PB::Bytes{}));
  r.commandID = static_cast<int64_t>(PB::number(header, 2).value_or(0));
  r.command = ptslCommandName(r.commandID).value_or("");
  auto session = PB::data(header, 4).value_or(PB::Bytes{});
  r.sessionID.assign(session.begin(), session.end());
  if (auto body = PB::data(message, 2)) {
    auto value = nlohmann::json::parse(body->begin(), body->end(), nullptr, false);
    if (!value.is_discarded()) r.body = std::move(value);
  }
  return r;
}

// One RPC. gRPC calls the reactions; the answer may come from any thread, at most once, and
// never after the reactor is done. The slot is what an outstanding answer holds on to.
namespace {

class Reactor;

struct Slot {
  Mutex lock;
  Reactor* reactor = nullptr;  // null once the call is done
  bool answered = false;
  void answer(PTSLReply reply);
};

class Reactor final : public grpc::ServerGenericBidiReactor {
 public:
  Reactor(grpc::GenericCallbackServerContext* context, const PTSLServer::Handler& handler,
          std::function<void(const PTSLRequest&)> record)
      : context_(context), handler_(handler), record_(std::move(record)),
        slot_(std::make_shared<Slot>()) {
    // Set before the read starts, because the read's outcome may lead straight to an answer.
    slot_->reactor = this;
    StartRead(&request_);
  }

  void respond(PTSLReply reply) {
    if (reply.code != grpc::StatusCode::OK) {
      Finish(grpc::Status(reply.code, reply.message));
      return;
    }
    // Kept in a member because gRPC still uses the buffer after this method returns.
    response_ = RawPB{std::move(reply.bytes)}.toByteBuffer();
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

  void OnReadDone(bool ok) override {
    auto slot = slot_;
    if (!ok) {
      slot->answer(PTSLReply::failure(grpc::StatusCode::INVALID_ARGUMENT, "no request message"));
      return;
    }
    auto request = PTSLServer::decode(context_->method(), RawPB::fromByteBuffer(request_).bytes);
    request.deadline = context_->deadline();
    // Recorded before the method check and the handler, so calls that are refused or never
    // answered are counted too.
    record_(request);
    if (request.method != PTSL::kMethod) {
      slot->answer(PTSLReply::failure(grpc::StatusCode::UNIMPLEMENTED,
                                      "no method " + request.method));
      return;
    }
    // Nothing of `this` is touched after the handler: an answer may finish the call at once.
    handler_(request, [slot](PTSLReply reply) { slot->answer(std::move(reply)); });
  }

  void OnCancel() override {
    // Ends calls whose handler never answers, for instance when the client's deadline passes. A
    // later answer from the handler is then dropped.
    slot_->answer(PTSLReply::failure(grpc::StatusCode::CANCELLED, "cancelled"));
  }

  void OnDone() override {
    {
      // The guard must be gone before the delete, which may release the last hold on the slot and
      // with it this mutex.
      MutexLock guard(slot_->lock);
      slot_->reactor = nullptr;
    }
    delete this;
  }

 private:
  grpc::GenericCallbackServerContext* context_;
  const PTSLServer::Handler& handler_;
  std::function<void(const PTSLRequest&)> record_;
  std::shared_ptr<Slot> slot_;
  grpc::ByteBuffer request_, response_;
};

// The handler's answer and a cancellation may race; the flag, tested and set under the lock, lets
// one of them win. Responding happens outside the lock because it can lead to OnDone, which takes
// the same lock.
void Slot::answer(PTSLReply reply) {
  Reactor* target = nullptr;
  {
    MutexLock guard(lock);
    if (answered || reactor == nullptr) return;
    answered = true;
    target = reactor;
  }
  // The reactor cannot be done before it finishes, and only this answer finishes it.
  target->respond(std::move(reply));
}

}  // namespace

class PTSLServer::Service final : public grpc::CallbackGenericService {
 public:
  explicit Service(PTSLServer& server) : server_(server) {}
  grpc::ServerGenericBidiReactor* CreateReactor(
      grpc::GenericCallbackServerContext* context) override {
    // The reactor deletes itself in OnDone, so nothing here keeps it.
    return new Reactor(context, server_.handler_,
                       [this](const PTSLRequest& r) { server_.record(r); });
  }

 private:
  PTSLServer& server_;
};

PTSLServer::PTSLServer(Handler handler)
    : handler_(std::move(handler)), service_(std::make_unique<Service>(*this)) {}

std::unique_ptr<PTSLServer> PTSLServer::start(const std::string& address, Handler handler) {
  std::unique_ptr<PTSLServer> server(new PTSLServer(std::move(handler)));
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials(), &server->port_);
  builder.RegisterCallbackGenericService(server->service_.get());
  server->server_ = builder.BuildAndStart();
  // BuildAndStart fills in the port, including the one the system picks for port 0. It stays 0 if
  // the address could not be bound.
  if (!server->server_ || server->port_ == 0) return nullptr;
  return server;
}

PTSLServer::~PTSLServer() {
  if (server_) {
    // Open calls get one second, then gRPC cancels them and OnCancel finishes them. Waiting here
    // matters because running calls still use the handler and the service, which are destroyed
    // after this body.
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    server_->Wait();
  }
}

void PTSLServer::record(const PTSLRequest& request) {
  {
    MutexLock guard(lock_);
    requests_.push_back(request);
  }
  arrived_.notify_all();
}

std::vector<PTSLRequest> PTSLServer::requests() const {
  MutexLock guard(lock_);
  return requests_;
}

// The count covers all requests recorded so far, not just new ones: with three in the list,
// waiting for three returns true at once. A timeout gives false.
bool PTSLServer::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  MutexLock guard(lock_);
  return arrived_.wait_for(guard, timeout, [&]() REQUIRES(lock_) { return requests_.size() >= count; });
}
