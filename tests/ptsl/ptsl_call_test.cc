// PTSL::call against a real gRPC server: request bytes, registration, refusals, result
// decoding, local refusals, transport failures and concurrent calls.
#include "tests/ptsl/ptsl_harness.h"

#include "core/hex.h"
#include "core/serial_queue.h"
#include "ptsl/pb.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace ptsltest {
namespace {

const std::string kNotAnswering =
    "Pro Tools is not answering (is it open with a session? Is scripting allowed?) \u2014 ";

class PTSLCall : public ::testing::Test {
 protected:
  void serve(PTSLServer::Handler handler) {
    server = PTSLServer::start("127.0.0.1:0", std::move(handler));
    ASSERT_TRUE(server);
    client = std::make_unique<PTSL>(endpoint(*server));
  }
  std::expected<json, PTSLError> call(const std::string& name,
                                      std::optional<json> body = std::nullopt,
                                      double timeout = 30) {
    return run(pool.get_executor(), client->call(name, std::move(body), timeout));
  }

  boost::asio::thread_pool pool{2};
  std::unique_ptr<PTSLServer> server;
  std::unique_ptr<PTSL> client;
};

TEST_F(PTSLCall, RegistersOnceThenSendsExactHeader) {
  // The granted id is "abc", so the command request is the documented 14 bytes.
  serve([](const PTSLRequest& r, PTSLServer::Answer answer) {
    answer(PTSLReply::result(r.command == "RegisterConnection" ? json{{"session_id", "abc"}}
                                                               : json{{"ok", true}}));
  });
  auto first = call("GetSessionName");
  ASSERT_TRUE(first) << first.error().description();
  EXPECT_EQ(*first, (json{{"ok", true}}));
  EXPECT_TRUE(client->connected());
  EXPECT_EQ(client->sessionID(), "abc");

  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "/ptsl.PTSL/SendGrpcRequest");
  auto registration = hex(requests[0].bytes);
  EXPECT_EQ(registration.substr(0, 29), "0a 07 10 46 18 e9 0f 28 06 12");
  auto fields = PB::parse(requests[0].bytes);
  auto body = PB::data(fields, 2).value();
  EXPECT_EQ(json::parse(body.begin(), body.end()),
            (json{{"company_name", "Orvek"}, {"application_name", "Vantlow"}}));
  EXPECT_EQ(hex(requests[1].bytes), "0a 0c 10 2a 18 e9 0f 22 03 61 62 63 28 06");

  ASSERT_TRUE(call("GetSessionName"));
  EXPECT_EQ(commands(*server),
            (std::vector<std::string>{"RegisterConnection", "GetSessionName", "GetSessionName"}));
}

TEST_F(PTSLCall, CommandZeroHasNoCommandField) {
  serve(answering(json::object()));
  ASSERT_TRUE(call("CreateSession", json{{"session_name", "x"}}));
  auto request = server->requests().back();
  auto header = PB::parse(PB::data(PB::parse(request.bytes), 1).value());
  EXPECT_FALSE(header.contains(2));
  EXPECT_EQ(hex(PB::data(PB::parse(request.bytes), 1).value()), "18 e9 0f 22 02 73 31 28 06");
  EXPECT_EQ(request.body, (json{{"session_name", "x"}}));
}

TEST_F(PTSLCall, RefusalsAndWhenTheyDropTheSession) {
  struct Case {
    const char* name;
    uint64_t status;
    json error;
    std::string want;
    bool registersAgain;
  };
  const Case cases[] = {
      {"status 4, own message naming the session id", 4,
       {{"command_error_message", "Invalid session ID"}},
       "Pro Tools refused GetTrackList: Invalid session ID", true},
      {"status 7, first of errors", 7,
       {{"errors", json::array({{{"command_error_message", "Track not found"}},
                                {{"command_error_message", "second"}}})}},
       "Pro Tools refused GetTrackList: Track not found", false},
      {"status 7, errors naming the session in capitals", 7,
       {{"errors", json::array({{{"command_error_message", "SESSION ID expired"}}})}},
       "Pro Tools refused GetTrackList: SESSION ID expired", true},
      {"non-string own message falls back to errors", 4,
       {{"command_error_message", 12},
        {"errors", json::array({{{"command_error_message", "busy"}}})}},
       "Pro Tools refused GetTrackList: busy", false},
      {"no message at all renders the object", 4, {{"code", 12}},
       "Pro Tools refused GetTrackList: {\"code\":12}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(registering([&c](const PTSLRequest& r, PTSLServer::Answer answer) {
      if (r.command == "GetTrackList")
        answer(PTSLReply::refusal(c.status, c.error));
      else
        answer(PTSLReply::result(json::object()));
    }));
    auto refused = call("GetTrackList");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description(), c.want);
    EXPECT_TRUE(client->connected());
    EXPECT_EQ(client->sessionID().empty(), c.registersAgain);
    ASSERT_TRUE(call("GetSessionName"));
    auto sent = commands(*server);
    std::vector<std::string> want = {"RegisterConnection", "GetTrackList"};
    if (c.registersAgain) want.push_back("RegisterConnection");
    want.push_back("GetSessionName");
    EXPECT_EQ(sent, want);
  }
}

