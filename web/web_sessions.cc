#include "web/web_sessions.h"

#include "core/secure_random.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace {

constexpr size_t kRandomBytes = 32;

bool sameSecret(std::string_view a, std::string_view b) {
  // Lengths are not secret: every id and token has 64 digits.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::expected<std::string, std::string> randomHex(const SecureRandom& random) {
  std::array<uint8_t, kRandomBytes> bytes{};
  if (auto filled = random.fill(bytes); !filled) return std::unexpected(filled.error());
  std::array<char, kRandomBytes * 2 + 1> text{};
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  sodium_memzero(bytes.data(), bytes.size());
  return std::string(text.data(), kRandomBytes * 2);
}

}  // namespace

WebSessions::WebSessions(SecureRandom random) : random_(std::move(random)) {}

std::expected<WebSessions::Session, std::string> WebSessions::open(Clock::time_point now) {
  auto id = randomHex(random_);
  if (!id) return std::unexpected(id.error());
  auto token = randomHex(random_);
  if (!token) return std::unexpected(token.error());
  endExpired(now);
  if (sessions_.size() >= kMaxSessions) {
    auto leastRecent = std::min_element(sessions_.begin(), sessions_.end(),
                                        [](const Live& a, const Live& b) { return a.lastUsed < b.lastUsed; });
    sessions_.erase(leastRecent);
  }
  sessions_.push_back({{std::move(*id), std::move(*token)}, now});
  return sessions_.back().session;
}

std::optional<WebSessions::Session> WebSessions::find(std::string_view id, Clock::time_point now) {
  endExpired(now);
  const auto index = indexOf(id);
  if (!index) return std::nullopt;
  sessions_[*index].lastUsed = now;
  return sessions_[*index].session;
}

bool WebSessions::tokenMatches(std::string_view id, std::string_view token, Clock::time_point now) {
  const auto session = find(id, now);
  return session && sameSecret(session->token, token);
}

bool WebSessions::isLive(std::string_view id, Clock::time_point now) const {
  const auto index = indexOf(id);
  return index && now - sessions_[*index].lastUsed < kIdleLimit;
}

void WebSessions::close(std::string_view id) {
  if (const auto index = indexOf(id)) sessions_.erase(sessions_.begin() + static_cast<std::ptrdiff_t>(*index));
}

void WebSessions::closeAll() { sessions_.clear(); }

std::optional<size_t> WebSessions::indexOf(std::string_view id) const {
  std::optional<size_t> found;
  for (size_t i = 0; i < sessions_.size(); ++i)
    if (sameSecret(sessions_[i].session.id, id)) found = i;
  return found;
}

void WebSessions::endExpired(Clock::time_point now) {
  std::erase_if(sessions_, [&](const Live& s) { return now - s.lastUsed >= kIdleLimit; });
}
