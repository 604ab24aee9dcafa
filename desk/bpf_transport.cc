#include "desk/bpf_transport.h"

#include "core/log.h"
#include "core/mutex.h"
#include "core/realtime.h"
#include "core/serial_queue.h"
#include "desk/bpf_error.h"
#include "desk/desk_socket.h"
#include "desk/digi_frame.h"
#include "desk/rawsock_client.h"
#include "desk/frame_transport.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

static_assert(kDeskEtherType == VANTLOW_DESK_ETHERTYPE, "the socket's filter passes the desk's EtherType");

// The desk's socket on `iface` (desk_socket.h). A program without CAP_NET_RAW (the tray
// program: the capability never sits on a binary that loads Qt) asks the helper for it.
std::expected<int, BPFError> openSocket(const std::string& iface) {
  const char* call = "";
  const int fd = vantlow_open_desk_socket(iface.c_str(), &call);
  if (fd >= 0) return fd;
  const int err = -fd;
  if (std::strcmp(call, "socket") != 0) return std::unexpected(BPFError::ioctl(std::string(call) + " " + iface, err));
  if (err != EPERM && err != EACCES) return std::unexpected(BPFError::noDevice(std::strerror(err)));
  auto helped = openDeskSocketThroughHelper(iface);
  if (!helped) return std::unexpected(BPFError::noDevice(helped.error()));
  return *helped;
}

// A socket that becomes readable whenever any interface's link changes; -1 when the system
// will not give one (the reader then notices a link only when reading fails).
int openLinkWatch() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = RTMGRP_LINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Up and running (administratively up with carrier); nothing when the interface is gone.
std::optional<bool> linkUp(int fd, const std::string& iface) {
  ifreq request{};
  std::strncpy(request.ifr_name, iface.c_str(), IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) return std::nullopt;
  return (request.ifr_flags & IFF_UP) && (request.ifr_flags & IFF_RUNNING);
}

}  // namespace

struct BPFTransport::Rescan {
  explicit Rescan(SerialQueue& q) : timer(q.executor()) {}
  boost::asio::steady_timer timer;
};

BPFTransport::BPFTransport(std::optional<std::string> only, std::chrono::milliseconds rescanPeriod)
    : only_(std::move(only)), rescanPeriod_(rescanPeriod) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

BPFTransport::~BPFTransport() {
  stopping_ = true;
  // The hop to the rescan queue, the lock and the joins throw only when the system has run out
  // of threads or memory; nothing may leave a destructor, so that is reported and the rest of
  // the shutdown goes on.
  try {
    if (rescanQueue_) {
      rescanQueue_->sync([this] { rescan_.reset(); });
      rescanQueue_.reset();
    }
  } catch (...) {
    std::fputs("BPF transport: the rescan could not be stopped\n", stderr);
  }
  uint64_t one = 1;
  if (stopFd_ >= 0) (void)::write(stopFd_, &one, sizeof one);
  try {
    std::vector<std::thread> readers;
    {
      MutexLock lock(writeLock_);
      readers.swap(readers_);
    }
    for (auto& t : readers) t.join();
  } catch (...) {
    std::fputs("BPF transport: a reader thread could not be joined\n", stderr);
  }
  for (auto& [name, fd] : handles_) ::close(fd);
  if (stopFd_ >= 0) ::close(stopFd_);
}

BPFTransport::ScanResult BPFTransport::scan() {
  MutexLock scanning(scanLock_);
  joinFinishedReaders();
  ScanResult result;
  std::vector<NetInterface> candidates;
  if (only_) {
    for (auto& i : ethernetInterfaces(false))
      if (i.name == *only_) candidates.push_back(i);
  } else {
    // Unasked, the desk is not looked for on the computer's own network: any host there could
    // pose as desk units (and press Play and Record). Said once per interface. One already
    // open (it had no address then) is kept.
    for (auto& i : ethernetInterfaces(true)) {
      bool open;
      {
        MutexLock lock(writeLock_);
        open = handles_.contains(i.name);
      }
      if (!i.carriesNetwork || open) {
        candidates.push_back(std::move(i));
        continue;
      }
      ++result.passedOver;
      if (told_.insert(i.name).second)
        Log::warn(i.name + " carries this box's network; set interface to " + i.name + " to use a desk on it.");
    }
  }
  for (const auto& candidate : candidates) {
    {
      MutexLock lock(writeLock_);
      if (handles_.contains(candidate.name)) continue;
    }
    auto fd = openSocket(candidate.name);
    if (!fd) {
      result.lastError = fd.error();
      continue;
    }
    {
      MutexLock lock(writeLock_);
      handles_[candidate.name] = *fd;
      macs_[candidate.name] = candidate.mac;
      readers_.emplace_back(&BPFTransport::readLoop, this, *fd, candidate.name,
                            ::if_nametoindex(candidate.name.c_str()));
    }
    Log::info("Listening for the desk on " + candidate.name + " (" + macString(candidate.mac) + ")");
    ++result.opened;
  }
  return result;
}

