#include "platform/text/matches_mask.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/text/ansi_text.h"

namespace platform {
namespace {

TEST(MatchesMaskTest, Cases) {
  struct Case {
    std::string name, mask;
    bool match;
  };
  const std::string shu = Ansi(u8"数");    // CA FD
  const std::string ju = Ansi(u8"据");     // BE DD
  const std::string a_trail = "\x81\x61";  // trail byte is 'a'
  const std::string A_trail = "\x81\x41";  // trail byte is 'A'
  const Case cases[] = {
      {"", "", true},
      {"a", "", false},
      {"", "*", true},
      {"", "?", false},
      {"abc", "abc", true},
      {"ABC", "abc", true},
      {"abc", "a*", true},
      {"abc", "*c", true},
      {"abc", "*b*", true},
      {"abc", "a?c", true},
      {"abc", "a??c", false},
      {"abc", "***", true},
      {"abcabd", "*ab?", true},
      {"aXbXc", "a*b*c", true},
      {"aXbXd", "a*b*c", false},
      {"table.dat", "*.DAT", true},
      {"b", "[abc]", true},
      {"B", "[abc]", true},
      {"d", "[abc]", false},
      {"d", "[!abc]", true},
      {"a", "[!abc]", false},
      {"m", "[a-z]", true},
      {"M", "[a-z]", true},
      {"5", "[0-9]x", false},
      {"5x", "[0-9]x", true},
      {"]", "]", true},
      {"!", "!", true},
      // Double-byte characters are one character and compare exactly.
      {shu + ju, "??", true},
      {shu + ju, "?", false},
      {shu + ju, shu + "*", true},
      {shu + ju, "*" + ju, true},
      {a_trail, A_trail, false},
      {a_trail, a_trail, true},
      {a_trail, "\x81?", false},  // '?' cannot take half a character
      {a_trail, "?", true},
      {"x" + shu, "[x" + shu + "]" + "[" + shu + "]", true},
      {shu, "[!" + shu + "]", false},
      {ju, "[!" + shu + "]", true},
      {shu, Ansi(u8"[啊-座]"), true},
      {"a", "[!" + shu + "]", true},
      {a_trail, "[a]", false},  // the trail byte is not the letter
      // A lone lead byte is a single-byte character.
      {"\x81", "?", true},
      {"\x81"
       "0",
       "??", true},
      {"\x81x", "?", true},  // 78h is a trail byte
      {"z", "[z-a]", true},  // a reversed range holds its first end only
      {"m", "[z-a]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " ~ " + c.mask);
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match);
  }
}

TEST(MatchesMaskTest, MalformedMasks) {
  struct Case {
    std::string mask;
    int position;
  };
  const Case cases[] = {
      {"[abc", 5}, {"ab[", 4},          {"[]", 2}, {"[!]", 3}, {"[-a]", 2},
      {"[a-]", 3}, {"[a-\xB0\xA1]", 3}, {"x[", 3}, {"[!", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    try {
      MatchesMask("abc", c.mask);
      ADD_FAILURE() << "no exception";
    } catch (const EMaskException& e) {
      EXPECT_EQ(e.Message(), "'" + c.mask + "' is an invalid mask at (" +
                                 std::to_string(c.position) + ")");
    }
  }
}

// Against the C library's fnmatch on ASCII names and masks (no escapes, case
// folded), which follows the same mask rules there.
TEST(MatchesMaskTest, AgreesWithFnmatchOnAscii) {
  std::mt19937 rng(42);
  const char* const pieces[] = {"a", "b",    "A",    "B",     "c",      "*",
                                "?", "[ab]", "[!a]", "[a-b]", "[!b-c]", "**"};
  for (int round = 0; round < 20000; ++round) {
    std::string mask, name;
    for (int k = rng() % 6; k > 0; --k) mask += pieces[rng() % 12];
    for (int k = rng() % 8; k > 0; --k) name += "abcAB"[rng() % 5];
    const bool expected =
        fnmatch(mask.c_str(), name.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0;
    ASSERT_EQ(MatchesMask(name, mask), expected) << name << " ~ " << mask;
  }
}

TEST(MatchesMaskTest, ManyStarsStayFast) {
  // Exponential backtracking would never finish on this.
  const std::string name(2000, 'a');
  const std::string mask = std::string(50, '*') + "a*a*a*a*a*a*a*a*a*b";
  EXPECT_FALSE(MatchesMask(name, mask));
  const TMask compiled("*.TXT");
  EXPECT_TRUE(compiled.Matches("readme.txt"));
  EXPECT_FALSE(compiled.Matches("readme.txt1"));
}

}  // namespace
}  // namespace platform
