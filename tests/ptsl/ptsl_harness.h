#pragma once
// Shared by the scripting tests: a real gRPC server on 127.0.0.1 (port chosen by the system)
// with a handler per test, a PTSL client pointed at it, and a way to run a client coroutine
// on a worker pool and wait for its outcome.

#include "ptsl/ptsl.h"
#include "tools/fake-ptsl/ptsl_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace ptsltest {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs `task` on `executor` and waits for its result (at most a minute).
template <typename T, typename Executor>
T run(const Executor& executor, boost::asio::awaitable<T> task) {
  auto done = boost::asio::co_spawn(executor, std::move(task), boost::asio::use_future);
  if (done.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "the call did not finish";
    std::abort();
  }
  return done.get();
}

// Answers "RegisterConnection" with session id "s1" and hands everything else to `rest`.
inline PTSLServer::Handler registering(PTSLServer::Handler rest) {
  return [rest](const PTSLRequest& r, PTSLServer::Answer answer) {
    if (r.command == "RegisterConnection")
      answer(PTSLReply::result({{"session_id", "s1"}}));
    else
      rest(r, std::move(answer));
  };
}

inline PTSLServer::Handler answering(json result) {
  return registering([result](const PTSLRequest&, PTSLServer::Answer answer) {
    answer(PTSLReply::result(result));
  });
}

inline std::string endpoint(const PTSLServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

// The commands a server received, in order.
inline std::vector<std::string> commands(const PTSLServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.command);
  return out;
}

}  // namespace ptsltest
