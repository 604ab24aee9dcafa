// The session cookie as browsers send it back (among others, in any order, with or without
// spaces) and as the server sets it: no other cookie's value is ever taken for the session's.
#include "web/session_cookie.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* name;
  const char* header;
  const char* id;
};
const Case kHeaders[] = {
    {"alone", "vantlow_session=abc123", "abc123"},
    {"after another cookie", "theme=dark; vantlow_session=abc123", "abc123"},
    {"before another cookie", "vantlow_session=abc123; theme=dark", "abc123"},
    {"without the space after ';'", "theme=dark;vantlow_session=abc123", "abc123"},
    {"the first of two", "vantlow_session=first; vantlow_session=second", "first"},
    {"a longer name is another cookie", "vantlow_sessions=evil; vantlow_session_old=evil", ""},
    {"a name that ends in it is another cookie", "old_vantlow_session=evil", ""},
    {"the name alone, no '='", "vantlow_session", ""},
    {"the name in another cookie's value", "note=vantlow_session=evil", ""},
    {"an empty value", "vantlow_session=; theme=dark", ""},
    {"no cookie", "", ""},
    {"only separators", " ; ;; ", ""},
};

TEST(SessionCookie, TheIdIsTheValueOfThatNameAlone) {
  for (const auto& c : kHeaders) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SessionCookie::idIn(c.header), c.id);
  }
}

// What the browser keeps from a Set-Cookie and sends back is its first pair.
std::string sentBack(const std::string& setCookie) { return setCookie.substr(0, setCookie.find(';')); }

TEST(SessionCookie, OpeningHandsTheIdBackAndEndingEmptiesIt) {
  const std::string id(64, 'f');
  const std::string opened = SessionCookie::opening(id);
  EXPECT_EQ(SessionCookie::idIn(sentBack(opened)), id);
  const std::string ended = SessionCookie::ending();
  EXPECT_EQ(SessionCookie::idIn(sentBack(ended)), "");
  EXPECT_NE(ended.find("; Max-Age=0"), std::string::npos) << ended;
  EXPECT_EQ(opened.find("Max-Age"), std::string::npos) << "a session's cookie lasts as long as the browser" << opened;
  for (const auto& cookie : {opened, ended}) {
    SCOPED_TRACE(cookie);
    for (const char* attribute : {"; Path=/", "; Secure", "; HttpOnly", "; SameSite=Strict"})
      EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute;
  }
}

}  // namespace
