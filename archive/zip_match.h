// Name matching of the archive component: the one matcher used to choose
// entries for extraction, folders and files of a directory search and names
// of the writer's lists. Stateless.
//
// Pattern syntax (both texts are lowered first, single-byte ASCII A-Z only;
// every other byte, the bytes of double-byte characters included, compares
// by value):
//   *        any run of characters, the empty one too
//   ?        exactly one character
//   <items>  one character that is one of the items; "<!items>" or
//            "<^items>" one that is none of them. An item is a character or
//            a range "a-z" (a reversed range covers nothing). A "-" as the
//            first item is an ordinary character. A set cannot hold ">".
//   *<items> any run of characters that the set admits
//   other    that character
// The pattern must cover the whole text.
//
// Matching is memoised on (pattern position, text position), so its cost is
// bounded by pattern length times text length squared; no pattern makes it
// hang.
#ifndef ARCHIVE_ZIP_MATCH_H_
#define ARCHIVE_ZIP_MATCH_H_

#include <string_view>

namespace archive {

// Outcome of Match; only Matched counts as a match.
enum class TMatchResult {
  Matched,          // the pattern covers the whole text
  PatternEnded,     // the pattern ended while text remained
  TextEnded,        // the text ended first, or a star set refused/was empty
  SetMismatch,      // a set did not admit the character
  LiteralMismatch,  // a literal character differed
  BadPattern,       // a set is unclosed, empty, or ends in an open range
};

TMatchResult Match(std::string_view pattern, std::string_view text);
// Match(pattern, text) == Matched. The pattern comes first.
bool IsMatch(std::string_view pattern, std::string_view text);

}  // namespace archive

#endif  // ARCHIVE_ZIP_MATCH_H_
