#pragma once
// This computer's network interfaces and their addresses, read from the kernel's routing
// netlink (NETLINK_ROUTE), and a watch that says when they change. They are read there rather
// than through getifaddrs or /sys because only netlink gives a link's kind and bridge, and
// /sys shows the network namespace of whoever mounted it, not the caller's.
//
// Both work in the network namespace of the calling thread.

#include "netmidi/address_ranges.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Every interface with its addresses (IPv4 and IPv6), in the kernel's order; a sentence naming
// the step that failed when the kernel cannot be asked.
std::expected<std::vector<IpInterface>, std::string> readInterfaces();

// Listens for links and addresses coming, going, going up or down (netlink groups
// RTMGRP_LINK, RTMGRP_IPV4_IFADDR and RTMGRP_IPV6_IFADDR) on an Asio context, and calls
// onChange there once a burst of such events has been quiet for kSettle (an interface coming up
// brings several). Events lost to a full socket buffer count as a change.
//
// Threads: start() on any thread; onChange is called on the thread that runs `io`. Destroy the
// watcher once `io` has stopped running (its handlers hold the watcher by address and are then
// never run); onChange must not destroy it.
class InterfaceWatcher {
 public:
  static constexpr auto kSettle = std::chrono::milliseconds(200);

  // A sentence naming the step that failed when the kernel refuses the subscription.
  static std::expected<std::unique_ptr<InterfaceWatcher>, std::string> start(boost::asio::io_context& io,
                                                                             std::function<void()> onChange);
  ~InterfaceWatcher();
  InterfaceWatcher(const InterfaceWatcher&) = delete;
  InterfaceWatcher& operator=(const InterfaceWatcher&) = delete;

 private:
  InterfaceWatcher(boost::asio::io_context& io, int fd, std::function<void()> onChange);
  void wait();
  void drain();
  void settle();

  boost::asio::posix::stream_descriptor socket_;
  boost::asio::steady_timer settle_;
  std::function<void()> onChange_;
  std::vector<char> buffer_ = std::vector<char>(8192);
};
