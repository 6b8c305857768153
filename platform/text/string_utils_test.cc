/*
 * Checks the code page 936 string helpers against tables of inputs and expected results, each row
 * run under SCOPED_TRACE so a failure names its input. Comparison tests also swap the arguments to
 * check that the sign flips, and one randomized test ties CompareText to CompareStr of upper-cased
 * texts. Parsing and Format tests check the exact EConvertError message texts as well as the
 * results.
 */
#include "platform/text/string_utils.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/base/errors.h"
#include "platform/text/ansi_text.h"

namespace platform {
namespace {

// CompareStr promises only a sign, so results are reduced to -1, 0 or 1 before comparing; for
// example, Sign(-7) is -1.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(StringUtilsTest, CompareStrIsByteOrder) {
  struct Case {
    std::string a, b;
    int sign;
  };
  // "Banana" sorts before "apple" because 'B' (42h) is below 'a' (61h); "\x80" above "\x7F" shows
  // that bytes compare unsigned. The last pair is built with length 3 so that the embedded NUL is
  // kept.
  const Case cases[] = {
      {"", "", 0},         {"a", "", 1},
      {"", "a", -1},       {"Banana", "apple", -1},
      {"abc", "abd", -1},  {"abc", "ab", 1},
      {"\x80", "\x7F", 1}, {"\xFF", "\xFE", 1},
      {"ABC", "ABC", 0},   {std::string("a\0b", 3), std::string("a\0c", 3), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(Sign(CompareStr(c.a, c.b)), c.sign);
    EXPECT_EQ(Sign(CompareStr(c.b, c.a)), -c.sign);
    EXPECT_EQ(SameStr(c.a, c.b), c.sign == 0);
  }
}

TEST(StringUtilsTest, CompareTextFoldsAsciiLettersOnly) {
  struct Case {
    std::string a, b;
    int sign;
  };
  // Literals are split as "\x81" "a" because a hex escape takes every following hex digit, so
  // "\x81a" would be one escape. After the whole character B0h A1h, the next 'a' is single-byte
  // and folds, so that row is equal.
  const Case cases[] = {
      {"apple", "Banana", -1},
      {"ABC", "abc", 0},
      {"a", "B", -1},
      {"_", "a", 1},  // folded to upper case: '_' (5Fh) after 'A' (41h)
      {"abc", "ABCD", -1},
      // Trail bytes 61h and 41h: different characters, never equal.
      {"\x81\x61", "\x81\x41", 1},
      {"x\x81\x61y", "X\x81\x61Y", 0},
      // A lone lead byte does not shield the next (non-trail) byte.
      {"\x81", "\x81", 0},
      // 'a' after a lone lead at the end of one text is a trail byte there.
      {"\x81"
       "a",
       "\x81"
       "A",
       1},
      {"\xB0\xA1"
       "a",
       "\xB0\xA1"
       "A",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(Sign(CompareText(c.a, c.b)), c.sign);
    EXPECT_EQ(Sign(CompareText(c.b, c.a)), -c.sign);
    EXPECT_EQ(SameText(c.a, c.b), c.sign == 0);
  }
}

// CompareText equals the byte order of the upper-cased texts: one notion of
// case-insensitive equality and order throughout.
TEST(StringUtilsTest, CompareTextAgreesWithUpperCase) {
  // The fixed seed makes every run draw the same 20000 pairs, so a failure reproduces. rng() % 16
  // picks only the 16 real bytes of the alphabet, never its closing NUL.
  std::mt19937 rng(7);
  const char alphabet[] = "aAbBzZ_@\x81\x61\x41\xB0\xA1\x7F\xFF\x80";
  for (int round = 0; round < 20000; ++round) {
    std::string a, b;
    // k runs from 0 to 5, so empty texts are drawn too.
    for (int k = rng() % 6; k > 0; --k) a += alphabet[rng() % 16];
    for (int k = rng() % 6; k > 0; --k) b += alphabet[rng() % 16];
    ASSERT_EQ(Sign(CompareText(a, b)),
              Sign(CompareStr(UpperCase(a), UpperCase(b))))
        << a << " | " << b;
  }
}

TEST(StringUtilsTest, CaseMappingNeverChangesTrailBytes) {
  struct Case {
    std::string in, upper, lower;
  };
  // 80h and FFh are not lead bytes and 30h is not a trail, so the letters after them fold. FEh 7Ah
  // is one character, so the following 'q' is single-byte and folds.
  const Case cases[] = {
      {"abcXYZ09_", "ABCXYZ09_", "abcxyz09_"},
      {"\x81\x61\x81\x41", "\x81\x61\x81\x41", "\x81\x61\x81\x41"},
      {"a\x81\x61z", "A\x81\x61Z", "a\x81\x61z"},
      {"\x81\x30"
       "a",
       "\x81\x30"
       "A",
       "\x81\x30"
       "a"},  // 30h is no trail
      {"\x81", "\x81", "\x81"},
      {"\x80"
       "a\xFF"
       "b",
       "\x80"
       "A\xFF"
       "B",
       "\x80"
       "a\xFF"
       "b"},
      {"\xFE\x7A"
       "q",
       "\xFE\x7A"
       "Q",
       "\xFE\x7A"
       "q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UpperCase(c.in), c.upper);
    EXPECT_EQ(LowerCase(c.in), c.lower);
    EXPECT_EQ(AnsiUpperCase(c.in), c.upper);
    EXPECT_EQ(AnsiLowerCase(c.in), c.lower);
  }
  // Exhaustively: every double-byte character keeps both bytes.
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string ch{static_cast<char>(lead), static_cast<char>(trail)};
      ASSERT_EQ(AnsiUpperCase(ch), ch);
      ASSERT_EQ(AnsiLowerCase(ch), ch);
    }
  }
  EXPECT_EQ(AnsiUpperCase(Ansi(u8"数据abc")), Ansi(u8"数据ABC"));
}

TEST(StringUtilsTest, SearchesRespectCharacterBoundaries) {
  struct Case {
    std::string sub, s;
    int pos, pos_text;
  };
  // pos is the AnsiPos result and pos_text the AnsiPosText result; "B" in "abc" gives 0 and 2
  // because only the folded search matches. The final row gives 3 because the first character
  // takes two bytes.
  const Case cases[] = {
      {"b", "abc", 2, 2},
      {"B", "abc", 0, 2},
      {"", "abc", 0, 0},
      {"abcd", "abc", 0, 0},
      // "\x61" is the trail byte of 81h 61h, not the letter a.
      {"a",
       "\x81\x61"
       "a",
       3, 3},
      {"A", "\x81\x61", 0, 0},
      // A match may not start inside a character...
      {"\x61\x81", "\x81\x61\x81\x62", 0, 0},
      // ...nor end inside one.
      {"x\x81", "x\x81\x62", 0, 0},
      {"x\x81", "x\x81", 1, 1},  // a lone lead byte at the end is whole
      {Ansi(u8"据"), Ansi(u8"数据"), 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub + " in " + c.s);
    EXPECT_EQ(AnsiPos(c.sub, c.s), c.pos);
    EXPECT_EQ(AnsiPosText(c.sub, c.s), c.pos_text);
  }
  // An empty prefix counts as a start, unlike AnsiPos, which returns 0 for an empty substring.
  EXPECT_TRUE(AnsiStartsText("AB", "abc"));
  EXPECT_TRUE(AnsiStartsText("", "abc"));
  EXPECT_FALSE(AnsiStartsText("x\x81", "x\x81\x62"));
  EXPECT_TRUE(AnsiEndsText("BC", "abc"));
  // 62h here is the trail byte of 81h 62h, not a whole character, so it is not an ending.
  EXPECT_FALSE(AnsiEndsText("\x62", "\x81\x62"));
  EXPECT_TRUE(AnsiEndsText("\x81\x62", "a\x81\x62"));
  EXPECT_FALSE(AnsiEndsText("abcd", "abc"));
}

// A delimiter is a single-byte character: the trail byte 5Ch of a
// double-byte character is never taken for "\".
TEST(StringUtilsTest, LastDelimiterSkipsTrailBytes) {
  // In "\x5c\x81\x5c" only the first byte is a single-byte backslash, so the result is 0. In
  // "\x81\x7f\\", 7Fh ends the lone lead 81h and the backslash at 2 stands alone.
  struct Case {
    std::string s;
    size_t pos;
  } cases[] = {
      {"a\\b", 1},
      {"a\\b:c", 3},
      {"abc", std::string::npos},
      {"", std::string::npos},
      {"00\\\x81\x5c", 2},              // 乗 = 81 5C
      {"\x81\x5c", std::string::npos},  // only the trail byte
      {"\x81\x5c\\", 2},
      {"\x81\x5c\x81\x5cX", std::string::npos},
      {"\x5c\x81\x5c", 0},
      {"\x81\\", std::string::npos},  // 81 5C again: one character
      {"\x81\x7f\\", 2},              // 7Fh is no trail byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    // The delimiters are backslash and colon.
    EXPECT_EQ(AnsiLastDelimiter("\\:", c.s), c.pos);
  }
}

TEST(StringUtilsTest, StringReplace) {
  using F = TReplaceFlag;
  struct Case {
    std::string s, from, to;
    TReplaceFlags flags;
    std::string expected;
  };
  // {} is the empty flag set: first occurrence only, case-sensitive. In "aaa" each of the three
  // letters is replaced once, and scanning resumes after the inserted "aa", giving six.
  const Case cases[] = {
      {"aXbXc", "X", "--", {}, "a--bXc"},
      {"aXbXc", "X", "--", {F::rfReplaceAll}, "a--b--c"},
      {"axbXc", "X", "-", {F::rfReplaceAll}, "axb-c"},
      {"axbXc", "X", "-", {F::rfReplaceAll, F::rfIgnoreCase}, "a-b-c"},
      {"aaa", "a", "aa", {F::rfReplaceAll}, "aaaaaa"},  // no re-scan
      {"abc", "", "x", {F::rfReplaceAll}, "abc"},
      {"Part.001", "PART", "Base", {F::rfIgnoreCase}, "Base.001"},
      // The trail byte 61h is not replaced as the letter a.
      {"\x81\x61"
       "a",
       "a",
       "b",
       {F::rfReplaceAll},
       "\x81\x61"
       "b"},
      {Ansi(u8"旧名.dat"),
       Ansi(u8"旧名"),
       Ansi(u8"新名"),
       {},
       Ansi(u8"新名.dat")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(StringReplace(c.s, c.from, c.to, c.flags), c.expected);
  }
}

TEST(StringUtilsTest, TrimRemovesControlsAndSpaces) {
  // The (pointer, length) constructor keeps the NULs that a plain literal would end at; Trim must
  // strip NUL as a byte <= ' '.
  const std::string s =
      std::string("\0\t \x1F", 4) + "a b\x81\x40" + std::string(" \r\n\0", 4);
  EXPECT_EQ(Trim(s), "a b\x81\x40");
  EXPECT_EQ(TrimLeft(s), "a b\x81\x40" + std::string(" \r\n\0", 4));
  EXPECT_EQ(TrimRight(s), std::string("\0\t \x1F", 4) + "a b\x81\x40");
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim(""), "");
  // 80h and FFh are above ' ', so they are kept.
  EXPECT_EQ(Trim("\x80\xFF"), "\x80\xFF");
}

TEST(StringUtilsTest, IntegerTexts) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // digits is only a minimum: -1 becomes its 64-bit two's complement, 16 digits.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFFFFFFFFFF");

  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // "$FFFFFFFF" reads as two's complement -1, while "$100000000" exceeds 32 bits and fails.
  const Case cases[] = {
      {"0", true, 0},
      {"123", true, 123},
      {"  -45", true, -45},
      {"+7", true, 7},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$FF", true, 255},
      {"0x1f", true, 31},
      {"x10", true, 16},
      {"$FFFFFFFF", true, -1},
      {"$100000000", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"12 ", false, 0},
      {"1a", false, 0},
      {"$", false, 0},
      {"99999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, &v), c.ok);
    // Every failing text yields the default -99.
    EXPECT_EQ(StrToIntDef(c.text, -99), c.ok ? c.value : -99);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(StrToInt(c.text), c.value);
    } else {
      try {
        StrToInt(c.text);
        ADD_FAILURE() << "no exception";
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(),
                  std::string("'") + c.text + "' is not a valid integer value");
      }
    }
  }
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  // One past INT64_MAX, so the default 5 is returned.
  EXPECT_EQ(StrToInt64Def("9223372036854775808", 5), 5);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_THROW(StrToInt64("1.5"), EConvertError);
}

