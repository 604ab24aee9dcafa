#include "core/config.h"

#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

constexpr const char* kFileName = "config.json";

// A uniformly random index below 32 from one byte: 256 is a multiple of 32, so taking the low
// five bits of a byte needs no rejection. Rejection sampling is kept general for the alphabet
// size all the same.
std::string randomKey(size_t length) {
  constexpr unsigned kAlphabetSize = kKeyAlphabet.size();
  constexpr unsigned kLimit = 256 - 256 % kAlphabetSize;
  std::string key;
  while (key.size() < length) {
    std::array<uint8_t, 64> pool{};
    ssize_t got = getrandom(pool.data(), pool.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      Log::warn(std::string("The system's random source failed: ") + std::strerror(errno));
      continue;
    }
    for (ssize_t i = 0; i < got && key.size() < length; ++i)
      if (pool[i] < kLimit) key += kKeyAlphabet[pool[i] % kAlphabetSize];
  }
  return key;
}

}  // namespace

Config Config::load() { return load(Paths::support()); }

Config Config::load(const std::filesystem::path& folder) {
  const auto path = folder / kFileName;
  Config config;
  bool fillIn = false;
  if (auto text = readFile(path)) {
    DecodeNotes notes;
    if (auto decoded = decode(*text, &notes)) {
      config = std::move(*decoded);
      for (const auto& w : notes.warnings) Log::warn(w);
      fillIn = notes.networkMidiMissing;
    } else {
      keepUnreadable(path);
    }
  }
  if (config.deviceKey.empty()) {
    config.deviceKey = newKey();
    fillIn = true;
  }
  if (fillIn) config.save(folder);
  return config;
}

void Config::save() const { save(Paths::support()); }

void Config::save(const std::filesystem::path& folder) const {
  if (auto r = writeFileAtomic(folder / kFileName, encode(), 0600); !r)
    Log::warn("Settings not saved: " + r.error());
}

std::string Config::newKey() { return randomKey(24); }

std::string Config::linkCode() const {
  std::string first = deviceKey.substr(0, 8);
  std::string head = first.substr(0, 4);
  std::string tail = first.size() > 4 ? first.substr(first.size() - 4) : first;
  return head + "-" + tail;
}
