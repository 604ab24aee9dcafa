// Who may connect to the network MIDI sessions, through real sockets: NetMidi runs inside a
// network namespace of the test's own ("vantlow"), the other computers inside a second one
// ("far"), joined by veth pairs and bridges made for each case. Sources are forged with a raw
// IPv6 socket; the independent participant (the npm rtpmidi package) invites and is invited.
//
// Needs root (namespaces, links, raw sockets; CI runs as root) and the ip command; the cases
// with the npm participant need Node.js and the package too. Each skips and says why.

#include "netmidi/apple_midi.h"
#include "netmidi/interface_watcher.h"
#include "netmidi/net_midi.h"
#include "tests/support/eventually.h"
#include "tests/support/rtp_midi_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kPort = 5004;  // namespaces of our own: the real port, whatever else runs

bool run(const std::string& command) { return std::system((command + " >&2").c_str()) == 0; }

std::string skipReason() {
  if (::geteuid() != 0) return "needs root for network namespaces, links and raw sockets (CI runs as root)";
  if (std::system("command -v ip >/dev/null 2>&1") != 0) return "needs the ip command (iproute2)";
  return {};
}

// Runs `job` on a thread that has joined namespace `ns`: sockets it opens, and threads it
// starts, stay there.
template <typename F>
auto inside(const std::string& ns, F job) -> std::optional<decltype(job())> {
  std::optional<decltype(job())> result;
  std::thread([&] {
    const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::setns(fd, CLONE_NEWNET) == 0) result.emplace(job());
    ::close(fd);
  }).join();
  return result;
}

// A network namespace with its loopback up, deleted with everything in it.
struct Namespace {
  explicit Namespace(const std::string& tag) {
    static std::atomic<int> counter{0};
    name = "vl" + tag + std::to_string(::getpid()) + "x" + std::to_string(counter++);
    ok = run("ip netns add " + name) && ip("link set lo up");
  }
  ~Namespace() { run("ip netns del " + name + " 2>/dev/null"); }
  Namespace(const Namespace&) = delete;
  Namespace& operator=(const Namespace&) = delete;
  bool ip(const std::string& args) const { return run("ip -n " + name + " " + args); }

  std::string name;
  bool ok = false;
};

// A veth pair from `a` (named `here`) to `b` (named `there`), both ends up.
bool link(const Namespace& a, const std::string& here, const Namespace& b, const std::string& there) {
  return a.ip("link add " + here + " type veth peer name " + there + " netns " + b.name) &&
         a.ip("link set " + here + " up") && b.ip("link set " + there + " up");
}

// "10.1.2.3", "fd00::1", or a link-local address with the index of its interface, "fe80::1%7".
sockaddr_storage socketAddress(const std::string& address, int port, socklen_t& size) {
  sockaddr_storage out{};
  if (address.find(':') == std::string::npos) {
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    size = sizeof(sockaddr_in);
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(uint16_t(port));
    const auto percent = address.find('%');
    ::inet_pton(AF_INET6, address.substr(0, percent).c_str(), &a->sin6_addr);
    if (percent != std::string::npos) a->sin6_scope_id = uint32_t(std::stoul(address.substr(percent + 1)));
    size = sizeof(sockaddr_in6);
  }
  return out;
}

// A UDP socket of the test's, bound inside a namespace.
class Udp {
 public:
  struct Datagram {
    std::vector<uint8_t> bytes;
    std::string from;
    int port = 0;
  };

  static std::unique_ptr<Udp> open(const std::string& ns, const std::string& address, int port) {
    auto fd = inside(ns, [&] {
      socklen_t size = 0;
      const auto at = socketAddress(address, port, size);
      const int s = ::socket(at.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      if (s >= 0 && ::bind(s, reinterpret_cast<const sockaddr*>(&at), size) == 0) return s;
      if (s >= 0) ::close(s);
      return -1;
    });
    if (!fd || *fd < 0) return nullptr;
    return std::unique_ptr<Udp>(new Udp(*fd));
  }
  ~Udp() { ::close(fd_); }

  bool send(const std::vector<uint8_t>& bytes, const std::string& address, int port) {
    socklen_t size = 0;
    const auto to = socketAddress(address, port, size);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), size) ==
           ssize_t(bytes.size());
  }

  std::optional<Datagram> receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(timeout.count())) <= 0) return std::nullopt;
    std::vector<uint8_t> buffer(65536);
    sockaddr_storage from{};
    socklen_t size = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return std::nullopt;
    buffer.resize(size_t(n));
    char text[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (from.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&from);
      ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
    } else {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&from);
      ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      port = ntohs(a->sin6_port);
    }
    return Datagram{buffer, text, port};
  }

 private:
  explicit Udp(int fd) : fd_(fd) {}
  int fd_;
};