TEST_F(PTSLCall, ResultDecoding) {
  struct Case { const char* name; PTSLReply reply; json want; };
  auto noStatus = [](const std::string& result) {
    PTSLReply r;
    PB::Bytes text(result.begin(), result.end());
    r.bytes = PB::bytes(2, text);
    return r;
  };
  const Case cases[] = {
      {"status 3, array", PTSLReply::response(3, "[1, 2]"), {{"value", {1, 2}}}},
      {"status 3, object", PTSLReply::response(3, "{\"a\":true}"), {{"a", true}}},
      {"empty result", PTSLReply::response(3, ""), json::object()},
      {"invalid JSON", PTSLReply::response(3, "{\"a\":"), json::object()},
      {"bare number is not accepted", PTSLReply::response(3, "5"), json::object()},
      {"bare string is not accepted", PTSLReply::response(3, "\"x\""), json::object()},
      {"no header at all", noStatus("{\"b\":1}"), {{"b", 1}}},
      {"status 8 with an error still succeeds", PTSLReply::response(8, "{}", "{\"x\":1}"),
       json::object()},
      {"empty response", PTSLReply{}, json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(registering([&c](const PTSLRequest&, PTSLServer::Answer answer) { answer(c.reply); }));
    auto result = call("GetSessionName");
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(*result, c.want);
    EXPECT_TRUE(client->connected());
  }
}

TEST_F(PTSLCall, LocalRefusalsSendNothing) {
  serve(answering(json::object()));
  struct Case { const char* name; std::string want; };
  const Case cases[] = {
      {"CloseSession", "CloseSession is never used by Vantlow"},
      {"ClearMemoryLocation", "ClearMemoryLocation is never used by Vantlow"},
      {"ClearAllMemoryLocations", "ClearAllMemoryLocations is never used by Vantlow"},
      {"getsessionname", "Unknown Pro Tools command getsessionname"},
      {"", "Unknown Pro Tools command "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call(c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description(), c.want);
  }
  EXPECT_TRUE(server->requests().empty());
  EXPECT_FALSE(client->connected());
}

TEST_F(PTSLCall, OnlyThisComputerIsEverCalled) {
  serve(answering(json::object()));
  const std::string port = endpoint(*server).substr(endpoint(*server).rfind(':') + 1);
  for (const std::string& other : std::vector<std::string>{
           "10.255.255.1:" + port, "192.0.2.7:31416", "example.invalid:31416", "[2001:db8::1]:31416",
           "localhost.example.com:" + port, "127.0.0.1", "unix:relative.sock", "unix://10.255.255.1/x", "unix:"}) {
    SCOPED_TRACE(other);
    PTSL remote(other);
    auto r = run(pool.get_executor(), remote.call("GetSessionName", std::nullopt, 30));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description(), "Pro Tools scripting is only reached on this computer, not at " + other);
    EXPECT_FALSE(remote.connected());
  }
  EXPECT_TRUE(server->requests().empty());
  PTSL local("localhost:" + port);
  EXPECT_TRUE(run(pool.get_executor(), local.call("GetSessionName", std::nullopt, 30)));
}

// The SSH tunnel hands the client a stream socket on this computer: the same calls go through it.
TEST_F(PTSLCall, AUnixSocketOnThisComputerIsCalled) {
  TempFolder folder;
  const std::string target = "unix:" + (folder.path() / "pro-tools.sock").string();
  auto local = PTSLServer::start(target, answering(json{{"session_name", "Mix"}}));
  ASSERT_TRUE(local);
  PTSL client(target);
  auto r = run(pool.get_executor(), client.call("GetSessionName", std::nullopt, 30));
  ASSERT_TRUE(r) << r.error().description();
  EXPECT_EQ(*r, (json{{"session_name", "Mix"}}));
  EXPECT_EQ(commands(*local), (std::vector<std::string>{"RegisterConnection", "GetSessionName"}));
}

// Sets environment variables (or removes those given no value) for a scope, and puts back
// what was there.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      set(name, value);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) set(name, value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A computer whose environment names a proxy (a company network, a shell profile): the
// scripting channel still goes straight to Pro Tools on this computer. The proxy named here
// refuses every connection, and no_proxy is cleared, so the environment makes no exception for
// loopback.
TEST_F(PTSLCall, ProxyVariablesAreNeverUsed) {
  const std::string dead = "http://127.0.0.1:1";
  ScopedEnvironment proxied({{"grpc_proxy", dead},
                             {"https_proxy", dead},
                             {"http_proxy", dead},
                             {"HTTPS_PROXY", dead},
                             {"HTTP_PROXY", dead},
                             {"no_proxy", std::nullopt},
                             {"NO_PROXY", std::nullopt},
                             {"no_grpc_proxy", std::nullopt}});
  serve(answering(json{{"ok", true}}));
  auto r = call("GetSessionName", std::nullopt, 5);
  ASSERT_TRUE(r) << r.error().description();
  EXPECT_EQ(commands(*server), (std::vector<std::string>{"RegisterConnection", "GetSessionName"}));
}

TEST_F(PTSLCall, UnencodableBodyFailsWithTheWritersError) {
  serve(answering(json::object()));
  auto r = call("SaveSession", json{{"name", std::string("\xff")}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().description().find("UTF-8"), std::string::npos) << r.error().description();
  // Registration came first; the command itself was never sent.
  EXPECT_EQ(commands(*server), std::vector<std::string>{"RegisterConnection"});
}

TEST_F(PTSLCall, RegistrationWithoutSessionIDFails) {
  serve([](const PTSLRequest&, PTSLServer::Answer answer) {
    answer(PTSLReply::result({{"session_id", 42}}));
  });
  auto r = call("GetSessionName");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description(), "Pro Tools did not give a scripting session");
  EXPECT_TRUE(client->connected());
  EXPECT_EQ(client->sessionID(), "");
  EXPECT_EQ(commands(*server), std::vector<std::string>{"RegisterConnection"});
}

TEST_F(PTSLCall, DeadlineThatPassesIsNotAnswering) {
  serve(registering([](const PTSLRequest&, PTSLServer::Answer) {}));  // never answers
  auto r = call("GetSessionName", std::nullopt, 0.3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().description().rfind(kNotAnswering, 0), 0u) << r.error().description();
  EXPECT_FALSE(client->connected());
  EXPECT_EQ(client->sessionID(), "");
  auto deadline = server->requests().back().deadline - std::chrono::system_clock::now();
  EXPECT_LT(deadline, 1s);
}

TEST_F(PTSLCall, ServerGoneThenBackRegistersAgain) {
  serve(answering(json::object()));
  ASSERT_TRUE(call("GetSessionName"));
  ASSERT_EQ(client->sessionID(), "s1");
  int port = server->port();
  server.reset();

  auto gone = call("GetSessionName");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().description().rfind(kNotAnswering, 0), 0u)
      << gone.error().description();
  EXPECT_GT(gone.error().description().size(), kNotAnswering.size());
  EXPECT_FALSE(client->connected());
  EXPECT_EQ(client->sessionID(), "");

  auto back = PTSLServer::start("127.0.0.1:" + std::to_string(port),
                                answering({{"session_name", "Back"}}));
  ASSERT_TRUE(back) << "port " << port << " was taken meanwhile";
  // The channel reconnects on its own schedule (connection back-off); until it has, calls
  // keep failing as not answering. The first call that gets through registers first.
  std::expected<json, PTSLError> r;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < until;) {
    r = call("GetSessionName");
    if (r) break;
    EXPECT_EQ(r.error().description().rfind(kNotAnswering, 0), 0u);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(r) << r.error().description();
  EXPECT_EQ(*r, (json{{"session_name", "Back"}}));
  EXPECT_TRUE(client->connected());
  EXPECT_EQ(commands(*back), (std::vector<std::string>{"RegisterConnection", "GetSessionName"}));
}

