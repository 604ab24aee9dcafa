#include "web/web_password.h"

#include "core/ascii.h"
#include "core/config.h"
#include "core/files.h"
#include "core/log.h"
#include "core/secure_random.h"

#include <sodium.h>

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

WebPassword::~WebPassword() { wipe(setupCode_); }

bool WebPassword::reread() {
  auto read = readIfPresent(folder_ / kFileName);
  if (!read) return false;
  std::optional<std::string> text = std::move(*read);
  if (!text) return false;
  std::string hash = std::move(*text);
  while (!hash.empty() && asciiSpace(hash.back())) hash.pop_back();
  if (hash == hash_ || !hash.starts_with(kHashPrefix) || hash.find('\0') != std::string::npos) return false;
  hash_ = std::move(hash);
  unusable_ = false;
  wipe(setupCode_);
  setupCode_.clear();
  return true;
}

bool WebPassword::isSet() const { return !hash_.empty() || unusable_; }

std::optional<std::string> WebPassword::setupCode() const {
  if (isSet() || setupCode_.empty()) return std::nullopt;
  std::string shown;
  for (size_t i = 0; i < setupCode_.size(); ++i) {
    if (i > 0 && i % 4 == 0) shown += '-';
    shown += setupCode_[i];
  }
  return shown;
}

bool WebPassword::verify(std::string_view password) const {
  if (hash_.empty()) return false;
  return crypto_pwhash_str_verify(hash_.c_str(), password.data(), password.size()) == 0;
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
  const bool matches = !setupCode_.empty() && typed.size() == setupCode_.size() &&
                       sodium_memcmp(typed.data(), setupCode_.data(), typed.size()) == 0;
  wipe(typed);
  if (!matches) return std::unexpected("The setup code is wrong.");
  return set(newPassword);
}

std::expected<void, std::string> WebPassword::set(std::string_view newPassword) {
  if (auto fits = fitsBounds(newPassword); !fits) return fits;
  std::string hash(crypto_pwhash_STRBYTES, '\0');
  if (crypto_pwhash_str(hash.data(), newPassword.data(), newPassword.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return std::unexpected("The password could not be hashed: this computer has too little free memory.");
  hash.resize(hash.find('\0'));
  if (auto written = writeFileAtomic(folder_ / kFileName, hash + "\n", 0600); !written)
    return std::unexpected("The password was not changed. " + written.error());
  hash_ = std::move(hash);
  unusable_ = false;
  wipe(setupCode_);
  return {};
}