// One UDP datagram inside an IPv6 packet written whole by the test (a raw IPPROTO_RAW socket
// sends its header as given), so that its source can be anything at all.
bool sendForged(const std::string& ns, const std::string& from, int fromPort, const std::string& to, int toPort,
                const std::vector<uint8_t>& payload) {
  in6_addr source{}, destination{};
  if (::inet_pton(AF_INET6, from.c_str(), &source) != 1 || ::inet_pton(AF_INET6, to.c_str(), &destination) != 1)
    return false;
  const auto udpLength = uint16_t(8 + payload.size());
  std::vector<uint8_t> packet(40 + udpLength);
  packet[0] = 0x60;  // version 6
  packet[4] = uint8_t(udpLength >> 8);
  packet[5] = uint8_t(udpLength);
  packet[6] = IPPROTO_UDP;
  packet[7] = 64;  // hop limit
  std::memcpy(&packet[8], &source, 16);
  std::memcpy(&packet[24], &destination, 16);
  uint8_t* udp = &packet[40];
  udp[0] = uint8_t(fromPort >> 8);
  udp[1] = uint8_t(fromPort);
  udp[2] = uint8_t(toPort >> 8);
  udp[3] = uint8_t(toPort);
  udp[4] = uint8_t(udpLength >> 8);
  udp[5] = uint8_t(udpLength);
  std::copy(payload.begin(), payload.end(), udp + 8);
  // The checksum over the pseudo-header (addresses, length, next header) and the datagram.
  uint32_t sum = 0;
  auto add = [&](const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; i += 2) sum += uint32_t(bytes[i] << 8) + (i + 1 < n ? bytes[i + 1] : 0);
  };
  add(&packet[8], 32);
  const uint8_t tail[] = {0, 0, uint8_t(udpLength >> 8), uint8_t(udpLength), 0, 0, 0, IPPROTO_UDP};
  add(tail, sizeof tail);
  add(udp, udpLength);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  const uint16_t checksum = uint16_t(~sum) == 0 ? 0xFFFF : uint16_t(~sum);
  udp[6] = uint8_t(checksum >> 8);
  udp[7] = uint8_t(checksum);
  auto sent = inside(ns, [&] {
    const int s = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (s < 0) return false;
    socklen_t size = 0;
    const auto at = socketAddress(to, 0, size);
    const bool ok = ::sendto(s, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&at), size) ==
                    ssize_t(packet.size());
    ::close(s);
    return ok;
  });
  return sent && *sent;
}

std::vector<uint8_t> invitation(const std::string& name) {
  return AppleMidi::encode(AppleMidi::Exchange{AppleMidi::Kind::invitation, AppleMidi::kVersion, 0x1234, 0x5678, name});
}

std::vector<uint8_t> clockSync() { return AppleMidi::encode(AppleMidi::Sync{0x5678, 0, {1, 0, 0}}); }

// The kind of session command a datagram is: "IN", "OK", "NO", "BY", "CK", "RS", or "?".
std::string kindOf(const std::vector<uint8_t>& bytes) {
  if (!AppleMidi::isCommand(bytes) || bytes.size() < 4) return "?";
  return std::string(bytes.begin() + 2, bytes.begin() + 4);
}

bool allows(NetMidi& net, const std::string& range) {
  for (const auto& r : net.allowed())
    if (r.text() == range) return true;
  return false;
}

bool connected(NetMidi& net, const std::string& peer) {
  for (const auto& s : net.status())
    for (const auto& p : s.peers)
      if (p.connected && p.name == peer) return true;
  return false;
}

class NetMidiAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = skipReason(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(vantlow_.ok && far_.ok) << "could not make the network namespaces";
  }

  // NetMidi inside namespace `ns`, one session on kPort.
  static std::unique_ptr<NetMidi> start(const Namespace& ns, NetworkMidiSettings settings = {}) {
    NetMidi::Options options;
    settings.firstPort = kPort;
    options.settings = std::move(settings);
    options.sessions = 1;
    std::string error;
    auto net = inside(ns.name, [&]() -> std::unique_ptr<NetMidi> {
      auto started = NetMidi::start(std::move(options));
      if (started) return std::move(*started);
      error = started.error().description();
      return nullptr;
    });
    EXPECT_TRUE(net && *net) << error;
    return net ? std::move(*net) : nullptr;
  }

  Namespace vantlow_{"v"}, far_{"f"};
};

struct ForgedCase {
  const char* what;
  const char* source;  // IPv6, written as IPv4-mapped
  int toPort;
  std::vector<uint8_t> payload;
};

TEST_F(NetMidiAccess, DropsIPv4MappedSourcesOnTheIPv6Sockets) {
  // A subnet of this host's own among the allowed ranges too.
  ASSERT_TRUE(link(vantlow_, "lan0", far_, "lan0") && vantlow_.ip("addr add 10.71.0.1/24 dev lan0"));
  auto net = start(vantlow_);
  ASSERT_TRUE(net);
  ASSERT_TRUE(allows(*net, "10.71.0.0/24"));
  // Where the answer would go if the source were believed: this host's own IPv4 loopback.
  auto listener = Udp::open(vantlow_.name, "127.0.0.1", 40000);
  ASSERT_TRUE(listener);
  const ForgedCase cases[] = {
      {"this computer, control port", "::ffff:127.0.0.1", kPort, invitation("Forger")},
      {"this computer, data port", "::ffff:127.0.0.1", kPort + 1, invitation("Forger")},
      {"an allowed subnet, control port", "::ffff:10.71.0.2", kPort, invitation("Forger")},
      {"this computer, a clock sync on the data port", "::ffff:127.0.0.1", kPort + 1, clockSync()},
  };
  uint64_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(sendForged(vantlow_.name, c.source, 40000, "::1", c.toPort, c.payload)) << "the raw socket refused";
    ++sent;
    EXPECT_TRUE(eventually([&] { return net->status().at(0).mappedRefused == sent; }, 10s,
                           "the forged datagram counted as refused"));
    EXPECT_FALSE(listener->receive(200ms)) << "an answer went to the forged source";
    const auto status = net->status().at(0);
    EXPECT_TRUE(status.peers.empty()) << "a participant appeared: " << status.peers.front().control;
    EXPECT_EQ(status.strangersDropped, 0u) << "judged by its address after all";
  }
}

// The link an invitation comes over, on the far side: its name on our side, whether that side
// is a port of a bridge named "br-test", and the two addresses.
struct LinkCase {
  const char* what;
  const char* ours;  // the veth on our side, or the bridge's port
  bool bridged;
  const char* ourAddress;
  const char* farAddress;
  int prefix;
  bool ownSubnets;
  const char* answer;  // "OK" or "NO"
};
const LinkCase kLinks[] = {
    {"an ordinary link", "lan0", false, "10.72.0.1", "10.72.0.2", 24, true, "OK"},
    {"an ordinary link over IPv6", "lan0", false, "fd72::1", "fd72::2", 64, true, "OK"},
    {"a bridge named like a container network's", "port0", true, "10.73.0.1", "10.73.0.2", 24, true, "NO"},
    {"a veth named like docker's", "veth3f2a9c1", false, "10.74.0.1", "10.74.0.2", 24, true, "NO"},
    {"an ordinary link with own subnets off", "lan0", false, "10.75.0.1", "10.75.0.2", 24, false, "NO"},
    // Every link has fe80::/64, the ordinary one beside (lan9) too: only the link's own counts.
    {"link-local on an ordinary link", "lan0", false, "fe80::1", "fe80::2", 64, true, "OK"},
    {"link-local on a veth named like docker's", "veth3f2a9c1", false, "fe80::1", "fe80::2", 64, true, "NO"},
    {"link-local on a bridge named like a container network's", "port0", true, "fe80::1", "fe80::2", 64, true, "NO"},
};

