#include "core/text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

std::string toLower(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::vector<std::string> characters(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> graphemes(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) graphemes.reset();  // then each code point counts as one character
  if (graphemes) graphemes->setText(s);
  std::vector<std::string> out;
  for (int32_t start = 0; start < s.length();) {
    int32_t end = graphemes ? graphemes->following(start) : s.moveIndex32(start, 1);
    if (end == icu::BreakIterator::DONE || end <= start) end = s.length();
    std::string one;
    icu::UnicodeString(s, start, end - start).toUTF8String(one);
    out.push_back(std::move(one));
    start = end;
  }
  return out;
}
