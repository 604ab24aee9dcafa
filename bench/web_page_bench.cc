// The page's server (WebServer, in process, over real TLS on loopback) under a stranger:
//   - GET /api/status answer times (p50, p99) on a kept-alive connection and on a new
//     connection each (handshake included), with no idle connections and with 1,000 held open
//     by one host, and the "web" thread's CPU while those 1,000 are held and nothing is asked;
//   - the CPU of the "web" and "web-password" threads while one /64 sends 100 wrong logins a
//     second, and the status answer times meanwhile;
//   - the CPU of the "web" thread while the process is out of descriptors and a client waits
//     to be accepted (a loop that retried at once would take a whole core).
//
//   web_page_bench [requests]     (default 1000 per answer-time figure)
//
// Prints each figure as a line of JSON (bench/bench_result.h) (milliseconds, or percent of one core);
// scripts/bench makes the table. The login case needs root (a network namespace of its own,
// where a /64 is local).
#include "bench/bench_result.h"
#include "tests/support/descriptor_drought.h"
#include "tests/support/held_connections.h"
#include "tests/support/web_page_rig.h"
#include "web/web_password.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using bench::result;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void percentiles(const std::string& name, std::vector<double> times) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  result(name + "_p50_ms", times[times.size() / 2]);
  result(name + "_p99_ms", times[std::min(times.size() - 1, times.size() * 99 / 100)]);
}

// CPU time, in seconds, of this process's threads named `name` (summed). Their stat files are
// opened at once and read again each time, so a reading needs no new descriptor.
class ThreadClock {
 public:
  explicit ThreadClock(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string comm;
      std::getline(std::ifstream(task.path() / "comm"), comm);
      if (comm == name) fds_.push_back(::open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC));
    }
  }
  ~ThreadClock() {
    for (int fd : fds_) ::close(fd);
  }
  double seconds() const {
    double total = 0;
    const double tick = double(::sysconf(_SC_CLK_TCK));
    for (int fd : fds_) {
      char text[1024];
      const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
      if (n <= 0) continue;
      const std::string stat(text, size_t(n));
      std::istringstream fields(stat.substr(stat.rfind(')') + 2));
      std::string field;
      double utime = 0, stime = 0;
      for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
      }
      total += (utime + stime) / tick;
    }
    return total;
  }

 private:
  std::vector<int> fds_;
};

// One kept-alive HTTPS connection asking GET /api/status again and again.
struct KeptAlive {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_client};
  beast::ssl_stream<beast::tcp_stream> stream{io, tls};
  beast::flat_buffer buffer;
  std::string host;
  explicit KeptAlive(const WebPageRig& rig) : host(rig.host()) {
    beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), rig.web->port()));
    stream.handshake(asio::ssl::stream_base::client);
  }
  bool ask() {
    http::request<http::string_body> request{http::verb::get, "/api/status", 11};
    request.set(http::field::host, host);
    beast::get_lowest_layer(stream).expires_after(10s);
    http::write(stream, request);
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return response.result() == http::status::ok;
  }
};

void answerTimes(const WebPageRig& rig, const std::string& name, int requests) {
  KeptAlive kept(rig);
  std::vector<double> times;
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    if (!kept.ask()) std::fprintf(stderr, "%s: a status request failed\n", name.c_str());
    times.push_back(ms(Clock::now() - start));
  }
  percentiles(name + "_kept_alive", times);
  times.clear();
  for (int i = 0; i < requests / 4; ++i) {
    const auto start = Clock::now();
    if (webRequest(rig, webGet("/api/status")).result() != http::status::ok)
      std::fprintf(stderr, "%s: a status request failed\n", name.c_str());
    times.push_back(ms(Clock::now() - start));
  }
  percentiles(name + "_new_connection", times);
}

// Plain TCP connections from one source address, held open without a byte sent.
std::vector<int> holdOrSay(const char* from, uint16_t port, int count) {
  std::string why;
  auto fds = holdConnections(from, port, count, &why);
  if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
  return fds;
}

