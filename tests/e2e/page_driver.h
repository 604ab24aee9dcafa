#pragma once
// The page driver (tests/web/browser/page_driver.mjs) as the browser tests use it: headless
// Chromium through puppeteer-core, one command a line and its one answer line back.

#include "tests/support/child_process.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

// PAGE_DRIVER names the script (tests/e2e/CMakeLists.txt sets it).
class Driver {
 public:
  static std::unique_ptr<Driver> start(const std::string& ns = {}) {
    ChildProcess::Options options;
    options.ns = ns;
    auto child = ChildProcess::start("/usr/bin/node", {PAGE_DRIVER}, options);
    if (!child) return nullptr;
    return std::unique_ptr<Driver>(new Driver(std::move(child)));
  }
  std::string ask(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    child_->command(line);
    auto answer = child_->waitFor([](const std::string&) { return true; }, limit);
    return answer ? *answer : "no answer";
  }
  // An HTTPS request from Node: {"status": code, "body": …} or {"error": code}.
  std::pair<int, std::string> request(const nlohmann::json& spec) {
    const std::string answer = ask("request " + spec.dump());
    if (!answer.starts_with("status ")) return {0, answer};
    std::istringstream in(answer.substr(7));
    int status = 0;
    in >> status;
    std::string body;
    std::getline(in, body);
    return {status, body};
  }
  // A fetch from the page itself (its cookie, its origin): [status, body].
  nlohmann::json fetch(const std::string& path, const nlohmann::json& body, bool withToken) {
    const std::string headers = withToken ? "{'Content-Type': 'application/json', 'X-Vantlow-Token': window.testToken}"
                                          : "{'Content-Type': 'application/json'}";
    const std::string answer =
        ask("eval fetch('" + path + "', {method: 'POST', headers: " + headers + ", body: JSON.stringify(" +
            body.dump() + ")}).then(async r => [r.status, await r.text()])");
    if (!answer.starts_with("value ")) return nlohmann::json::array({0, answer});
    return nlohmann::json::parse(answer.substr(6), nullptr, false);
  }

 private:
  explicit Driver(std::unique_ptr<ChildProcess> child) : child_(std::move(child)) {}
  std::unique_ptr<ChildProcess> child_;
};
