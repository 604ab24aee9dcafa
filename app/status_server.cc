#include "app/status_server.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace local = boost::asio::local;

struct StatusServer::State {
  boost::asio::io_context io;
  local::stream_protocol::acceptor acceptor{io};
  boost::asio::steady_timer pause{io};  // the accept's rest when out of descriptors
  std::filesystem::path path;
  bool groupReads = false;
  gid_t group = 0;  // the socket's
  Report report;
  int waiting = 0;  // clients admitted and not yet answered; status thread
};

namespace {

constexpr int kMaxWaiting = 16;
// A listening socket stays readable while accept fails for want of descriptors or memory:
// accepting again at once would spin until one is free.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

bool outOfResources(const boost::system::error_code& ec) {
  return ec == boost::asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::asio::error::no_buffer_space || ec == boost::asio::error::no_memory;
}

// The groups of the process at the other end of `fd`, as it connected.
std::vector<gid_t> peerGroups(int fd) {
  std::vector<gid_t> groups(64);
  for (;;) {
    auto length = socklen_t(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return groups;
    }
    if (errno != ERANGE) return {};
    groups.resize(length / sizeof(gid_t) + 1);
  }
}

bool allowed(int fd, const StatusServer::State& s) {
  ucred peer{};
  auto length = socklen_t(sizeof peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  if (peer.uid == 0 || peer.uid == ::geteuid()) return true;
  if (!s.groupReads) return false;
  if (peer.gid == s.group) return true;
  const auto groups = peerGroups(fd);
  return std::find(groups.begin(), groups.end(), s.group) != groups.end();
}

void answer(const std::shared_ptr<StatusServer::State>& s, local::stream_protocol::socket client) {
  if (!allowed(client.native_handle(), *s) || s->waiting >= kMaxWaiting) return;  // closed here
  ++s->waiting;
  auto peer = std::make_shared<local::stream_protocol::socket>(std::move(client));
  s->report([s, peer](std::string document) {
    boost::asio::post(s->io, [s, peer, text = std::make_shared<std::string>(std::move(document))] {
      --s->waiting;
      boost::asio::async_write(*peer, boost::asio::buffer(*text), [peer, text](boost::system::error_code, size_t) {
        boost::system::error_code ignored;
        peer->shutdown(local::stream_protocol::socket::shutdown_both, ignored);
      });
    });
  });
}

void accept(const std::shared_ptr<StatusServer::State>& s) {
  s->acceptor.async_accept([s](boost::system::error_code ec, local::stream_protocol::socket client) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (outOfResources(ec)) {
      s->pause.expires_after(kAcceptPause);
      s->pause.async_wait([s](boost::system::error_code waited) {
        if (waited != boost::asio::error::operation_aborted) accept(s);
      });
      return;
    }
    if (!ec) answer(s, std::move(client));
    accept(s);
  });
}

}  // namespace

std::expected<std::unique_ptr<StatusServer>, std::string> StatusServer::start(const std::filesystem::path& socket,
                                                                              bool groupReads, Report report) {
  auto s = std::make_shared<State>();
  s->path = socket;
  s->groupReads = groupReads;
  s->report = std::move(report);
  auto fail = [&](const std::string& what) {
    return std::unexpected("The status socket " + socket.string() + ": " + what);
  };
  const auto folder = socket.parent_path();
  if (!std::filesystem::is_directory(folder)) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
    ::chmod(folder.c_str(), groupReads ? 0750 : 0700);
  }
  // A socket file an earlier run left; anything else there stays, and bind says so.
  if (struct stat old{}; ::lstat(socket.c_str(), &old) == 0 && S_ISSOCK(old.st_mode)) ::unlink(socket.c_str());
  try {
    local::stream_protocol::endpoint endpoint(socket.string());
    s->acceptor.open(endpoint.protocol());
    s->acceptor.bind(endpoint);
    ::chmod(socket.c_str(), groupReads ? 0660 : 0600);
    s->acceptor.listen();
  } catch (const boost::system::system_error& e) {
    return fail(e.code().message());
  }
  struct stat made{};
  if (::stat(socket.c_str(), &made) != 0) return fail(std::strerror(errno));
  s->group = made.st_gid;
  accept(s);
  return std::unique_ptr<StatusServer>(new StatusServer(std::move(s)));
}

StatusServer::StatusServer(std::shared_ptr<State> state) : state_(std::move(state)) {
  thread_ = std::thread([s = state_] {
    ::pthread_setname_np(::pthread_self(), "status");
    s->io.run();
  });
}

StatusServer::~StatusServer() {
  state_->io.stop();
  thread_.join();
  std::error_code ignored;
  std::filesystem::remove(state_->path, ignored);
}