TEST(StringUtilsTest, FormatConversions) {
  // "%3.3d" pads 7 to "007", but 1234 is never cut; "%.5d" puts the sign before five digits. "%*d"
  // takes width 4 from the first argument. After "%0:s", a plain "%s" takes argument 1, giving "b
  // a b". An int -1 is not wide, so "%x" gives eight digits and "%u" gives 4294967295.
  EXPECT_EQ(Format("List index out of bounds (%d)", {5}),
            "List index out of bounds (5)");
  EXPECT_EQ(Format("%s - %d%%", {"abc", -3}), "abc - -3%");
  EXPECT_EQ(Format("%3.3d", {7}), "007");
  EXPECT_EQ(Format("%3.3d", {1234}), "1234");
  EXPECT_EQ(Format("%.5d", {-42}), "-00042");
  EXPECT_EQ(Format("[%5d][%-5d]", {42, 42}), "[   42][42   ]");
  EXPECT_EQ(Format("[%*d]", {4, 9}), "[   9]");
  EXPECT_EQ(Format("[%.2s][%6s][%-4s]", {"abcdef", "ab", "x"}),
            "[ab][    ab][x   ]");
  EXPECT_EQ(Format("%1:s %0:s %s", {"a", "b"}), "b a b");
  EXPECT_EQ(Format("%x %.4X %x", {255, 10, -1}), "FF 000A FFFFFFFF");
  // An int64_t argument is wide, so "%x" of -1 gives 16 digits.
  EXPECT_EQ(Format("%x", {int64_t{-1}}), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(Format("%u", {-1}), "4294967295");
  EXPECT_EQ(Format("%D %S", {1, "z"}), "1 z");
  EXPECT_EQ(Format("%s", {'c'}), "c");
  EXPECT_EQ(Format("%d", {INT64_MIN}), "-9223372036854775808");
  EXPECT_EQ(Format("no args"), "no args");
  const std::string chinese = Ansi(u8"无法打开%s");
  EXPECT_EQ(Format(chinese, {Ansi(u8"数据")}), Ansi(u8"无法打开数据"));
}

TEST(StringUtilsTest, FormatErrors) {
  struct Case {
    const char* format;
    const char* message;
  };
  // "%5:d" names a missing argument index; "abc%" ends inside a specifier; "%s" is given an
  // integer; the huge width is rejected as malformed.
  const Case cases[] = {
      {"%d", "No argument for format '%d'"},
      {"%s %s", "No argument for format '%s %s'"},
      {"%5:d", "No argument for format '%5:d'"},
      {"%q", "Format '%q' invalid or incompatible with argument"},
      {"abc%", "Format 'abc%' invalid or incompatible with argument"},
      {"%s", "Format '%s' invalid or incompatible with argument"},
      {"%99999999d",
       "Format '%99999999d' invalid or incompatible with argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    try {
      // No argument for the missing-argument cases, else one integer.
      if (std::string_view(c.message).starts_with("No")) {
        Format(c.format);
      } else {
        Format(c.format, {1});
      }
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_THROW(Format("%d", {"text"}), EConvertError);
  // A text cannot supply the "*" width.
  EXPECT_THROW(Format("%*d", {"x", 1}), EConvertError);
}

}  // namespace
}  // namespace platform
