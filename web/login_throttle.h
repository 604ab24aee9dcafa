#pragma once
// Failed logins slowed per host: after the first failure from a host its next attempt is
// refused until 1 s has passed, after the second 2 s, then 4 s ... up to 60 s; a success
// forgets the host, and so does an hour without failures from it. At most kMaxHosts hosts are
// remembered (the one whose last failure is oldest is forgotten first), so a flood of addresses
// costs bounded memory. `host` is the caller's key: hostKey's.
//
// Pure: time is passed in, no I/O. One thread at a time.

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

// Who a peer is, for counting: an IPv4 address itself ("192.0.2.7"); an IPv6 address by its
// /64 ("2001:db8:1:2::/64"), which one host may walk at will (privacy addresses, a whole
// prefix routed to it); an IPv4-mapped IPv6 address as the IPv4 address it maps.
std::string hostKey(const boost::asio::ip::address& peer);

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxHosts = 1024;
  static constexpr std::chrono::seconds kFirstWait{1}, kLongestWait{60}, kForgetAfter{3600};

  // Nothing when `host` may try now; else how long until it may (rounded up to a millisecond).
  std::optional<std::chrono::milliseconds> wait(const std::string& host, Clock::time_point now) const;
  void failed(const std::string& host, Clock::time_point now);
  void succeeded(const std::string& host);

  size_t remembered() const { return hosts_.size(); }

 private:
  struct Failures {
    int count = 0;
    Clock::time_point last;
  };
  std::unordered_map<std::string, Failures> hosts_;
};
