#include "ptsl/ptsl.h"

#include "core/mutex.h"
#include "ptsl/command_ids.h"
#include "ptsl/pb.h"
#include "ptsl/ptsl_error.h"
#include "ptsl/raw_pb.h"
#include "ptsl/response.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <grpc/grpc.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/status.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <utility>

namespace {

struct Outcome {
  grpc::Status status;
  RawPB response;
};

// One RPC in flight: gRPC needs the context and both buffers alive until its callback has
// run, so they live on the heap with the waiting coroutine's handler.
template <typename Handler, typename Executor>
struct PendingCall {
  PendingCall(Handler h, Executor e) : handler(std::move(h)), executor(std::move(e)) {}
  grpc::ClientContext context;
  grpc::ByteBuffer request, response;
  Handler handler;
  Executor executor;  // tracks outstanding work, so the caller's executor keeps running
};

// Starts one unary RPC and resumes the awaiting coroutine on its own executor when gRPC
// reports the outcome. The gRPC callback only posts; it never runs our code inline.
boost::asio::awaitable<Outcome> unary(std::shared_ptr<grpc::GenericStub> stub, RawPB request,
                                      double timeout) {
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Outcome)>(
      [stub = std::move(stub), request = std::move(request), timeout](auto handler) mutable {
        auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                            boost::asio::execution::outstanding_work.tracked);
        using Call = PendingCall<decltype(handler), decltype(executor)>;
        auto* call = new Call(std::move(handler), std::move(executor));
        auto deadline = std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(std::llround(std::clamp(timeout, 0.0, 1e9) * 1e9)));
        call->context.set_deadline(std::chrono::system_clock::now() + deadline);
        call->request = request.toByteBuffer();
        stub->UnaryCall(&call->context, PTSL::kMethod, grpc::StubOptions(), &call->request,
                        &call->response, [call](grpc::Status status) {
                          // The tracked executor in `call` is released on the caller's
                          // executor with the call; the gRPC thread holds none once it has
                          // posted, since the caller's executor may be gone by the time this
                          // callback returns.
                          auto target = boost::asio::prefer(
                              call->executor, boost::asio::execution::outstanding_work.untracked);
                          boost::asio::post(target, [call, status = std::move(status)] {
                            std::unique_ptr<Call> owned(call);
                            Outcome outcome{status, RawPB::fromByteBuffer(owned->response)};
                            auto h = std::move(owned->handler);
                            owned.reset();
                            std::move(h)(std::move(outcome));
                          });
                        });
      },
      boost::asio::use_awaitable);
}

// "127.0.0.1:31416", "[::1]:31416", "localhost:31416": a loopback host with a port; or
// "unix:/run/vantlow/pro-tools.sock": a stream socket on this computer, by its absolute path.
bool isLoopbackEndpoint(std::string_view endpoint) {
  if (endpoint.starts_with("unix:")) {
    const auto path = endpoint.substr(5);
    // gRPC reads "unix://x" as the path "x" under the authority form; only one slash is a path.
    return path.size() > 1 && path.front() == '/' && path[1] != '/';
  }
  auto colon = endpoint.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string host(endpoint.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  boost::system::error_code bad;
  auto address = boost::asio::ip::make_address(host, bad);
  return !bad && address.is_loopback();
}

void appendVarintField(PB::Bytes& out, int64_t field, int64_t value) {
  if (value == 0) return;
  auto tag = PB::varint(static_cast<uint64_t>(field) * 8);
  auto v = PB::varint(static_cast<uint64_t>(value));
  out.insert(out.end(), tag.begin(), tag.end());
  out.insert(out.end(), v.begin(), v.end());
}

void append(PB::Bytes& out, const PB::Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Built outside the coroutine: GCC 12 cannot keep braced lists of string literals in a
// coroutine frame.
nlohmann::json registrationBody() {
  return {{"company_name", "Orvek"}, {"application_name", "Vantlow"}};
}

std::string transportError(const grpc::Status& status) {
  if (!status.error_message().empty()) return status.error_message();
  return "gRPC status " + std::to_string(static_cast<int>(status.error_code()));
}

}  // namespace

PTSL::PTSL(std::string endpoint)
    : endpoint_(std::move(endpoint)), loopback_(isLoopbackEndpoint(endpoint_)) {}

PTSL::~PTSL() = default;

const std::vector<std::string>& PTSL::forbidden() {
  static const auto& names = *new std::vector<std::string>{
      "ClearAllMemoryLocations", "ClearMemoryLocation", "CloseSession"};
  return names;
}

bool PTSL::connected() const {
  MutexLock guard(lock_);
  return connected_;
}

std::string PTSL::sessionID() const {
  MutexLock guard(lock_);
  return sessionID_;
}

std::shared_ptr<grpc::GenericStub> PTSL::ensureChannel() {
  MutexLock guard(lock_);
  if (!stub_) {
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(4 * 1024 * 1024);
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, INT_MAX);  // no keep-alive pings
    args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, 30 * 60 * 1000);
    // gRPC follows grpc_proxy, https_proxy and http_proxy even to 127.0.0.1: the session's
    // contents would leave the computer through whatever proxy the environment names.
    args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    auto channel = grpc::CreateCustomChannel(endpoint_, grpc::InsecureChannelCredentials(), args);
    stub_ = std::make_shared<grpc::GenericStub>(channel);
  }
  return stub_;
}

