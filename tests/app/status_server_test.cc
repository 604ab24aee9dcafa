// The status socket's server in process: a client that connects while the process has no
// descriptor left for the accept is answered once one is free.
#include "app/status_server.h"
#include "tests/support/descriptor_drought.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(StatusServer, AClientThatCameWhileDescriptorsRanOutIsAnsweredWhenOneIsFree) {
  // A low limit, so the drought is a few hundred opens.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const rlimit saved = limit;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  TempFolder folder;
  const auto path = folder.path() / "status.sock";
  auto server = StatusServer::start(path, false, [](StatusServer::Reply reply) { reply("{\"healthy\": true}"); });
  ASSERT_TRUE(server) << server.error();

  std::string got;
  {
    DescriptorDrought drought(1);
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing comes while the server cannot accept.
    pollfd wait{client, POLLIN, 0};
    EXPECT_EQ(::poll(&wait, 1, 300), 0);
    drought.give();
    char buffer[256];
    for (;;) {
      ASSERT_TRUE(eventually([&] { return ::poll(&wait, 1, 0) == 1; }, 5s, "the document"));
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    ::close(client);
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(got, "{\"healthy\": true}");
}

}  // namespace
