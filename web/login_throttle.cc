#include "web/login_throttle.h"

#include <algorithm>

namespace {

// The doubling stops at the first wait past the longest, so the count never overflows.
constexpr int kMaxCount = 8;

std::chrono::milliseconds waitAfter(int count) {
  return std::min<std::chrono::milliseconds>(LoginThrottle::kFirstWait * (1 << (count - 1)),
                                             LoginThrottle::kLongestWait);
}

}  // namespace

std::optional<std::chrono::milliseconds> LoginThrottle::wait(const std::string& host, Clock::time_point now) const {
  const auto found = hosts_.find(host);
  if (found == hosts_.end()) return std::nullopt;
  const auto until = found->second.last + waitAfter(found->second.count);
  if (now >= until) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(until - now);
}

void LoginThrottle::failed(const std::string& host, Clock::time_point now) {
  auto found = hosts_.find(host);
  if (found == hosts_.end()) {
    if (hosts_.size() >= kMaxHosts) {
      auto oldest = std::min_element(hosts_.begin(), hosts_.end(),
                                     [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
      hosts_.erase(oldest);
    }
    found = hosts_.emplace(host, Failures{}).first;
  } else if (now - found->second.last >= kForgetAfter) {
    found->second.count = 0;
  }
  found->second.count = std::min(found->second.count + 1, kMaxCount);
  found->second.last = now;
}

std::string hostKey(const boost::asio::ip::address& peer) {
  if (peer.is_v4()) return peer.to_string();
  const auto v6 = peer.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

void LoginThrottle::succeeded(const std::string& host) { hosts_.erase(host); }
