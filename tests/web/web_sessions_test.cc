/*
 * Drives sessions through opening, lookup, expiry, eviction and closing. The time is an argument
 * of the calls, so a test moves through many hours without waiting. Each session has a secret id
 * that finds it and a separate token that must belong to that id, and both checks renew its life.
 * One test replaces the random source with a failing one to see that no session comes of it.
 */
#include "web/web_sessions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
// A fixed start well after the clock's epoch; all other times are offsets from it.
const WebSessions::Clock::time_point t0{hours(1000)};

// 64 lower-case hex digits carry 32 bytes.
bool isSecret(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(WebSessions, OpenGivesSeparateRandomIdAndToken) {
  WebSessions sessions;
  auto a = sessions.open(t0);
  auto b = sessions.open(t0);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(isSecret(a->id) && isSecret(a->token)) << a->id << " " << a->token;
  EXPECT_NE(a->id, a->token);
  EXPECT_NE(a->id, b->id);
  auto found = sessions.find(a->id, t0);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->token, a->token);
  // The token must not work as an id, nor must an id short of its last character.
  EXPECT_FALSE(sessions.find(a->token, t0));
  EXPECT_FALSE(sessions.find(a->id.substr(0, 63), t0));
  EXPECT_FALSE(sessions.find("", t0));
}

struct ExpiryCase {
  const char* name;
  // Uses alternate by index: even ones go through find(), odd ones through tokenMatches().
  std::vector<milliseconds> usedAt;  // after opening at t0
  milliseconds askedAt;
  bool live;
};
// The limit itself is already too late: 12 h is dead, one millisecond less is live. In the fourth
// row the token check at 20 h leaves 11 h until 31 h; had it not counted as a use, 20 h would have
// passed since the lookup at 11 h.
const ExpiryCase kExpiry[] = {
    {"just under 12 h", {}, hours(12) - milliseconds(1), true},
    {"12 h without use", {}, hours(12), false},
    {"use restarts the 12 h", {hours(11)}, hours(22), true},
    {"token check is a use", {hours(11), hours(20)}, hours(31), true},
    {"12 h after the last use", {hours(11)}, hours(23), false},
};

TEST(WebSessions, EndAfterTwelveHoursWithoutUse) {
  for (const auto& c : kExpiry) {
    SCOPED_TRACE(c.name);
    WebSessions sessions;
    auto s = sessions.open(t0);
    ASSERT_TRUE(s);
    for (size_t i = 0; i < c.usedAt.size(); ++i) {
      if (i % 2 == 0)
        ASSERT_TRUE(sessions.find(s->id, t0 + c.usedAt[i]));
      else
        ASSERT_TRUE(sessions.tokenMatches(s->id, s->token, t0 + c.usedAt[i]));
    }
    EXPECT_EQ(sessions.find(s->id, t0 + c.askedAt).has_value(), c.live);
    // An expired session stays ended even if asked about earlier again.
    if (!c.live) {
      // Going back to t0, when the session was valid, shows that it was removed and not just
      // judged by the time given.
      EXPECT_FALSE(sessions.find(s->id, t0));
    }
  }
}

TEST(WebSessions, TokenMustBeThisSessionsOwn) {
  WebSessions sessions;
  auto a = sessions.open(t0);
  auto b = sessions.open(t0);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(sessions.tokenMatches(a->id, a->token, t0));
  EXPECT_FALSE(sessions.tokenMatches(a->id, b->token, t0));
  EXPECT_FALSE(sessions.tokenMatches(a->id, "", t0));
  // Dropping the first digit and adding one at the end keeps the length, so the content has to be
  // compared.
  EXPECT_FALSE(sessions.tokenMatches(a->id, a->token.substr(1) + "0", t0));
  EXPECT_FALSE(sessions.tokenMatches(a->token, a->token, t0));
  EXPECT_FALSE(sessions.tokenMatches("", "", t0));
}

TEST(WebSessions, AtMostSixtyFourLeastRecentlyUsedEndsFirst) {
  WebSessions sessions;
  std::vector<WebSessions::Session> opened;
  // One millisecond between openings gives the sessions a clear order of last use.
  for (size_t i = 0; i < WebSessions::kMaxSessions; ++i) opened.push_back(*sessions.open(t0 + milliseconds(i)));
  // Using the oldest one makes opened[1] the least recently used. The next opening finds the store
  // full and must end that one, leaving the count at the maximum.
  ASSERT_TRUE(sessions.find(opened[0].id, t0 + hours(1)));
  ASSERT_TRUE(sessions.open(t0 + hours(1)));
  EXPECT_EQ(sessions.live(), WebSessions::kMaxSessions);
  EXPECT_TRUE(sessions.find(opened[0].id, t0 + hours(1)));
  EXPECT_FALSE(sessions.find(opened[1].id, t0 + hours(1)));
  EXPECT_TRUE(sessions.find(opened[2].id, t0 + hours(1)));
}

TEST(WebSessions, CloseEndsOneAndCloseAllEndsEvery) {
  WebSessions sessions;
  auto a = sessions.open(t0);
  auto b = sessions.open(t0);
  auto c = sessions.open(t0);
  sessions.close(b->id);
  EXPECT_FALSE(sessions.find(b->id, t0));
  // The token of a closed session has to fail along with its id.
  EXPECT_FALSE(sessions.tokenMatches(b->id, b->token, t0));
  EXPECT_TRUE(sessions.find(a->id, t0));
  sessions.closeAll();
  EXPECT_FALSE(sessions.find(a->id, t0));
  EXPECT_FALSE(sessions.find(c->id, t0));
  EXPECT_EQ(sessions.live(), 0U);
}

TEST(WebSessions, NoRandomSourceNoSession) {
  SecureRandom none;
  // Both this call and the fallback path fail, so open() must return an error and not a session
  // with guessable secrets.
  none.getrandom = [](void*, size_t) -> ssize_t {
    errno = ENOSYS;
    return -1;
  };
  none.fallback = "/nonexistent/urandom";
  WebSessions sessions(none);
  auto s = sessions.open(t0);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("random"), std::string::npos) << s.error();
  EXPECT_EQ(sessions.live(), 0U);
}

}  // namespace