TEST_F(NetMidiAccess, OwnSubnetsButNotContainersBridgesByDefault) {
  for (const auto& c : kLinks) {
    SCOPED_TRACE(c.what);
    Namespace vantlow("v"), far("f");
    ASSERT_TRUE(vantlow.ok && far.ok);
    ASSERT_TRUE(link(vantlow, c.ours, far, "far0"));
    // An ordinary link beside the one under test, with a link-local address of its own.
    ASSERT_TRUE(link(vantlow, "lan9", far, "far9") && vantlow.ip("addr add fe80::9/64 dev lan9 nodad"));
    const std::string ourSide = c.bridged ? "br-test" : c.ours;
    if (c.bridged) {
      ASSERT_TRUE(vantlow.ip("link add br-test type bridge") &&
                  vantlow.ip(std::string("link set ") + c.ours + " master br-test") &&
                  vantlow.ip("link set br-test up"));
    }
    // nodad: an IPv6 address is usable at once, not after duplicate detection.
    const std::string nodad = std::string(c.ourAddress).find(':') != std::string::npos ? " nodad" : "";
    ASSERT_TRUE(vantlow.ip(std::string("addr add ") + c.ourAddress + "/" + std::to_string(c.prefix) + " dev " +
                           ourSide + nodad));
    ASSERT_TRUE(far.ip(std::string("addr add ") + c.farAddress + "/" + std::to_string(c.prefix) + " dev far0" + nodad));
    NetworkMidiSettings settings;
    settings.ownSubnets = c.ownSubnets;
    auto net = start(vantlow, settings);
    ASSERT_TRUE(net);

    // A link-local address names a host on one link only: the far side sends over far0.
    std::string farAddress = c.farAddress, ourAddress = c.ourAddress;
    if (farAddress.starts_with("fe80:")) {
      const auto index = inside(far.name, [] { return ::if_nametoindex("far0"); });
      ASSERT_TRUE(index && *index);
      farAddress += "%" + std::to_string(*index);
      ourAddress += "%" + std::to_string(*index);
    }
    auto computer = Udp::open(far.name, farAddress, 6000);
    ASSERT_TRUE(computer);
    ASSERT_TRUE(computer->send(invitation("Studio Mac"), ourAddress, kPort));
    auto answer = computer->receive(10s);
    ASSERT_TRUE(answer) << "no answer to the invitation";
    EXPECT_EQ(kindOf(answer->bytes), c.answer);
    EXPECT_EQ(answer->from, c.ourAddress) << "answered from another address (or family)";
    EXPECT_EQ(answer->port, kPort);
    if (std::string(c.answer) == "OK") continue;

    // Anything but an invitation from a refused address gets no answer at all.
    ASSERT_TRUE(computer->send(clockSync(), ourAddress, kPort + 1));
    EXPECT_TRUE(eventually([&] { return net->status().at(0).strangersDropped == 1; }, 10s, "the clock sync dropped"));
    EXPECT_FALSE(computer->receive(200ms)) << "a refused address was answered";
  }
}

TEST_F(NetMidiAccess, ASubnetThatComesUpAfterStartIsAllowedWithoutARestart) {
  if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(link(vantlow_, "lan0", far_, "lan0"));
  auto net = start(vantlow_);
  ASSERT_TRUE(net);
  EXPECT_FALSE(allows(*net, "10.76.0.0/24"));

  // DHCP answers late: the address comes after the start.
  ASSERT_TRUE(vantlow_.ip("addr add 10.76.0.1/24 dev lan0") && far_.ip("addr add 10.76.0.2/24 dev lan0"));
  ASSERT_TRUE(eventually([&] { return allows(*net, "10.76.0.0/24"); }, 10s, "the new subnet among the allowed"));

  std::string error;
  auto peer = RtpMidiPeer::start(error, far_.name);
  ASSERT_TRUE(peer) << error;
  ASSERT_TRUE(peer->createSession("pt", "Studio Mac", 5006));
  ASSERT_TRUE(peer->invite("pt", "10.76.0.1", kPort));
  EXPECT_EQ(peer->waitConnected("pt", 20s), "Vantlow 1");
  EXPECT_TRUE(eventually([&] { return connected(*net, "Studio Mac"); }, 20s, "Studio Mac connected"));
}

