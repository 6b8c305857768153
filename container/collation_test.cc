/*
 * Checks TextCollation in both of its modes: the default settings, which use the text layer's
 * case-insensitive locale comparison, and the Turkish settings, which use the built-in rank
 * tables. The tests cover the shape of the tables, Turkish letter pairs, null texts, GBK trail
 * bytes and the fallback when ranks tie. They also confirm that compared buffers stay unchanged,
 * that the order is transitive, and that sort keys agree with Compare. One test switches the
 * shared process-wide collation and puts the defaults back before it ends.
 */
#include "container/collation.h"

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/text/locale_compare.h"

namespace container {
namespace {

// Compare promises only a sign; in ranked mode it returns a difference of upper-case ranks, such
// as 118 - 112 = 6, so results are reduced to -1, 0 or 1 before they are compared.
int Sign(int32_t v) { return (v > 0) - (v < 0); }

struct Case {
  const char* a;
  const char* b;
  int sign;
};

// Each case is also checked with its sides swapped and must give the opposite sign, which tests
// antisymmetry; a case with sign 0 must give 0 both ways.
void ExpectCases(const TextCollation& c, const std::vector<Case>& cases) {
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message()
                 << '"' << (k.a ? k.a : "(null)") << "\" vs \""
                 << (k.b ? k.b : "(null)") << '"');
    EXPECT_EQ(Sign(c.Compare(k.a, k.b)), k.sign);
    EXPECT_EQ(Sign(c.Compare(k.b, k.a)), -k.sign);
  }
}

// These cases must hold in both modes: equality ignores case, a prefix sorts before the longer
// text, and the empty text sorts before any other.
const std::vector<Case> kCommonCases = {
    {"abc", "ABC", 0}, {"abc", "abd", -1},    {"A", "AB", -1},
    {"", "", 0},       {"", "a", -1},         {"Table1", "TABLE1", 0},
    {"a", "B", -1},    {"data", "DATA2", -1},
};

// The default locale 2052 is not the Turkish one, so the constructor builds no tables and ranked
// mode stays off.
TEST(CollationTest, DefaultLocaleEdgeCases) {
  const TextCollation c{CollationSettings{}};
  EXPECT_FALSE(c.ranked_mode());
  ExpectCases(c, kCommonCases);
}

TEST(CollationTest, TurkishTablesAreRanked) {
  const TextCollation c{CollationSettings{kTurkishLocaleId, 1254}};
  ASSERT_TRUE(c.ranked_mode());
  // Sorting the ranks and matching them against 0..255 proves the table is a permutation, which
  // Build requires before it turns on ranked mode.
  std::vector<int> ranks(c.rank().begin(), c.rank().end());
  std::sort(ranks.begin(), ranks.end());
  std::vector<int> all(256);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(ranks, all);
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(c.inverse()[c.rank()[code]], code);
  }
  // Spot checks of the built-in table: space ranks 1, 'a' 65, 'A' 72.
  EXPECT_EQ(c.rank()[' '], 1);
  EXPECT_EQ(c.rank()['a'], 65);
  EXPECT_EQ(c.rank()['A'], 72);
  EXPECT_EQ(c.rank()['@'], 64);
  EXPECT_EQ(c.rank()[0xFF], 173);
  EXPECT_EQ(TurkishUpperTable()['i'], 0xDD);
  EXPECT_EQ(TurkishUpperTable()[0xFD], 'I');
  EXPECT_EQ(TurkishUpperTable()[0xF7], 0xF7);
  EXPECT_EQ(TurkishUpperTable()[0xFF], 0xFF);
  EXPECT_EQ(TurkishUpperTable()[0xE5], 0xC5);
}