PTSL::Result<nlohmann::json> PTSL::call(std::string name, std::optional<nlohmann::json> body,
                                        double timeout) {
  const auto& never = forbidden();
  if (std::find(never.begin(), never.end(), name) != never.end())
    co_return std::unexpected(PTSLError{name + " is never used by Vantlow"});
  auto id = ptslCommandID(name);
  if (!id) co_return std::unexpected(PTSLError{"Unknown Pro Tools command " + name});
  // The channel is not encrypted and carries the session's contents: this computer only.
  if (!loopback_)
    co_return std::unexpected(
        PTSLError{"Pro Tools scripting is only reached on this computer, not at " + endpoint_});

  if (name != "RegisterConnection" && sessionID().empty()) {
    auto registered = co_await registerConnection();
    if (!registered) co_return std::unexpected(registered.error());
  }
  auto stub = ensureChannel();

  PB::Bytes header;
  appendVarintField(header, 2, *id);
  appendVarintField(header, 3, kVersionMajor);
  auto session = sessionID();
  append(header, PB::bytes(4, PB::Bytes(session.begin(), session.end())));
  appendVarintField(header, 5, kVersionMinor);
  appendVarintField(header, 6, kVersionRevision);
  RawPB request{PB::bytes(1, header)};
  if (body) {
    std::string text;
    try {
      text = body->dump();
    } catch (const nlohmann::json::exception& e) {
      co_return std::unexpected(PTSLError{e.what()});
    }
    append(request.bytes, PB::bytes(2, PB::Bytes(text.begin(), text.end())));
  }

  auto outcome = co_await unary(stub, std::move(request), timeout);
  if (!outcome.status.ok()) {
    {
      MutexLock guard(lock_);
      connected_ = false;
      sessionID_.clear();
      // Let the channel go (the next call makes a new one): while any channel exists gRPC keeps
      // threads that wake several times a second, which a computer without Pro Tools should not
      // pay for. A newer channel that another call made meanwhile stays.
      if (stub_ == stub) stub_.reset();
    }
    co_return std::unexpected(PTSLError{
        "Pro Tools is not answering (is it open with a session? Is scripting allowed?) \u2014 " +
        transportError(outcome.status)});
  }
  {
    MutexLock guard(lock_);
    connected_ = true;
  }

  auto response = decodeResponse(outcome.response.bytes);
  if (auto* refused = std::get_if<PTSLRefusal>(&response)) {
    if (refused->namesSessionID) {
      MutexLock guard(lock_);
      sessionID_.clear();
    }
    co_return std::unexpected(PTSLError{"Pro Tools refused " + name + ": " + refused->message});
  }
  co_return std::get<nlohmann::json>(std::move(response));
}

PTSL::Result<void> PTSL::registerConnection() {
  auto result = co_await call("RegisterConnection", registrationBody(), 30);
  if (!result) co_return std::unexpected(result.error());
  auto id = result->find("session_id");
  std::string granted = id != result->end() && id->is_string() ? id->get<std::string>() : "";
  {
    MutexLock guard(lock_);
    sessionID_ = granted;
  }
  if (granted.empty())
    co_return std::unexpected(PTSLError{"Pro Tools did not give a scripting session"});
  co_return std::expected<void, PTSLError>{};
}