std::string ownNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("no network namespace: ") + std::strerror(errno);
  for (const char* command :
       {"ip link set lo up", "ip -6 route add local fd00:1:2:3::/64 dev lo",
        "ip -6 route add local fd00:1:2:5::/64 dev lo", "sysctl -q -w net.ipv6.ip_nonlocal_bind=1"})
    if (std::system(command) != 0) return std::string("could not run: ") + command;
  return {};
}

// 100 wrong logins a second for `seconds` from addresses of one /64, each on a new connection,
// while a kept-alive browser asks for the status.
void loginFlood(int seconds) {
  if (auto why = ownNamespace(); !why.empty()) {
    std::fprintf(stderr, "login flood skipped: %s\n", why.c_str());
    return;
  }
  WebPageRig rig({*parseAddressRange("fd00::/8")}, [](WebServer::Hooks& hooks) {
    hooks.status = [](WebServer::Reply<nlohmann::json> reply) { reply({{"summary", "all well"}}); };
  });
  if (!WebPassword(rig.folder.path()).set("correct horse battery")) return;
  std::atomic<bool> done{false};
  std::vector<double> statusTimes;
  std::thread browser([&] {
    KeptAlive kept(rig);
    while (!done) {
      const auto start = Clock::now();
      kept.ask();
      statusTimes.push_back(ms(Clock::now() - start));
      std::this_thread::sleep_for(10ms);
    }
  });
  const ThreadClock web("web"), hashing("web-password");
  const double web0 = web.seconds(), hashing0 = hashing.seconds();
  const auto start = Clock::now();
  int sent = 0, slowed = 0;
  for (int i = 0; i < seconds * 100; ++i) {
    std::this_thread::sleep_until(start + i * 10ms);
    char from[64];
    std::snprintf(from, sizeof from, "fd00:1:2:3:%x::%x", (i * 7919) % 0x10000 + 1, i % 0x10000 + 1);
    WebRequest login = webPost("/api/login", R"({"password": "not the password"})", {{"Origin", rig.origin()}});
    login.from = from;
    login.to = "fd00:1:2:5::1";
    try {
      if (webRequest(rig, login).result() == http::status::too_many_requests) ++slowed;
      ++sent;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a login failed: %s\n", e.what());
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  done = true;
  browser.join();
  result("logins_per_second", sent / wall);
  result("logins_slowed_percent", 100.0 * slowed / std::max(sent, 1));
  result("login_flood_web_cpu_percent", 100 * (web.seconds() - web0) / wall);
  result("login_flood_hashing_cpu_percent", 100 * (hashing.seconds() - hashing0) / wall);
  percentiles("login_flood_status", statusTimes);
}

// A client waits while the process has no descriptor for the accept.
void descriptorDrought() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const rlimit saved = limit;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 1024);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  {
    WebPageRig rig;
    const ThreadClock web("web");
    DescriptorDrought drought(1);
    auto waiting = holdOrSay("127.0.0.1", rig.web->port(), 1);
    const double web0 = web.seconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(3s);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    result("out_of_descriptors_web_cpu_percent", 100 * (web.seconds() - web0) / wall);
    for (int fd : waiting) ::close(fd);
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  {
    // The status as main would answer it: at once.
    WebPageRig rig({}, [](WebServer::Hooks& hooks) {
      hooks.status = [](WebServer::Reply<nlohmann::json> reply) { reply({{"summary", "all well"}}); };
    });
    answerTimes(rig, "status_idle0", requests);
    auto held = holdOrSay("127.0.0.2", rig.web->port(), 1000);
    result("idle_connections_held", double(held.size()));
    {
      const ThreadClock web("web");
      const double web0 = web.seconds();
      const auto start = Clock::now();
      std::this_thread::sleep_for(2s);
      result("idle1000_web_cpu_percent",
             100 * (web.seconds() - web0) / std::chrono::duration<double>(Clock::now() - start).count());
    }
    answerTimes(rig, "status_idle1000", requests);
    for (int fd : held) ::close(fd);
  }
  descriptorDrought();
  loginFlood(5);  // last: it moves this process into a network namespace of its own
  return 0;
}
