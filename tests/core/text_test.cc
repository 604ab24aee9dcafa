#include "core/ascii.h"
#include "core/text.h"

#include <gtest/gtest.h>

TEST(Text, AsciiHelpers) {
  struct Case {
    std::string_view in, upper, lower, trimmed;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"   ", "   ", "   ", ""},
      {"MainUnit", "MAINUNIT", "mainunit", "MainUnit"},
      {"  Kick 1 ", "  KICK 1 ", "  kick 1 ", "Kick 1"},
      {"\tTab\t", "\tTAB\t", "\ttab\t", "\tTab\t"},  // only spaces are trimmed
      {"@Z[`a{", "@Z[`A{", "@z[`a{", "@Z[`a{"},              // the letters' neighbours stay
      // UTF-8 bytes pass through, whatever the locale would make of them one by one
      {"\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(asciiUpper(c.in), c.upper);
    EXPECT_EQ(asciiLower(c.in), c.lower);
    EXPECT_EQ(trimSpaces(c.in), c.trimmed);
  }
}

TEST(Text, CharactersCountAsAReaderDoes) {
  // "é" typed as e + combining acute is one character, as is a flag of two regional indicators.
  EXPECT_EQ(characters("e\xcc\x81t\xc3\xa9"), (std::vector<std::string>{"e\xcc\x81", "t", "\xc3\xa9"}));
  EXPECT_EQ(characters("\xf0\x9f\x87\xab\xf0\x9f\x87\xb7!").size(), 2u);
  EXPECT_EQ(toLower("\u00C9CHO"), "\u00E9cho");
}