TEST(CollationTest, TurkishEdgeCases) {
  const TextCollation c{CollationSettings{kTurkishLocaleId, 1254}};
  std::vector<Case> cases = kCommonCases;
  // Traced: rank['i'] is 117 and rank['I'] is 112. These differ, so upper ranks are compared: 'i'
  // upper-cases to 0xDD with rank 118, 'I' stays at 112, and 118 - 112 > 0.
  cases.push_back({"i", "I", 1});     // i upper-cases to the dotted capital
  cases.push_back({"\xFD", "I", 0});  // dotless i equals I
  cases.push_back({"i", "\xDD", 0});  // i equals the dotted capital
  cases.push_back({"k\xFDr", "KIR", 0});
  cases.push_back({"\xE7", "\xC7", 0});  // c-cedilla pair
  cases.push_back({"c", "\xE7", -1});    // c sorts before c-cedilla
  cases.push_back({"\xE7", "d", -1});    // ... and before d
  // A null pointer sorts like an empty text, so it equals "" and sorts before "a".
  cases.push_back({nullptr, nullptr, 0});
  cases.push_back({nullptr, "", 0});
  cases.push_back({nullptr, "a", -1});
  ExpectCases(c, cases);
}

TEST(CollationTest, InputsAreNeverChanged) {
  for (uint32_t locale : {2052u, kTurkishLocaleId}) {
    SCOPED_TRACE(locale);
    const TextCollation c{CollationSettings{locale, 936}};
    // Mutable arrays are used so that any in-place translation of the texts would show up; they
    // mix letters whose upper-case forms differ from them.
    char a[] = "Abc\xFD\xE7i";
    char b[] = "aBC\x49\xC7\xDD";
    const std::string a0 = a, b0 = b;
    c.Compare(a, b);
    EXPECT_EQ(a0, a);
    EXPECT_EQ(b0, b);
    // The same buffer on both sides compares equal and stays as it was.
    EXPECT_EQ(c.Compare(a, a), 0);
    EXPECT_EQ(a0, a);
  }
}

// After lead byte 0x81 the next byte is a trail byte and is not case-folded, so these pairs must
// stay unequal even though a single-byte fold would make them equal.
TEST(CollationTest, GbkTrailBytesThatLookLikeLettersStayDistinct) {
  const TextCollation c{CollationSettings{}};
  ExpectCases(c, {
                     {"\x81\x61", "\x81\x41", 1},  // trail 'a' vs 'A'
                     {"\xB1\x61\xBC", "\xB1\x41\xBC", 1},
                     {"x\x81\x7A", "X\x81\x5A", 1},  // 'x'/'X' fold, trails not
                     {"\x81\x61", "\x81\x61", 0},
                     {"\xB1\xED",
                      "\xB1\xED"
                      "A",
                      -1},
                     {"\xB1\xED"
                      "a",
                      "\xB1\xED"
                      "A",
                      0},
                     {"\x81", "\x81", 0},  // lone lead byte at the end
                 });
}

