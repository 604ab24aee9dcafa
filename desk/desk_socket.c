#include "desk/desk_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/filter.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef PACKET_IGNORE_OUTGOING
#define PACKET_IGNORE_OUTGOING 23
#endif
#ifndef SO_LOCK_FILTER
#define SO_LOCK_FILTER 44
#endif

static int fail(int fd, const char* call, const char** failed_call) {
  int err = errno;
  if (fd >= 0) close(fd);
  *failed_call = call;
  return -err;
}

int vantlow_open_desk_socket(const char* iface, const char** failed_call) {
  // Load the EtherType; pass the desk's up to 65,535 bytes; drop the rest.
  struct sock_filter filter[] = {
      {0x28, 0, 0, 12},
      {0x15, 0, 1, VANTLOW_DESK_ETHERTYPE},
      {0x06, 0, 0, 65535},
      {0x06, 0, 0, 0},
  };
  struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
  int one = 1;
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(-1, "socket", failed_call);
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
    return fail(fd, "SO_ATTACH_FILTER", failed_call);
  if (setsockopt(fd, SOL_SOCKET, SO_LOCK_FILTER, &one, sizeof one) != 0)
    return fail(fd, "SO_LOCK_FILTER", failed_call);
  // Kernels without the option never loop our frames back to a socket bound to one EtherType
  // anyway, so a failure is ignored.
  (void)setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
  unsigned index = if_nametoindex(iface);
  if (index == 0) return fail(fd, "if_nametoindex", failed_call);
  struct sockaddr_ll addr;
  memset(&addr, 0, sizeof addr);
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(VANTLOW_DESK_ETHERTYPE);
  addr.sll_ifindex = (int)index;
  if (bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0) return fail(fd, "bind", failed_call);
  return fd;
}
