#include "core/config.h"

#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"

#include <nlohmann/json.hpp>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 3> kModeNames = {"display", "dark", "mirror"};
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

template <typename T>
bool take(const json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else if constexpr (std::is_same_v<T, double>) {
    if (!it->is_number()) return false;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  }
  out = it->get<T>();
  return true;
}

bool takeStrings(const json& object, const char* key, std::vector<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return false;
  out.clear();
  for (const auto& v : *it) {
    if (!v.is_string()) return false;
    out.push_back(v.get<std::string>());
  }
  return true;
}

}  // namespace

std::string_view extraUnitModeName(ExtraUnitMode mode) {
  return kModeNames[static_cast<size_t>(mode)];
}

std::optional<ExtraUnitMode> extraUnitModeNamed(std::string_view name) {
  for (size_t i = 0; i < kModeNames.size(); ++i)
    if (kModeNames[i] == name) return static_cast<ExtraUnitMode>(i);
  return std::nullopt;
}

std::optional<Config> Config::decode(std::string_view text) {
  json object = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object()) return std::nullopt;
  Config c;
  std::string mode;
  bool ok = takeStrings(object, "unitOrder", c.unitOrder) && take(object, "cloudURL", c.cloudURL) &&
            take(object, "deviceKey", c.deviceKey) && take(object, "extraUnits", mode) &&
            take(object, "vpotInvert", c.vpotInvert) && take(object, "jogInvert", c.jogInvert) &&
            take(object, "topRow", c.topRow) &&
            take(object, "touchReleaseDebounce", c.touchReleaseDebounce) &&
            take(object, "ptslEnabled", c.ptslEnabled);
  if (!ok) return std::nullopt;
  auto parsedMode = extraUnitModeNamed(mode);
  if (!parsedMode) return std::nullopt;
  c.extraUnits = *parsedMode;
  if (auto it = object.find("interface"); it != object.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    c.interface = it->get<std::string>();
  }
  return c;
}

std::string Config::encode() const {
  json object = {
      {"unitOrder", unitOrder},
      {"cloudURL", cloudURL},
      {"deviceKey", deviceKey},
      {"extraUnits", std::string(extraUnitModeName(extraUnits))},
      {"vpotInvert", vpotInvert},
      {"jogInvert", jogInvert},
      {"topRow", topRow},
      {"touchReleaseDebounce", touchReleaseDebounce},
      {"ptslEnabled", ptslEnabled},
  };
  if (interface) object["interface"] = *interface;
  // nlohmann::json keeps object keys sorted.
  return object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Config Config::load() { return load(Paths::support()); }

Config Config::load(const std::filesystem::path& folder) {
  const auto path = folder / kFileName;
  Config config;
  if (auto text = readFile(path)) {
    if (auto decoded = decode(*text))
      config = std::move(*decoded);
    else
      keepUnreadable(path);
  }
  if (config.deviceKey.empty()) {
    config.deviceKey = newKey();
    config.save(folder);
  }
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
