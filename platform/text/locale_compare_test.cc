#include "platform/text/locale_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/text/ansi_text.h"
#include "platform/text/string_utils.h"

namespace platform {
namespace {

int Cmp(std::string_view a, std::string_view b, bool ignore_case) {
  const int r = CompareStringA(kLocaleUserDefault,
                               ignore_case ? kNormIgnoreCase : 0, a, b);
  EXPECT_NE(r, 0);
  return r - kCstrEqual;
}

// Random texts over an alphabet rich in the cases that matter: letters in
// both cases, the bytes between 'Z' and 'a', lead bytes with trail bytes
// that are letters, lone lead bytes, 80h, FFh and NUL.
std::vector<std::string> RandomTexts(int count, uint32_t seed) {
  static const std::vector<std::string> kPieces = {
      "a",        "A",        "b",        "B",
      "z",        "Z",        "_",        "[",
      "`",        "0",        " ",        std::string(1, '\0'),
      "\x81\x61", "\x81\x41", "\xB0\xA1", "\xB0\xA2",
      "\x81",     "\x80",     "\xFF",     "\x7F",
      "\xFE\xFE", "\xA3\xC1"};
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string s;
    for (int k = rng() % 5; k > 0; --k) s += kPieces[rng() % kPieces.size()];
    out.push_back(s);
  }
  return out;
}

TEST(LocaleCompareTest, IsATotalOrderWithTheRightEquality) {
  const std::vector<std::string> texts = RandomTexts(400, 2052);
  for (const bool ignore_case : {false, true}) {
    SCOPED_TRACE(ignore_case ? "ignore case" : "case-sensitive");
    for (const std::string& a : texts) {
      for (const std::string& b : texts) {
        const int ab = Cmp(a, b, ignore_case);
        ASSERT_EQ(ab, -Cmp(b, a, ignore_case)) << a << " | " << b;
        const bool equal = ignore_case ? SameText(a, b) : a == b;
        ASSERT_EQ(ab == 0, equal) << a << " | " << b;
        if (ignore_case) {
          // The case-insensitive order is coarser than the case-sensitive
          // one, never contrary to it.
          const int cs = Cmp(a, b, false);
          ASSERT_TRUE(ab == 0 || ab == cs) << a << " | " << b;
        }
      }
    }
    // Transitivity: sorting with the comparison yields a sequence in which
    // every pair (not only neighbours) is in order.
    std::vector<std::string> sorted = texts;
    std::sort(sorted.begin(), sorted.end(),
              [&](const std::string& a, const std::string& b) {
                return Cmp(a, b, ignore_case) < 0;
              });
    for (size_t i = 0; i < sorted.size(); ++i) {
      for (size_t j = i + 1; j < sorted.size(); ++j) {
        ASSERT_LE(Cmp(sorted[i], sorted[j], ignore_case), 0)
            << sorted[i] << " | " << sorted[j];
      }
    }
  }
}

TEST(LocaleCompareTest, DocumentedOrder) {
  struct Case {
    std::string a, b;
    int case_sensitive, ignore_case;
  };
  const Case cases[] = {
      {"apple", "Banana", -1, -1},
      {"Banana", "apple", 1, 1},
      {"abc", "ABC", -1, 0},
      {"a", "A", -1, 0},
      {"A", "b", -1, -1},
      {"Ab", "aB", 1, 0},  // first difference: 'A' against 'a'
      {"A", "AB", -1, -1},
      {"", "a", -1, -1},
      {"9", "A", -1, -1},
      {"z", "\xB0\xA1", -1, -1},
      {"\x81\x61", "\x81\x41", 1, 1},        // trail bytes are not letters
      {Ansi(u8"啊"), Ansi(u8"阿"), -1, -1},  // pinyin order in GB2312
      {Ansi(u8"数据A"), Ansi(u8"数据a"), 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(Cmp(c.a, c.b, false), c.case_sensitive);
    EXPECT_EQ(Cmp(c.a, c.b, true), c.ignore_case);
    EXPECT_EQ(AnsiCompareStr(c.a, c.b), c.case_sensitive);
    EXPECT_EQ(AnsiCompareText(c.a, c.b), c.ignore_case);
    EXPECT_EQ(AnsiSameText(c.a, c.b), c.ignore_case == 0);
  }
}

// Each one-byte text (code 0 standing for the empty text) has its own rank
// under the case-sensitive comparison.
TEST(LocaleCompareTest, SingleBytesAreStrictlyOrdered) {
  std::vector<int> rank(256, 0);
  for (int c = 0; c < 256; ++c) {
    const std::string sc = c == 0 ? "" : std::string(1, static_cast<char>(c));
    for (int d = 0; d < 256; ++d) {
      const std::string sd = d == 0 ? "" : std::string(1, static_cast<char>(d));
      if (Cmp(sd, sc, false) < 0) ++rank[c];
    }
  }
  std::vector<int> sorted = rank;
  std::sort(sorted.begin(), sorted.end());
  for (int r = 0; r < 256; ++r) ASSERT_EQ(sorted[r], r);
  EXPECT_EQ(rank[0], 0);
  EXPECT_EQ(rank['A'], rank['a'] + 1);
  EXPECT_EQ(rank['b'], rank['A'] + 1);
}

TEST(LocaleCompareTest, LocalesAndFlags) {
  for (const int32_t ok :
       {0, 127, 1024, 2048, 2052, 1028, 1033, 1055, 3076, 0x20804}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(IsValidCompareLocale(ok));
    EXPECT_EQ(CompareStringA(ok, kNormIgnoreCase, "a", "B"), kCstrLessThan);
    EXPECT_EQ(CompareStringA(ok, 0, "b", "B"), kCstrLessThan);
    EXPECT_EQ(CompareStringA(ok, kSortStringSort, "x", "x"), kCstrEqual);
    ASSERT_TRUE(LocaleCompare(ok, true, "A", "a").ok());
    EXPECT_EQ(LocaleCompare(ok, true, "A", "a").value(), 0);
  }
  for (const int32_t bad : {1, -1, 0x0401, 0xFFFF, 0x12345, 0x10804, 4096}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsValidCompareLocale(bad));
    EXPECT_EQ(CompareStringA(bad, 0, "a", "a"), 0);
    Result<int> r = LocaleCompare(bad, false, "a", "b");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().message(), "Invalid locale.");
  }
  EXPECT_EQ(
      CompareStringA(kLocaleUserDefault, 0x2 /* ignore nonspace */, "a", "a"),
      0);
}

}  // namespace
}  // namespace platform
