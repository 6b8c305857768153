/*
 * A table of pattern and text pairs with the exact TMatchResult expected for each. It covers case
 * folding, sets and ranges, star sets, bad patterns, and double-byte bytes compared by value. A
 * further test checks that a pattern made of many stars finishes in reasonable time.
 */
#include "archive/zip_match.h"

#include <gtest/gtest.h>

#include <string>

namespace archive {
namespace {

struct MatchCase {
  const char* pattern;
  const char* text;
  TMatchResult want;
};

TEST(ZipMatchTest, Table) {
  using R = TMatchResult;
  const MatchCase cases[] = {
      {"*", "anything.dat", R::Matched},
      {"*", "", R::Matched},
      {"*.*", "table.dat", R::Matched},
      {"*.*", "table", R::TextEnded},
      {"st_fbfx4", "ST_FBFX4", R::Matched},
      {"ST_FBFX4", "st_fbfx4", R::Matched},
      {"st_fbfx4", "st_fbfx5", R::LiteralMismatch},
      {"a<b-d>z", "acz", R::Matched},
      {"a<!b-d>z", "acz", R::SetMismatch},
      {"a<^b-d>z", "aez", R::Matched},
      {"a<z-b>z", "acz", R::SetMismatch},
      {"a<b-d", "acz", R::BadPattern},
      {"a<>z", "acz", R::BadPattern},
      {"a<!>z", "acz", R::BadPattern},
      {"a<b->z", "acz", R::BadPattern},
      {"<-a>", "-", R::Matched},
      {"*?", "x", R::Matched},
      {"*??", "x", R::TextEnded},
      {"*<0-9>.txt", "123.txt", R::Matched},
      {"*<0-9>.txt", "1a3.txt", R::TextEnded},
      {"*<!0-9>", "abc", R::Matched},
      {"*<!0-9>", "ab1", R::TextEnded},
      {"*<>", "abc", R::TextEnded},
      {"", "", R::Matched},
      {"", "a", R::PatternEnded},
      {"abc", "ab", R::TextEnded},
      {"ab", "abc", R::PatternEnded},
      {"a*", "a", R::Matched},
      {"?", "", R::TextEnded},
      {"00\\*", "00\\ST_FBFX4", R::Matched},
      {"\\00\\profile.ini", "\\00\\PROFILE.INI", R::Matched},
      {"*c*e", "abcde", R::Matched},
      {"*x*y", "abcde", R::TextEnded},
      // Bytes of double-byte characters compare by value, never folded.
      {"\xca\xfd\xbe\xdd*", "\xca\xfd\xbe\xdd.dat", R::Matched},
      {"\xca\x41", "\xca\x61", R::LiteralMismatch},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" text \"" + c.text +
                 "\"");
    EXPECT_EQ(Match(c.pattern, c.text), c.want);
    // IsMatch must agree with Match for every case.
    EXPECT_EQ(IsMatch(c.pattern, c.text), c.want == R::Matched);
  }
}

TEST(ZipMatchTest, ManyStarsDoNotBlowUp) {
  // A pattern that would take exponential time without memoisation.
  std::string pattern;
  // Thirty "*a" pairs let each star start at any of 400 positions. Only the memo of (pattern,
  // text) pairs keeps the count of positions tried from multiplying.
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "b";
  const std::string text(400, 'a');
  // Without a 'b' in the text every branch must be tried and refused.
  EXPECT_FALSE(IsMatch(pattern, text));
  EXPECT_TRUE(IsMatch(pattern, text + "b"));
}

}  // namespace
}  // namespace archive
