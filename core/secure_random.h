#pragma once
// The system's secure random source: getrandom(2), and /dev/urandom where the kernel has no
// getrandom (ENOSYS) or a sandbox refuses it. Both sources can be replaced, for tests.
//
// fill() blocks only as getrandom does (until the kernel's pool is first seeded), never spins:
// when neither source gives bytes it returns a sentence for the user naming both failures.
// Any thread.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

struct SecureRandom {
  // Default: ::getrandom(buffer, size, 0). Returns the bytes given or -1 with errno set.
  std::function<ssize_t(void* buffer, size_t size)> getrandom;
  std::filesystem::path fallback = "/dev/urandom";

  std::expected<void, std::string> fill(std::span<uint8_t> out) const;
};
