#include "tests/support/veth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <linux/if_ether.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

std::atomic<int> counter{0};

std::optional<Mac> readMac(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text.size() != 17) return std::nullopt;
  Mac mac{};
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(std::stoi(text.substr(i * 3, 2), nullptr, 16));
  return mac;
}

// Runs `job` on a thread that has joined the namespace `ns`; sockets it opens stay there.
template <typename F>
auto inNamespace(const std::string& ns, F job) -> decltype(job()) {
  decltype(job()) result{};
  std::thread t([&] {
    int nsfd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0) return;
    if (::setns(nsfd, CLONE_NEWNET) == 0) result = job();
    ::close(nsfd);
  });
  t.join();
  return result;
}

// The hardware address of `iface` in this thread's namespace. /sys shows the namespace of
// whoever mounted it, so this asks the kernel directly.
std::optional<Mac> macOf(const std::string& iface) {
  std::optional<Mac> mac;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq req{};
  std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", iface.c_str());
  if (fd >= 0 && ::ioctl(fd, SIOCGIFHWADDR, &req) == 0) {
    Mac m{};
    for (int i = 0; i < 6; ++i) m[i] = static_cast<uint8_t>(req.ifr_hwaddr.sa_data[i]);
    mac = m;
  }
  if (fd >= 0) ::close(fd);
  return mac;
}

// Keeps the kernel's own IPv6 traffic (router and multicast listener solicitations) off an
// interface, so that the pretend desk hears only what the program sends. True as well where
// the kernel has no IPv6.
bool withoutIPv6(const std::string& iface) {
  std::ofstream knob("/proc/sys/net/ipv6/conf/" + iface + "/disable_ipv6");
  return !knob || static_cast<bool>(knob << "1" << std::flush);
}

}  // namespace

bool shell(const std::string& command) {
  int status = std::system((command + " >&2").c_str());
  return status == 0;
}

std::string VethPair::skipReason() {
  if (::geteuid() != 0) return "needs root to make a veth pair and a network namespace";
  if (!shell("command -v ip >/dev/null")) return "needs the ip command (iproute2)";
  return {};
}

VethPair::VethPair(std::string h, std::string p, std::string n, std::string hn)
    : host(std::move(h)), peer(std::move(p)), ns(std::move(n)), hostNs(std::move(hn)) {}

std::string VethPair::ipHost() const { return hostNs.empty() ? "ip" : "ip -n " + hostNs; }

std::unique_ptr<VethPair> VethPair::create(const std::string& hostNs) {
  int id = ::getpid() % 100000;
  int n = counter++;
  char tag[16];
  std::snprintf(tag, sizeof tag, "%d%c", id, 'a' + n % 26);
  std::unique_ptr<VethPair> pair(
      new VethPair(std::string("envh") + tag, std::string("envp") + tag, std::string("vlns") + tag, hostNs));
  const std::string ip = pair->ipHost();
  bool ok = shell("ip netns add " + pair->ns) &&
            shell(ip + " link add " + pair->host + " type veth peer name " + pair->peer + " netns " + pair->ns) &&
            (hostNs.empty() ? withoutIPv6(pair->host) : inNamespace(hostNs, [&] { return withoutIPv6(pair->host); })) &&
            shell("ip -n " + pair->ns + " link set " + pair->peer + " up") &&
            shell(ip + " link set " + pair->host + " up");
  auto hostMac = hostNs.empty() ? readMac("/sys/class/net/" + pair->host + "/address")
                                : inNamespace(hostNs, [&] { return macOf(pair->host); });
  auto peerMac = inNamespace(pair->ns, [&] { return macOf(pair->peer); });
  if (!ok || !hostMac || !peerMac) return nullptr;
  pair->hostMac = *hostMac;
  pair->peerMac = *peerMac;
  return pair;
}

VethPair::~VethPair() {
  remove();
  shell("ip netns del " + ns + " 2>/dev/null || true");
}

bool VethPair::setHostUp(bool up) { return shell(ipHost() + " link set " + host + (up ? " up" : " down")); }

bool VethPair::remove() {
  if (removed_) return true;
  removed_ = true;
  return shell(ipHost() + " link del " + host + " 2>/dev/null");
}

std::unique_ptr<PeerSocket> PeerSocket::open(const VethPair& pair) {
  int fd = inNamespace(pair.ns, [&]() -> int {
    int s = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (s < 0) return -1;
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = static_cast<int>(::if_nametoindex(pair.peer.c_str()));
    if (addr.sll_ifindex == 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(s);
      return -1;
    }
    int one = 1;
    // Only what arrives from the host end, not our own sends.
    (void)::setsockopt(s, SOL_PACKET, 23 /* PACKET_IGNORE_OUTGOING */, &one, sizeof one);
    return s;
  });
  if (fd <= 0) return nullptr;
  return std::unique_ptr<PeerSocket>(new PeerSocket(fd));
}

PeerSocket::~PeerSocket() { ::close(fd_); }

bool PeerSocket::send(const std::vector<uint8_t>& frame) {
  return ::send(fd_, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
}

std::optional<std::vector<uint8_t>> PeerSocket::receive(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    std::vector<uint8_t> buffer(65536);
    sockaddr_ll from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    if (from.sll_pkttype == PACKET_OUTGOING) continue;
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }
}
