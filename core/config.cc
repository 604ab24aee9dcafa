#include "core/config.h"

#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/secure_random.h"
#include "core/text.h"

#include <algorithm>
#include <vector>
#include <cstdlib>

namespace {

constexpr const char* kFileName = "config.json";

// A uniformly random index below 32 from one byte: 256 is a multiple of 32, so taking the low
// five bits of a byte needs no rejection. Rejection sampling is kept general for the alphabet
// size all the same.
std::expected<std::string, std::string> randomKey(size_t length, const SecureRandom& random) {
  constexpr unsigned kAlphabetSize = kKeyAlphabet.size();
  constexpr unsigned kLimit = 256 - 256 % kAlphabetSize;
  std::string key;
  while (key.size() < length) {
    std::vector<uint8_t> pool(length - key.size());
    if (auto filled = random.fill(pool); !filled) return std::unexpected(filled.error());
    for (size_t i = 0; i < pool.size() && key.size() < length; ++i)
      if (const unsigned byte = pool[i]; byte < kLimit) key += kKeyAlphabet[byte % kAlphabetSize];
  }
  return key;
}

}  // namespace

Config Config::load() {
  auto config = load(Paths::support());
  if (config) return std::move(*config);
  Log::warn("Vantlow cannot start without its settings and a device key. " + config.error());
  Log::flush();
  std::_Exit(1);
}

std::expected<Config, std::string> Config::load(const std::filesystem::path& folder, const SecureRandom& random) {
  removeLeftoverTemporaries(folder);
  const auto path = folder / kFileName;
  Config config;
  bool fillIn = false;
  auto text = readIfPresent(path);
  // Defaults and a new key only for a file that is not there: one that cannot be read holds
  // the user's device key, which a fresh file would replace for good.
  if (!text) return std::unexpected(text.error() + " Vantlow leaves it as it is; make it readable or move it away.");
  if (const std::optional<std::string>& bytes = *text; bytes) {
    DecodeNotes notes;
    if (auto decoded = decode(*bytes, &notes)) {
      config = std::move(*decoded);
      for (const auto& w : notes.warnings) Log::warn(w);
      fillIn = notes.networkMidiMissing;
    } else {
      keepUnreadable(path);
    }
  }
  if (config.deviceKey.empty()) {
    auto key = newKey(random);
    if (!key) return std::unexpected(key.error());
    config.deviceKey = std::move(*key);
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

std::expected<std::string, std::string> Config::newKey(const SecureRandom& random) { return randomKey(24, random); }

std::string Config::linkCode() const {
  auto chars = characters(deviceKey);
  if (chars.size() > 8) chars.resize(8);
  auto join = [&](size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) out += chars[i];
    return out;
  };
  return join(0, std::min<size_t>(4, chars.size())) + "-" + join(chars.size() > 4 ? chars.size() - 4 : 0, chars.size());
}