TEST_F(NetMidiAccess, AnInvitedHostMayConnectFromOutsideTheRanges) {
  if (auto why = RtpMidiPeer::skipReason(); !why.empty()) GTEST_SKIP() << why;
  // With own subnets off, the invited computer is the only one on the link allowed.
  ASSERT_TRUE(link(vantlow_, "lan0", far_, "lan0"));
  ASSERT_TRUE(vantlow_.ip("addr add 10.77.0.1/24 dev lan0") && far_.ip("addr add 10.77.0.2/24 dev lan0"));
  std::string error;
  auto peer = RtpMidiPeer::start(error, far_.name);
  ASSERT_TRUE(peer) << error;
  ASSERT_TRUE(peer->createSession("pt", "Studio PC", 5006));

  NetworkMidiSettings settings;
  settings.ownSubnets = false;
  settings.invite = {"10.77.0.2:5006"};
  auto net = start(vantlow_, settings);
  ASSERT_TRUE(net);
  EXPECT_EQ(peer->waitConnected("pt", 20s), "Vantlow 1");
  // The peer counts itself connected once it has said OK; the answers must reach us too.
  EXPECT_TRUE(eventually([&] { return connected(*net, "Studio PC"); }, 20s, "Studio PC connected"));
  EXPECT_TRUE(allows(*net, "10.77.0.2/32"));
  EXPECT_FALSE(allows(*net, "10.77.0.0/24"));
}

TEST_F(NetMidiAccess, ReadsLinksKindsBridgesAndAddressesFromTheKernel) {
  ASSERT_TRUE(link(vantlow_, "lan0", far_, "lan0") && vantlow_.ip("addr add 10.78.0.7/24 dev lan0") &&
              vantlow_.ip("addr add fd78::7/64 dev lan0 nodad"));
  ASSERT_TRUE(vantlow_.ip("link add br-test type bridge") && vantlow_.ip("link add port0 type veth peer name port1") &&
              vantlow_.ip("link set port0 master br-test"));
  auto read = inside(vantlow_.name, [] { return readInterfaces(); });
  ASSERT_TRUE(read && *read) << (read ? read->error() : "could not enter the namespace");
  auto named = [&](const std::string& name) -> const IpInterface* {
    for (const auto& i : **read)
      if (i.name == name) return &i;
    return nullptr;
  };
  const IpInterface *lo = named("lo"), *lan = named("lan0"), *bridge = named("br-test"), *port = named("port0");
  ASSERT_TRUE(lo && lan && bridge && port);
  EXPECT_TRUE(lo->loopback && lo->up);
  EXPECT_TRUE(lan->up);
  EXPECT_FALSE(bridge->up);
  EXPECT_EQ(lan->kind, "veth");
  EXPECT_EQ(bridge->kind, "bridge");
  EXPECT_EQ(port->kind, "veth");
  EXPECT_EQ(port->master, bridge->index);
  std::vector<std::string> subnets;
  for (const auto& r : lan->subnets) subnets.push_back(r.text());
  for (const char* want : {"10.78.0.0/24", "fd78::/64"})
    EXPECT_NE(std::find(subnets.begin(), subnets.end(), want), subnets.end()) << want;
}

TEST_F(NetMidiAccess, TheWatchTellsOfAnAddressAddedLater) {
  ASSERT_TRUE(link(vantlow_, "lan0", far_, "lan0"));
  boost::asio::io_context io;
  std::atomic<int> changes{0};
  auto watcher = inside(vantlow_.name, [&] { return InterfaceWatcher::start(io, [&] { ++changes; }); });
  ASSERT_TRUE(watcher && *watcher) << (watcher ? watcher->error() : "could not enter the namespace");
  std::thread runner([&] {
    auto work = boost::asio::make_work_guard(io);
    io.run();
  });
  ASSERT_TRUE(vantlow_.ip("addr add 10.79.0.1/24 dev lan0"));
  EXPECT_TRUE(eventually([&] { return changes.load() > 0; }, 10s, "a change after the address was added"));
  io.stop();
  runner.join();
}

}  // namespace
