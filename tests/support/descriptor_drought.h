#pragma once
// A process out of file descriptors, for as long as the object lives: every free descriptor
// below the soft limit is taken (opens of /dev/null), but `spare`, which the caller may use
// for the client of a server under test; give() hands one of the taken ones back. The limit
// itself is left as it is. Not thread-safe; the servers under test only find open() failing.

#include <fcntl.h>
#include <unistd.h>

#include <vector>

class DescriptorDrought {
 public:
  explicit DescriptorDrought(int spare = 0) {
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
    for (int i = 0; i < spare && !taken_.empty(); ++i) give();
  }
  ~DescriptorDrought() {
    while (!taken_.empty()) give();
  }
  DescriptorDrought(const DescriptorDrought&) = delete;
  DescriptorDrought& operator=(const DescriptorDrought&) = delete;

  void give() {
    ::close(taken_.back());
    taken_.pop_back();
  }
  size_t taken() const { return taken_.size(); }

 private:
  std::vector<int> taken_;
};
