#include "netmidi/interface_watcher.h"

#include "netmidi/address_ranges.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ip = boost::asio::ip;

namespace {

// A netlink socket closed when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string failed(const std::string& step) {
  return "Cannot read the network interfaces: " + step + " failed (" + std::strerror(errno) + ").";
}

// Each attribute of a netlink message: its type and payload.
template <typename F>
void eachAttribute(const rtattr* first, int length, F visit) {
  for (const rtattr* a = first; RTA_OK(a, length); a = RTA_NEXT(a, length))
    visit(a->rta_type, static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a));
}

std::string text(const char* data, size_t size) { return {data, ::strnlen(data, size)}; }

IpInterface linkOf(const nlmsghdr* h) {
  const auto* m = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
  IpInterface out;
  out.index = m->ifi_index;
  out.up = (m->ifi_flags & IFF_UP) != 0;
  out.loopback = (m->ifi_flags & IFF_LOOPBACK) != 0;
  eachAttribute(IFLA_RTA(m), int(IFLA_PAYLOAD(h)), [&](unsigned type, const char* data, size_t size) {
    if (type == IFLA_IFNAME) out.name = text(data, size);
    if (type == IFLA_MASTER && size >= 4) std::memcpy(&out.master, data, 4);
    if (type == IFLA_LINKINFO)
      eachAttribute(reinterpret_cast<const rtattr*>(data), int(size), [&](unsigned t, const char* d, size_t n) {
        if (t == IFLA_INFO_KIND) out.kind = text(d, n);
      });
  });
  return out;
}

// An address and the index of its interface.
std::optional<std::pair<int, AddressRange>> addressOf(const nlmsghdr* h) {
  const auto* m = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
  const size_t size = m->ifa_family == AF_INET ? 4 : m->ifa_family == AF_INET6 ? 16 : 0;
  if (size == 0) return std::nullopt;
  // IFA_LOCAL is our end of a point-to-point link, where IFA_ADDRESS is the far end's; on any
  // other link only IFA_ADDRESS is given, and it is ours.
  const char *local = nullptr, *address = nullptr;
  eachAttribute(IFA_RTA(m), int(IFA_PAYLOAD(h)), [&](unsigned type, const char* data, size_t n) {
    if (n != size) return;
    if (type == IFA_LOCAL) local = data;
    if (type == IFA_ADDRESS) address = data;
  });
  const char* ours = local ? local : address;
  if (!ours) return std::nullopt;
  ip::address a;
  if (size == 4) {
    ip::address_v4::bytes_type b;
    std::memcpy(b.data(), ours, 4);
    a = ip::address_v4(b);
  } else {
    ip::address_v6::bytes_type b;
    std::memcpy(b.data(), ours, 16);
    a = ip::address_v6(b);
  }
  return std::pair{int(m->ifa_index), subnetOf(a, m->ifa_prefixlen)};
}

// Asks the kernel for every object of one kind (RTM_GETLINK, RTM_GETADDR) and hands each
// message of the answer to `take`; a sentence when asking or reading fails.
template <typename F>
std::optional<std::string> dump(int fd, uint16_t type, uint32_t seq, F take) {
  struct {
    nlmsghdr header;
    rtgenmsg body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  request.body.rtgen_family = AF_UNSPEC;
  if (::send(fd, &request, sizeof request, 0) < 0) return failed("asking the kernel (netlink send)");
  std::vector<char> buffer(65536);
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("reading the kernel's answer (netlink recv)");
    }
    // NLMSG_OK and NLMSG_NEXT, with the lengths as unsigned as they are.
    const auto size = size_t(n);
    for (size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(buffer.data() + at);
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - at) break;
      at += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_seq != seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return std::nullopt;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        errno = -e->error;
        return failed("the kernel's list (netlink)");
      }
      take(h);
    }
  }
}

}  // namespace

std::expected<std::vector<IpInterface>, std::string> readInterfaces() {
  Fd socket{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
  if (socket.fd < 0) return std::unexpected(failed("opening a netlink socket"));
  // The kernel answers at once; a bound on the wait keeps a broken kernel from holding the caller.
  timeval limit{1, 0};
  (void)::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::vector<IpInterface> out;
  if (auto e = dump(socket.fd, RTM_GETLINK, 1, [&](const nlmsghdr* h) {
        if (h->nlmsg_type == RTM_NEWLINK) out.push_back(linkOf(h));
      }))
    return std::unexpected(*e);
  if (auto e = dump(socket.fd, RTM_GETADDR, 2, [&](const nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWADDR) return;
        auto a = addressOf(h);
        if (!a) return;
        auto i = std::find_if(out.begin(), out.end(), [&](const IpInterface& n) { return n.index == a->first; });
        if (i != out.end()) i->subnets.push_back(a->second);
      }))
    return std::unexpected(*e);
  return out;
}

std::expected<std::unique_ptr<InterfaceWatcher>, std::string> InterfaceWatcher::start(boost::asio::io_context& io,
                                                                                      std::function<void()> onChange) {
  Fd socket{::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE)};
  if (socket.fd < 0) return std::unexpected(failed("opening a netlink socket"));
  sockaddr_nl groups{};
  groups.nl_family = AF_NETLINK;
  groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&groups), sizeof groups) != 0)
    return std::unexpected(failed("listening for interface changes (netlink bind)"));
  std::unique_ptr<InterfaceWatcher> watcher(new InterfaceWatcher(io, socket.fd, std::move(onChange)));
  socket.fd = -1;  // the stream descriptor owns it now
  watcher->wait();
  return watcher;
}

InterfaceWatcher::InterfaceWatcher(boost::asio::io_context& io, int fd, std::function<void()> onChange)
    : socket_(io, fd), settle_(io), onChange_(std::move(onChange)) {}

InterfaceWatcher::~InterfaceWatcher() = default;

void InterfaceWatcher::wait() {
  socket_.async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](boost::system::error_code ec) {
    if (ec) return;  // closed: the watcher is going away
    drain();
    wait();
  });
}

void InterfaceWatcher::drain() {
  bool changed = false;
  for (;;) {
    const ssize_t n = ::recv(socket_.native_handle(), buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (n > 0) {
      changed = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // ENOBUFS: the kernel dropped events it had no room for; whatever they were, read again.
    if (n < 0 && errno == ENOBUFS) changed = true;
    break;
  }
  if (changed) settle();
}

void InterfaceWatcher::settle() {
  settle_.expires_after(kSettle);
  settle_.async_wait([this](boost::system::error_code ec) {
    if (!ec) onChange_();
  });
}
