#pragma once
// Signed-in browsers. Each login gets a random session id (32 bytes from the secure random
// source, 64 lower-case hexadecimal digits) for the cookie, and a separate random token of the
// same kind that the page sends with every change (X-Vantlow-Token), so a request another site
// makes the browser send, which carries the cookie but cannot read the token, changes nothing.
// A session ends after 12 h without use or at logout; at most 64 are live (opening one more
// ends the least recently used). Ids and tokens are compared in constant time, against every
// live session, so how long a lookup takes says nothing about which bytes matched.
//
// Pure: time is passed in, no I/O but the random source. One thread at a time.

#include "core/secure_random.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class WebSessions {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::hours kIdleLimit{12};
  static constexpr size_t kMaxSessions = 64;

  struct Session {
    std::string id;
    std::string token;
  };

  explicit WebSessions(SecureRandom random = {});

  // A new session; the error is the random source's sentence.
  std::expected<Session, std::string> open(Clock::time_point now);
  // The session for a cookie id, its idle time restarted; nothing when unknown or expired.
  std::optional<Session> find(std::string_view id, Clock::time_point now);
  // True when `id` is a live session (restarted as find does) and `token` is its token.
  bool tokenMatches(std::string_view id, std::string_view token, Clock::time_point now);
  // True when `id` is a live session; unlike find, its idle time goes on (a page left open
  // watching is not a browser in use).
  bool isLive(std::string_view id, Clock::time_point now) const;
  void close(std::string_view id);
  void closeAll();  // when the password changes

  size_t live() const { return sessions_.size(); }

 private:
  struct Live {
    Session session;
    Clock::time_point lastUsed;
  };
  // Index of the live session with this id, or nothing; looks at every session in constant time.
  std::optional<size_t> indexOf(std::string_view id) const;
  void endExpired(Clock::time_point now);

  SecureRandom random_;
  std::vector<Live> sessions_;
};
