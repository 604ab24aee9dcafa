#include "web/web_password.h"

#include "core/ascii.h"
#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/secure_random.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

constexpr size_t kSetupCodeLength = 16;
constexpr std::string_view kHashPrefix = "$argon2id$";

void initialiseSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) Log::warn("Web page: libsodium could not start; no password can be set or checked.");
  });
}

size_t characters(std::string_view text) {
  // Every byte but UTF-8 continuation bytes (10xxxxxx) starts a character.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::expected<void, std::string> fitsBounds(std::string_view password) {
  const size_t length = characters(password);
  if (length < WebPassword::kMinLength)
    return std::unexpected("The password is too short: it needs at least " + std::to_string(WebPassword::kMinLength) +
                           " characters.");
  if (length > WebPassword::kMaxLength)
    return std::unexpected("The password is too long: it may have at most " + std::to_string(WebPassword::kMaxLength) +
                           " characters.");
  return {};
}

void wipe(std::string& secret) {
  sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

WebPassword::WebPassword(std::filesystem::path folder, const SecureRandom& random) : folder_(std::move(folder)) {
  initialiseSodium();
  const auto path = folder_ / kFileName;
  MutexLock hold(lock_);
  seen_ = seenFile();
  auto read = readIfPresent(path);
  if (!read) {
    unusable_ = true;
    Log::warn("Web page: " + read.error() + " The page stays closed until vantlow --set-web-password sets a password.");
    return;
  }
  if (std::optional<std::string> text = std::move(*read)) {
    std::string hash = std::move(*text);
    while (!hash.empty() && asciiSpace(hash.back())) hash.pop_back();
    if (hash.starts_with(kHashPrefix) && hash.find('\0') == std::string::npos) {
      hash_ = std::move(hash);
    } else {
      unusable_ = true;
      Log::warn("Web page: " + path.string() +
                " holds no Argon2id password hash. The page stays closed until vantlow --set-web-password sets a "
                "password.");
    }
    return;
  }
  auto key = Config::newKey(random);
  if (!key) {
    Log::warn("Web page: no setup code. " + key.error() + " Set the password with vantlow --set-web-password.");
    return;
  }
  setupCode_ = key->substr(0, kSetupCodeLength);
  wipe(*key);
}

WebPassword::~WebPassword() {
  MutexLock hold(lock_);
  wipe(setupCode_);
}

std::optional<WebPassword::Seen> WebPassword::seenFile() const {
  struct stat info{};
  if (::stat((folder_ / kFileName).c_str(), &info) != 0) return std::nullopt;
  return Seen{info.st_ino, info.st_size, int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

bool WebPassword::reread() {
  const auto now = seenFile();
  {
    MutexLock hold(lock_);
    if (!now || now == seen_) return false;
    seen_ = now;
  }
  auto read = readIfPresent(folder_ / kFileName);
  if (!read) return false;
  std::optional<std::string> text = std::move(*read);
  if (!text) return false;
  std::string hash = std::move(*text);
  while (!hash.empty() && asciiSpace(hash.back())) hash.pop_back();
  if (!hash.starts_with(kHashPrefix) || hash.find('\0') != std::string::npos) return false;
  {
    MutexLock hold(lock_);
    if (hash == hash_) return false;
  }
  install(std::move(hash));
  return true;
}

void WebPassword::install(std::string hash) {
  MutexLock hold(lock_);
  hash_ = std::move(hash);
  unusable_ = false;
  wipe(setupCode_);
  ++generation_;
}

uint64_t WebPassword::generation() const {
  MutexLock hold(lock_);
  return generation_;
}

std::string WebPassword::hash() const {
  MutexLock hold(lock_);
  return hash_;
}

bool WebPassword::isSet() const {
  MutexLock hold(lock_);
  return !hash_.empty() || unusable_;
}

std::optional<std::string> WebPassword::setupCode() const {
  MutexLock hold(lock_);
  if (!hash_.empty() || unusable_ || setupCode_.empty()) return std::nullopt;
  std::string shown;
  for (size_t i = 0; i < setupCode_.size(); ++i) {
    if (i > 0 && i % 4 == 0) shown += '-';
    shown += setupCode_[i];
  }
  return shown;
}

bool WebPassword::verify(std::string_view password) const {
  // The hash is copied so the slow check holds no lock.
  const std::string stored = hash();
  if (stored.empty()) return false;
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

std::expected<void, std::string> WebPassword::change(std::string_view proof, std::string_view newPassword) {
  // The length first: it is no secret, and a refused request then costs no hashing.
  if (auto fits = fitsBounds(newPassword); !fits) return fits;
  if (isSet()) {
    if (!verify(proof)) return std::unexpected("The current password is wrong.");
    return set(newPassword);
  }
  std::string typed;
  for (const char c : proof)
    if (c != '-' && !asciiSpace(c)) typed += asciiUpper(c);
  bool matches = false;
  {
    MutexLock hold(lock_);
    matches = !setupCode_.empty() && typed.size() == setupCode_.size() &&
              sodium_memcmp(typed.data(), setupCode_.data(), typed.size()) == 0;
  }
  wipe(typed);
  if (!matches) return std::unexpected("The setup code is wrong.");
  return set(newPassword);
}

std::expected<void, std::string> WebPassword::set(std::string_view newPassword, std::optional<FileOwner> owner) {
  if (auto fits = fitsBounds(newPassword); !fits) return fits;
  std::string hash(crypto_pwhash_STRBYTES, '\0');
  if (crypto_pwhash_str(hash.data(), newPassword.data(), newPassword.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return std::unexpected("The password could not be hashed: this computer has too little free memory.");
  hash.resize(hash.find('\0'));
  if (auto written = writeFileAtomic(folder_ / kFileName, hash + "\n", 0600, owner); !written)
    return std::unexpected("The password was not changed. " + written.error());
  {
    // Our own write is no news to reread.
    MutexLock hold(lock_);
    seen_ = seenFile();
  }
  install(std::move(hash));
  return {};
}
