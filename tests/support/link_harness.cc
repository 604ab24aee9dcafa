/*
 * Runs one cloud link against a pretend assistant service inside the test process. The harness
 * completes the config, builds the link on its worker pool and records what the link's callbacks
 * report, while a fake executor echoes the tools it is asked to run. A test sends calls through
 * the server and reads the link's frames with nextMessage(). The shared counters are atomic, and
 * the button and the back-off list have locks, so a test can read them while workers run.
 */
#include "tests/support/link_harness.h"

#include "core/log.h"
#include "core/mutex.h"
#include "core/paths.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

using nlohmann::json;

boost::asio::awaitable<json> FakeExecutor::run(std::string tool, json args) {
  ++calls_;
  // The timer suspends the coroutine instead of blocking its worker; a missing "ms" counts as 0.
  // After the wait the call is echoed like any other.
  if (tool == "slow") {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                    std::chrono::milliseconds(args.value("ms", 0)));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  // JSON has no infinity: nlohmann's dump() writes this level as null.
  if (tool == "minus_infinity") co_return json{{"ok", true}, {"level", -std::numeric_limits<double>::infinity()}};
  co_return json{{"ok", true}, {"tool", tool}, {"args", args}};
}

boost::asio::awaitable<json> FakeExecutor::status() {
  ++statusBuilds_;
  co_return json{{"units", json::array()}, {"pro_tools", false}};
}

std::optional<ButtonPress> FakeExecutor::lastButton() const {
  MutexLock guard(lock_);
  return press_;
}

void FakeExecutor::press(ButtonPress p) {
  MutexLock guard(lock_);
  press_ = std::move(p);
}

LinkHarness::LinkHarness(std::string cloudURL, LinkTiming timing, std::optional<ServerCertificate> cert)
    : server(std::move(cert)) {
  config.deviceKey = key;
  config.cloudURL = std::move(cloudURL);
  // The server member is built before this body runs, so its port is known: with port 4567,
  // ":PORT/link" becomes ":4567/link". A URL without PORT stays as given.
  if (config.cloudURL.find("PORT") != std::string::npos)
    config.cloudURL.replace(config.cloudURL.find("PORT"), 4, std::to_string(server.port()));
  link = std::make_unique<CloudLink>(
      commands, config, workers.get_executor(), [](std::function<void()> f) { f(); }, timing);
  link->onChange = [this] { ++changes; };
  link->onBackoff = [this](std::chrono::milliseconds delay) {
    MutexLock guard(backoffLock_);
    backoffs_.push_back(delay);
  };
}

std::vector<std::chrono::milliseconds> LinkHarness::backoffs() const {
  MutexLock guard(backoffLock_);
  return backoffs_;
}

LinkHarness::~LinkHarness() {
  // join() waits for outstanding work, so the link goes first, or its pending operations could
  // hold the pool. Joining here also ends the workers before the server and the executor are
  // destroyed.
  link.reset();
  workers.join();
}

json LinkHarness::nextMessage(const std::string& type) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto e = server.nextOf(AssistantEvent::Kind::text, kWait);
    if (!e) break;
    json m = json::parse(e->text, nullptr, false);
    // Text that does not parse comes back as a JSON string, so it cannot be mistaken for the null
    // of a timeout.
    if (m.is_discarded()) return "not JSON: " + e->text;
    // With an empty type, status messages are still skipped and the first message of another type
    // is returned.
    if (m.value("type", "") == "status" && type != "status") continue;
    if (!type.empty() && m.value("type", "") != type) continue;
    return m;
  }
  return nullptr;
}

void LinkHarness::sendCall(const std::string& id, const std::string& tool, json args) {
  server.send(json{{"type", "call"}, {"id", id}, {"tool", tool}, {"args", args}}.dump());
}

std::string urlFor(const char* scheme, const char* host, const AssistantServer& server) {
  return std::string(scheme) + "://" + host + ":" + std::to_string(server.port()) + "/link";
}

ServerCertificate makeCertificate(const std::filesystem::path& folder, const std::string& name,
                                  const std::string& dnsName) {
  ServerCertificate c{(folder / (name + ".crt")).string(), (folder / (name + ".key")).string()};
  std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=" +
      dnsName + " -addext subjectAltName=DNS:" + dnsName + " -keyout " + c.keyFile + " -out " + c.certFile +
      " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  return c;
}

std::string logText() {
  // Flushing first brings pending lines into the files. These are read in the directory's
  // unspecified order, so lines from different files may not be in time order.
  Log::flush();
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(Paths::logs())) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}
