/*
 * Turns a spoken track reference into names from the given list. The query is lower-cased and
 * loses each "the", then passes through stages: whole-session phrases, an exact name, instrument
 * groups, and last a score by shared word pieces. The first stage that finds something ends the
 * search, so their order decides what an ambiguous word means. Results keep the spelling and order
 * of the list, and an empty result means no match.
 */
#include "commands/resolution.h"

#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

namespace Resolution {
namespace {

// Compared with the normalised query, so entries must be in lower case and without "the": "All the
// tracks" arrives as "all tracks".
constexpr std::array<std::string_view, 4> kWholeSession = {"all", "everything", "all tracks", "every track"};

icu::UnicodeString unicode(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// The space separators include the no-break space but not line breaks.
bool blank(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool letterOrDigit(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_ND_MASK)) != 0; }

// "the" as a word at `at`: at the start or after a blank, and followed by a blank.
bool theAt(const icu::UnicodeString& s, int32_t at) {
  static const icu::UnicodeString kThe = icu::UnicodeString::fromUTF8("the");
  if (at > 0 && !blank(s.char32At(at - 1))) return false;
  // A closing "the" with nothing after it stays in the text.
  if (at + 3 >= s.length() || s.compare(at, 3, kThe) != 0) return false;
  return blank(s.char32At(at + 3));
}

// Moves by whole code points, so a character stored as two UTF-16 units is not cut in half.
icu::UnicodeString trimmedUnicode(const icu::UnicodeString& s) {
  int32_t start = 0, end = s.length();
  while (start < end && blank(s.char32At(start))) start = s.moveIndex32(start, 1);
  while (end > start && blank(s.char32At(s.moveIndex32(end, -1)))) end = s.moveIndex32(end, -1);
  return icu::UnicodeString(s, start, end - start);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// The order counts, since resolve stops at the first matching group that has members. The table is
// never destroyed, so references to it hold until the program ends.
const std::vector<Group>& groups() {
  static const auto& table = *new std::vector<Group>{
      {"drums", {"drum", "kick", "kik", "snare", "snr", "tom", "hat", "hh", "overhead", "oh", "room",
                 "cymbal", "ride", "crash", "perc"}},
      {"vocals", {"vox", "vocal", "voc", "lead", "bgv", "bv", "harmony", "choir", "adlib"}},
      {"guitars", {"gtr", "guitar", "acoustic", "elec"}},
      {"keys", {"key", "piano", "pno", "organ", "synth", "rhodes", "wurli"}},
      {"bass", {"bass", "bs", "sub", "808"}},
      {"room mics", {"room", "rm", "amb"}},
  };
  return table;
}

std::string trimmed(std::string_view text) { return utf8(trimmedUnicode(unicode(text))); }

std::string normalise(std::string_view query) {
  const icu::UnicodeString s = unicode(toLower(query));
  icu::UnicodeString kept;
  for (int32_t at = 0; at < s.length();) {
    if (theAt(s, at)) {
      at = s.moveIndex32(at, 4);  // "the" and the blank after it
      continue;
    }
    // The rest is copied one code point at a time, so "the" is tested for at each position but
    // inside "other" it stays.
    const int32_t next = s.moveIndex32(at, 1);
    kept.append(s, at, next - at);
    at = next;
  }
  return utf8(trimmedUnicode(kept));
}

std::vector<std::string> pieces(std::string_view normalised) {
  std::vector<std::string> out;
  std::string piece;
  int count = 0;
  auto finish = [&] {
    // Pieces of one character are dropped, as they would match too many names: "kick 2" gives only
    // "kick".
    if (count >= 2) out.push_back(piece);
    piece.clear();
    count = 0;
  };
  // A character is what a reader sees as one, so a letter typed with a combining accent is one
  // letter of its piece, not a split.
  for (const std::string& c : characters(normalised)) {
    if (letterOrDigit(unicode(c).char32At(0))) {
      piece += c;
      ++count;
    } else {
      finish();
    }
  }
  // The last piece has no separator after it to close it.
  finish();
  return out;
}

std::vector<std::string> resolve(std::string_view query, std::span<const std::string> names) {
  const std::string q = normalise(query);
  // An empty query must stop here: every group name starts with the empty string, so the first
  // group would match.
  if (q.empty()) return {};
  if (std::find(kWholeSession.begin(), kWholeSession.end(), q) != kWholeSession.end())
    return {names.begin(), names.end()};

  std::vector<std::string> lower;
  lower.reserve(names.size());
  for (const auto& n : names) lower.push_back(toLower(n));

  // Stands before the groups so that "bass" means a track called Bass, if there is one, and not
  // every bass track.
  for (size_t k = 0; k < names.size(); ++k)
    if (lower[k] == q) return {names[k]};

  for (const Group& g : groups()) {
    // Either the query contains the group's name, as in "all drums", or it is the beginning of it,
    // as in "drum".
    if (!contains(q, g.name) && !g.name.starts_with(q)) continue;
    std::vector<std::string> members;
    for (size_t k = 0; k < names.size(); ++k)
      if (std::any_of(g.words.begin(), g.words.end(), [&](std::string_view w) { return contains(lower[k], w); }))
        members.push_back(names[k]);
    // A group with no members in this session does not end the search; later groups and the
    // scoring still get their chance.
    if (!members.empty()) return members;
  }

  const auto parts = pieces(q);
  // One point for each piece a name contains. For "gtr left", "Gtr Left" scores 2 and "Gtr Right"
  // 1, so only the first is returned; equal best scores are all returned.
  std::vector<int> scores(names.size(), 0);
  for (size_t k = 0; k < names.size(); ++k)
    for (const auto& p : parts)
      if (contains(lower[k], p)) ++scores[k];
  const int best = scores.empty() ? 0 : *std::max_element(scores.begin(), scores.end());
  std::vector<std::string> out;
  // Without this, names that share nothing with the query would all tie at 0 and be returned.
  if (best == 0) return out;
  for (size_t k = 0; k < names.size(); ++k)
    if (scores[k] == best) out.push_back(names[k]);
  return out;
}

}  // namespace Resolution