std::expected<void, BPFError> BPFTransport::start() {
  ScanResult result = scan();
  bool none;
  {
    MutexLock lock(writeLock_);
    none = handles_.empty();
  }
  if (none) {
    if (result.lastError) return std::unexpected(*result.lastError);
    // A named interface that is not there yet is the caller's to report (it knows what it
    // needs); the rescan opens it when it comes.
    if (!only_ && result.passedOver == 0)
      Log::warn("No Ethernet port is connected yet — Vantlow will pick it up when the desk's switch is plugged in.");
  }
  rescanQueue_ = std::make_unique<SerialQueue>("bpf-rescan");
  rescanQueue_->sync([this] {
    rescan_ = std::make_unique<Rescan>(*rescanQueue_);
    armRescan();
  });
  return {};
}

// On rescanQueue_. Rescan failures are silent: the next period tries again.
void BPFTransport::armRescan() {
  rescan_->timer.expires_after(rescanPeriod_);
  rescan_->timer.async_wait([this](const boost::system::error_code& ec) {
    if (ec || stopping_) return;
    scan();
    if (rescan_) armRescan();
  });
}

void BPFTransport::joinFinishedReaders() {
  std::vector<std::thread> done;
  {
    MutexLock lock(writeLock_);
    for (auto id : finished_) {
      auto it = std::find_if(readers_.begin(), readers_.end(), [id](auto& t) { return t.get_id() == id; });
      if (it == readers_.end()) continue;
      done.push_back(std::move(*it));
      readers_.erase(it);
    }
    finished_.clear();
  }
  // Each has said it is finished and only returns now.
  for (auto& t : done) t.join();
}

size_t BPFTransport::readerThreads() {
  MutexLock lock(writeLock_);
  return readers_.size();
}

void BPFTransport::readLoop(int fd, std::string iface, unsigned ifindex) {
  pthread_setname_np(pthread_self(), ("bpf-" + iface).substr(0, 15).c_str());
  Realtime::raise("bpf-" + iface);
  std::vector<uint8_t> buffer(65536);
  const int watch = openLinkWatch();
  // The reader keeps the interface while its link is down (the binding survives and reading
  // resumes when it comes back); the user hears once of each change.
  bool up = linkUp(fd, iface).value_or(true);
  auto noteLink = [&] {
    auto now = linkUp(fd, iface);
    if (!now || *now == up) return;
    up = *now;
    if (up)
      Log::info("The Ethernet link on " + iface + " is back.");
    else
      Log::warn("The Ethernet link on " + iface + " is down; Vantlow keeps listening there.");
  };
  int err = 0;
  for (;;) {
    pollfd fds[3] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}, {watch, POLLIN, 0}};
    int ready = ::poll(fds, watch >= 0 ? 3 : 2, -1);
    if (stopping_) break;  // the destructor closes the socket
    if (ready < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (watch >= 0 && fds[2].revents) {
      // Only the interface's state matters, not what changed: drain, then look.
      for (;;) {
        ssize_t got = ::recv(watch, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got <= 0 && !(got < 0 && errno == ENOBUFS)) break;
      }
      // Deleting an interface takes it down first: the socket reports ENETDOWN then, while the
      // name still stands, and nothing when it is unregistered. Only the link watch sees that.
      if (::if_nametoindex(iface.c_str()) != ifindex) {
        err = ENODEV;
        break;
      }
      noteLink();
    }
    if (!fds[0].revents) continue;
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // An empty datagram is not the end of anything: a packet socket has no end of data.
    if (n == 0) continue;
    if (n < 0) {
      int readErr = errno;
      if (readErr == EINTR || readErr == EAGAIN) continue;
      // The kernel reports ENETDOWN once when the interface goes down (or was down when the
      // socket was bound) and keeps the binding, so reading resumes when it comes back up.
      // Only an interface that no longer exists ends the reader.
      if (readErr == ENETDOWN && ::if_nametoindex(iface.c_str()) == ifindex) {
        noteLink();
        continue;
      }
      err = readErr;
      break;
    }
    if (n < 18) continue;
    // The kernel filter passes only desk frames; decode() checks again.
    auto frame = DigiFrameView::decode({buffer.data(), static_cast<size_t>(n)});
    if (frame && onFrame) onFrame(*frame, iface);
  }
  if (watch >= 0) ::close(watch);
  if (stopping_) return;
  Log::warn("BPF read on " + iface + " stopped: " + std::strerror(err));
  MutexLock lock(writeLock_);
  handles_.erase(iface);
  ::close(fd);
  // The next scan joins this thread.
  finished_.push_back(std::this_thread::get_id());
}

void BPFTransport::send(std::span<const uint8_t> bytes, const std::string& iface) {
  MutexLock lock(writeLock_);
  auto it = handles_.find(iface);
  if (it == handles_.end()) return;
  if (::send(it->second, bytes.data(), bytes.size(), 0) < 0)
    Log::warn("BPF write on " + iface + " failed: " + std::strerror(errno));
}

std::optional<Mac> BPFTransport::mac(const std::string& iface) {
  MutexLock lock(writeLock_);
  auto it = macs_.find(iface);
  if (it == macs_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> BPFTransport::openInterfaces() {
  MutexLock lock(writeLock_);
  std::vector<std::string> names;
  for (auto& [name, fd] : handles_) names.push_back(name);
  return names;
}