// The threads of this process, by id.
std::set<std::string> threadIDs() {
  std::set<std::string> ids;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(t.path().filename().string());
  return ids;
}

// A computer where Pro Tools is not running keeps no gRPC machinery between attempts: gRPC's
// threads wake several times a second for as long as any channel exists.
TEST_F(PTSLCall, NoChannelIsKeptOnceProToolsDidNotAnswer) {
  // A port bound and not listening: every connection to it is refused, and nothing else takes it.
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const auto before = threadIDs();  // the pool's threads and the test's own

  PTSL absent("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  for (int attempt = 0; attempt < 2; ++attempt) {  // and again: a second channel goes as well
    auto r = run(pool.get_executor(), absent.call("GetSessionName", std::nullopt, 30));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().description().rfind(kNotAnswering, 0), 0u) << r.error().description();
    EXPECT_TRUE(eventually([&] { return threadIDs() == before; }, 20s, "gRPC's threads to end"))
        << "attempt " << attempt << ": " << threadIDs().size() - before.size() << " threads more than before the call";
  }
  ::close(holder);
}

// Calls held by the server do not hold up others, and the waiting coroutines occupy no
// thread: everything here runs on one single-threaded queue.
TEST_F(PTSLCall, CallsInFlightCompleteIndependently) {
  // Shared with the handler, which runs on gRPC's threads.
  struct Held {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, PTSLServer::Answer>> calls;
  };
  auto held = std::make_shared<Held>();
  serve(registering([held](const PTSLRequest& r, PTSLServer::Answer answer) {
    if (r.command == "GetTrackList") {
      answer(PTSLReply::result({{"from", r.command}}));
      return;
    }
    {
      std::lock_guard guard(held->lock);
      held->calls.emplace_back(r.command, std::move(answer));
    }
    held->arrived.notify_all();
  }));
  SerialQueue q("ptsl-test");
  ASSERT_TRUE(run(q.executor(), client->call("GetTrackList", std::nullopt, 30)));

  const std::vector<std::string> slow = {"GetSessionName", "GetSessionPath", "Undo",
                                         "SaveSession"};
  std::vector<std::future<std::expected<json, PTSLError>>> pending;
  for (const auto& name : slow)
    pending.push_back(boost::asio::co_spawn(q.executor(), client->call(name, std::nullopt, 30),
                                            boost::asio::use_future));
  {
    std::unique_lock guard(held->lock);
    ASSERT_TRUE(held->arrived.wait_for(guard, 30s, [&] { return held->calls.size() == slow.size(); }));
  }

  // A further call completes while four are held.
  auto quick = run(q.executor(), client->call("GetTrackList", std::nullopt, 30));
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, (json{{"from", "GetTrackList"}}));

  // Answer the held calls in reverse order; each caller gets its own answer.
  std::vector<std::pair<std::string, PTSLServer::Answer>> answers;
  {
    std::lock_guard guard(held->lock);
    answers = std::move(held->calls);
  }
  for (auto it = answers.rbegin(); it != answers.rend(); ++it)
    it->second(PTSLReply::result({{"from", it->first}}));
  for (size_t i = 0; i < slow.size(); ++i) {
    ASSERT_EQ(pending[i].wait_for(30s), std::future_status::ready);
    auto r = pending[i].get();
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_EQ(*r, (json{{"from", slow[i]}}));
  }
}

TEST_F(PTSLCall, ResumesOnTheCallersExecutor) {
  serve(answering(json::object()));
  SerialQueue q("ptsl-resume");
  auto task = [this, &q]() -> boost::asio::awaitable<bool> {
    auto r = co_await client->call("GetSessionName", std::nullopt, 30);
    co_return r.has_value() && q.isCurrent();
  };
  EXPECT_TRUE(run(q.executor(), task()));
}

}  // namespace
}  // namespace ptsltest