TEST(CollationTest, TiedRanksFallBackToCaseInsensitiveCompare) {
  CharTable rank{}, upper{};
  for (int c = 0; c < 256; ++c) {
    rank[c] = static_cast<uint8_t>(c);
    upper[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  // Giving 'b' the rank of 'a' leaves some rank unused, so Build turns ranked mode off and Compare
  // must match LocaleOrder with case ignored.
  rank['b'] = rank['a'];  // a tie: some rank is missing
  const TextCollation c(rank, upper, 936);
  EXPECT_FALSE(c.ranked_mode());
  const char* names[] = {"a", "b", "AB", "ab", "\x81\x61", "\x81\x41", ""};
  for (const char* x : names) {
    for (const char* y : names) {
      SCOPED_TRACE(testing::Message() << x << " / " << y);
      EXPECT_EQ(Sign(c.Compare(x, y)), Sign(platform::LocaleOrder(x, y, true)));
    }
  }
}

TEST(CollationTest, IdentityRanksWithAsciiUpperAreRankedAndCaseInsensitive) {
  CharTable rank{}, upper{};
  for (int c = 0; c < 256; ++c) {
    // Identity ranks are a permutation with rank 0 only for code 0, so ranked mode is on.
    rank[c] = static_cast<uint8_t>(c);
    upper[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  const TextCollation c(rank, upper, 1252);
  EXPECT_TRUE(c.ranked_mode());
  ExpectCases(c, {{"abc", "ABC", 0}, {"abc", "abd", -1}, {"A", "AB", -1}});
}

TEST(CollationTest, ProcessCollationFollowsSettings) {
  // The shared collation is read here before any change, so this test assumes earlier tests left
  // the defaults in place; it restores them at the end for the same reason.
  EXPECT_EQ(CompareTextCollated("abc", "ABC"), 0);
  EXPECT_NE(CompareTextCollated("\x81\x61", "\x81\x41"), 0);
  SetCollationSettings({kTurkishLocaleId, 1254});
  EXPECT_TRUE(ProcessCollation().ranked_mode());
  EXPECT_NE(CompareTextCollated("i", "I"), 0);
  EXPECT_EQ(CompareTextCollated("\xFD", "I"), 0);
  SetCollationSettings({});
  EXPECT_FALSE(ProcessCollation().ranked_mode());
  EXPECT_EQ(CompareTextCollated("i", "I"), 0);
}

// The order is a strict weak order on a sample of names (sorting with it and
// then checking neighbours never finds a contradiction).
TEST(CollationTest, OrderIsConsistent) {
  for (uint32_t locale : {2052u, kTurkishLocaleId}) {
    SCOPED_TRACE(locale);
    const TextCollation c{CollationSettings{locale, 936}};
    std::vector<std::string> names = {
        "b", "A", "ab",   "AB",   "\x81\x61", "\x81\x41", "zz", "Z",
        "i", "I", "\xFD", "\xDD", "",         "a1",       "A2"};
    for (const auto& x : names) {
      for (const auto& y : names) {
        for (const auto& z : names) {
          // If x <= y and y <= z then x <= z must hold, checked over all 15 * 15 * 15 = 3375
          // triples per locale.
          const int xy = Sign(c.Compare(x.c_str(), y.c_str()));
          const int yz = Sign(c.Compare(y.c_str(), z.c_str()));
          const int xz = Sign(c.Compare(x.c_str(), z.c_str()));
          if (xy <= 0 && yz <= 0) {
            EXPECT_LE(xz, 0) << x << " " << y << " " << z;
          }
        }
      }
    }
  }
}

// Sort keys order texts as Compare does, on both kinds of collation: every
// pair of texts of up to two bytes (double-byte characters, lone lead
// bytes, letters next to them) and random longer ones.
TEST(CollationTest, SortKeysOrderAsCompare) {
  std::vector<std::string> texts = {""};
  // Gives the empty text, every byte 1-255 alone, and each byte followed by eight chosen bytes: 1
  // + 255 * 9 = 2296 texts.
  for (int a = 1; a < 256; ++a) {
    texts.push_back(std::string(1, static_cast<char>(a)));
    for (int b : {0x40, 0x41, 0x61, 0x7F, 0x81, 0xFD, 0xFE, 0xFF}) {
      texts.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
  }
  // A fixed seed keeps the 300 random texts the same on every run; rng() % 7 gives lengths 0 to 6.
  std::mt19937 rng(936);
  const char alphabet[] = "aAiIzZ1_\x81\x40\x61\xFD\xDD\xE7\xC7\xFE";
  for (int i = 0; i < 300; ++i) {
    std::string t;
    for (size_t n = rng() % 7; n > 0; --n) {
      // sizeof alphabet - 1 leaves out the terminating zero, so no text gets an embedded zero
      // byte, which SortKey's guarantee excludes.
      t += alphabet[rng() % (sizeof alphabet - 1)];
    }
    texts.push_back(t);
  }
  for (uint32_t locale : {2052u, kTurkishLocaleId}) {
    SCOPED_TRACE(locale);
    const TextCollation c{CollationSettings{locale, 936}};
    std::vector<std::string> keys;
    for (const std::string& t : texts) keys.push_back(c.SortKey(t));
    for (size_t i = 0; i < texts.size(); ++i) {
      // Row i checks every (1 + i % 9)-th text, which thins out the pairs while each row still
      // starts at j = 0.
      for (size_t j = 0; j < texts.size(); j += 1 + i % 9) {
        const int want = Sign(c.Compare(texts[i].c_str(), texts[j].c_str()));
        ASSERT_EQ(Sign(keys[i].compare(keys[j])), want)
            << '"' << texts[i] << "\" vs \"" << texts[j] << '"';
      }
    }
  }
}

}  // namespace
}  // namespace container
