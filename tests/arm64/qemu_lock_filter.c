// Preloaded into the arm64 service when it runs under qemu's user mode (tests/e2e/
// arm64_service_e2e_test.cc), never installed. qemu 7.2 passes SO_ATTACH_FILTER on to the
// kernel but refuses SO_LOCK_FILTER (ENOPROTOOPT), which a Pi's own kernel takes; the desk
// socket (desk/desk_socket.c) fails without it. Here the lock alone is answered as done: the
// filter is still attached by the kernel, so the service sees only the desk's frames, as on a
// Pi. Every other option goes to qemu as it came.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/socket.h>

#ifndef SO_LOCK_FILTER
#define SO_LOCK_FILTER 44
#endif

int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  static int (*real)(int, int, int, const void*, socklen_t);
  if (!real) real = (int (*)(int, int, int, const void*, socklen_t))dlsym(RTLD_NEXT, "setsockopt");
  if (level == SOL_SOCKET && name == SO_LOCK_FILTER) return 0;
  return real(fd, level, name, value, length);
}
