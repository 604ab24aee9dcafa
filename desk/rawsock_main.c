// vantlow-rawsock INTERFACE
//
// The one privileged step of the tray program: opens the desk's raw Ethernet socket on
// INTERFACE (desk_socket.h: only the desk's EtherType, the filter locked) and hands it to the
// caller with SCM_RIGHTS over standard input, which must be a Unix socket (the caller's end of
// a socket pair). It holds CAP_NET_RAW as a file capability and is executable only by root and
// the group vantlow-desk, so the program that parses a user's arguments and loads Qt never
// holds a capability. It links nothing but the C library, reads no environment, and ends at once.
//
// The filter bounds only what the socket receives: whoever holds it may send any frame on any
// interface (a packet socket's sendto names its own interface). That is why the group is one of
// its own, apart from the group vantlow that may read the service's status.
//
// Exit status: 0 handed over; 1 could not (one line on standard error says why); 2 usage.
#include "desk/desk_socket.h"

#include <errno.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// A name the kernel could give an interface: 1 to IFNAMSIZ - 1 bytes, no '/', not "." or "..".
static int plausibleName(const char* name) {
  size_t n = strlen(name);
  if (n == 0 || n >= IFNAMSIZ || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
  for (size_t i = 0; i < n; ++i)
    if ((unsigned char)name[i] <= ' ' || (unsigned char)name[i] >= 0x7F) return 0;
  return 1;
}

// Whether the interface is Ethernet (ARPHRD_ETHER, 1): the desk is on nothing else.
static int isEthernet(const char* name) {
  char path[64];
  snprintf(path, sizeof path, "/sys/class/net/%s/type", name);
  FILE* f = fopen(path, "re");
  if (!f) return 0;
  int type = -1;
  int ok = fscanf(f, "%d", &type) == 1 && type == 1;
  fclose(f);
  return ok;
}

static int handOver(int fd) {
  char byte = 'D';
  struct iovec iov = {&byte, 1};
  union {
    char buffer[CMSG_SPACE(sizeof(int))];
    struct cmsghdr align;
  } control;
  memset(&control, 0, sizeof control);
  struct msghdr msg;
  memset(&msg, 0, sizeof msg);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.buffer;
  msg.msg_controllen = sizeof control.buffer;
  struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &fd, sizeof fd);
  return sendmsg(0, &msg, MSG_NOSIGNAL) == 1;
}

int main(int argc, char** argv) {
  if (argc != 2 || !plausibleName(argv[1])) {
    fprintf(stderr, "usage: vantlow-rawsock INTERFACE (with a Unix socket on standard input)\n");
    return 2;
  }
  struct stat in;
  if (fstat(0, &in) != 0 || !S_ISSOCK(in.st_mode)) {
    fprintf(stderr, "vantlow-rawsock: standard input is not a socket to hand the desk's socket over on\n");
    return 2;
  }
  if (!isEthernet(argv[1])) {
    fprintf(stderr, "vantlow-rawsock: %s is not an Ethernet interface\n", argv[1]);
    return 1;
  }
  const char* call = "";
  int fd = vantlow_open_desk_socket(argv[1], &call);
  if (fd < 0) {
    fprintf(stderr, "vantlow-rawsock: %s on %s failed: %s\n", call, argv[1], strerror(-fd));
    return 1;
  }
  if (!handOver(fd)) {
    fprintf(stderr, "vantlow-rawsock: could not hand the socket over: %s\n", strerror(errno));
    return 1;
  }
  return 0;
}
