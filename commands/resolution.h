#pragma once
// Track resolution: which of Pro Tools' track names a spoken reference means ("the drums",
// "lead vox", "everything"). Pure functions on UTF-8 text; lower case, white space, letters
// and digits are Unicode's (ICU), so names with accents or in other scripts resolve.
//
// The query is normalised: lower-cased; the word "the" removed where it stands as a word (at
// the start or after a blank, followed by a blank: "the drums" -> "drums", while "breathe pad"
// keeps its letters); blanks trimmed from both ends. Blanks are tabs and Unicode space
// separators. Then, with q the normalised query, the first rule that gives names wins:
//   1. q is "all", "everything", "all tracks" or "every track": every name.
//   2. a name whose lower case equals q: that name alone (the first such).
//   3. groups, in table order: a group applies when q contains its name or its name begins
//      with q; its members are the names whose lower case contains one of its words.
//   4. words: q split at every character that is neither a letter nor a digit, pieces of one
//      character dropped; a name scores one for each piece (counted as often as it occurs in
//      q) that its lower case contains; the names with the best score above 0.
// Containing and beginning-with are plain substring tests without word boundaries ("oh" is in
// "john"). Names keep Pro Tools' order. An empty or blank query resolves to nothing.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Resolution {

struct Group {
  std::string_view name;
  std::vector<std::string_view> words;
};
// The six groups, in the order they are tried.
const std::vector<Group>& groups();

// Tabs and Unicode space separators (not line breaks) removed from both ends.
std::string trimmed(std::string_view utf8);
std::string normalise(std::string_view query);
// The letter-and-digit pieces of two characters or more, in order, repeats kept.
std::vector<std::string> pieces(std::string_view normalised);

std::vector<std::string> resolve(std::string_view query, std::span<const std::string> names);

}  // namespace Resolution
