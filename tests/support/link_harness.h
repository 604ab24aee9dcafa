#pragma once
// What the link tests share: a fake command executor, the link wired to a pretend assistant
// service on 127.0.0.1, and test certificates.

#include "cloud/cloud_link.h"
#include "core/mutex.h"
#include "tools/fake-assistant/assistant_server.h"

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Runs every tool by echoing it: {"ok": true, "tool", "args"}. "slow" waits args.ms first;
// "minus_infinity" answers {"level": -inf}.
class FakeExecutor : public Executor {
 public:
  boost::asio::awaitable<nlohmann::json> run(std::string tool, nlohmann::json args) override;
  boost::asio::awaitable<nlohmann::json> status() override;
  std::optional<ButtonPress> lastButton() const override;
  std::vector<std::string> snapshotNames() const override { return {"Verse", "Intro"}; }

  void press(ButtonPress p);
  int calls() const { return calls_; }
  int statusBuilds() const { return statusBuilds_; }

 private:
  std::atomic<int> calls_{0}, statusBuilds_{0};
  mutable Mutex lock_;
  std::optional<ButtonPress> press_ GUARDED_BY(lock_);
};

inline constexpr std::chrono::seconds kWait{10};

struct LinkHarness {
  explicit LinkHarness(std::string cloudURL, LinkTiming timing = {},
                       std::optional<ServerCertificate> cert = std::nullopt);
  ~LinkHarness();

  // Waits for the next text frame the server receives, as JSON, skipping "status" messages
  // unless `type` asks for them; null on timeout.
  nlohmann::json nextMessage(const std::string& type = {});
  void sendCall(const std::string& id, const std::string& tool, nlohmann::json args = nlohmann::json::object());

  std::string key = "AB+/ &=?CDEFGHJKLMNPQRST";  // escapes in the query
  FakeExecutor commands;
  boost::asio::thread_pool workers{2};
  AssistantServer server;
  Config config;
  std::atomic<int> changes{0};
  // The back-off delays the link has scheduled so far, in order.
  std::vector<std::chrono::milliseconds> backoffs() const;

 private:
  mutable Mutex backoffLock_;
  std::vector<std::chrono::milliseconds> backoffs_ GUARDED_BY(backoffLock_);

 public:
  std::unique_ptr<CloudLink> link;  // last: destroyed first
};

// Port of `server` in a URL like "ws://127.0.0.1:PORT/link".
std::string urlFor(const char* scheme, const char* host, const AssistantServer& server);

// A self-signed certificate for `dnsName` in `folder`: NAME.crt and NAME.key.
ServerCertificate makeCertificate(const std::filesystem::path& folder, const std::string& name,
                                  const std::string& dnsName);

// Every log line written so far by this process (and others sharing the log folder).
std::string logText();
