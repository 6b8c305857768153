/*
 * Tests the quota-fee script rewrite and the check for an already converted script. It also covers
 * the mixed-material category test, both resource hashes, the two resource summary layouts and the
 * conversion of old summary rows into the new table. The script cases pin down the search window
 * of IsScriptConverted. Every rewritten text reads as not converted, because the rewrite puts the
 * quantity before the star ("D.GCL*D.X"), so neither "*d.gcl" nor "* d.gcl" appears. The table
 * tests build both layouts through SummaryTables, which defines each table before opening it.
 */
#include "container_upgrade/script_upgrade.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/class_library/variant.h"
#include "platform/text/ansi_text.h"
#include "table_engine/mem_table.h"

namespace container_upgrade {
namespace {

using platform::Variant;
using table_engine::TmtMemTable;

TEST(IsScriptConvertedTest, FeeReferenceNearTheQuantity) {
  struct Case {
    std::string text;
    bool converted;
  };
  // Thirty blanks move a name far outside the window. The search for C starts at most 15 bytes
  // before A, and a hit counts only when it is under 10 bytes from A.
  const std::string far(30, ' ');
  // Distances are absolute, so C may lie after A. For "x=d.dergf*d.gcl", A is the star after
  // "d.dergf" and C is "d.dergf" itself, 7 bytes earlier. "x=d.gcl*d.dergf" has no A at all, so it
  // is false whatever names follow.
  const Case cases[] = {
      {"", false},
      {"x=d.dergf*d.gcl", true},  // A and C 7 apart
      {"X=D.DERGF*D.GCL", true},  // letter case ignored
      {"x=d.dergf * d.gcl", true},
      {"x=d.gcl*d.dergf", false},  // what the rewrite produces
      {"x=D.GCL*D.DERGF+D.GCL*D.FEE[1]", false},
      {"*d.gcl", false},            // no fee name
      {"d.dergf+d.declf", false},   // no quantity
      {"*d.gcl d.fee[", true},      // C after A
      {"d.dejxf *d.gcl", true},     // distance 8
      {"d.dejxf  *d.gcl", true},    // distance 9
      {"d.dejxf   *d.gcl", false},  // distance 10
      // d.fee[ is searched first, even far after the product.
      {"d.dergf*d.gcl" + far + "d.fee[2]", false},
      // A d.fee[ before the search start is not seen.
      {"d.fee[1]" + far + "d.dergf*d.gcl", true},
      // Only the first name that occurs counts.
      {"d.declf*d.gcl" + far + "d.dergf", false},
      {platform::Ansi(u8"人工费=d.dergf*d.gcl"), true},
  };
  // The trace names the failing text, because several cases differ only in spacing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsScriptConverted(c.text), c.converted);
  }
}

TEST(MultiplyQuotaFeesTest, EveryReferenceInAnyCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a=d.dergf+D.DeClF+d.dejxf+d.fee[3]",
       "a=D.GCL*D.DERGF+D.GCL*D.DECLF+D.GCL*D.DEJXF+D.GCL*D.FEE[3]"},
      {"D.DERGF;d.dergf", "D.GCL*D.DERGF;D.GCL*D.DERGF"},
      {platform::Ansi(u8"费用=d.fee[1]*2"),
       platform::Ansi(u8"费用=D.GCL*D.FEE[1]*2")},
      {"no fees here", "no fees here"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const std::string out = MultiplyQuotaFeesByQuantity(text);
    EXPECT_EQ(out, expected);
    // A rewritten script reads as not converted.
    if (out != text) {
      EXPECT_FALSE(IsScriptConverted(out));
    }
  }
}

// Every occurrence is rewritten, also one that a factor "d.gcl*" already
// precedes: such a script is an unconverted one (the upgrade guards against
// rewriting twice by the file's header version, not by the text).
TEST(MultiplyQuotaFeesTest, OccurrencesAfterAQuantityFactorToo) {
  // "d.gcl*d.fee" stays unchanged because only "d.fee[" with its bracket is a name. In
  // "D.Gcl*D.DejXF" only the replaced name is uppercased, and the user's own factor keeps its
  // letters.
  const std::pair<std::string, std::string> cases[] = {
      {"x = d.gcl*d.dergf + d.declf",
       "x = d.gcl*D.GCL*D.DERGF + D.GCL*D.DECLF"},
      {"x=D.GCL*D.DERGF", "x=D.GCL*D.GCL*D.DERGF"},
      {"x=D.Gcl*D.DejXF", "x=D.Gcl*D.GCL*D.DEJXF"},
      {"x=D.GCL*D.FEE[2]", "x=D.GCL*D.GCL*D.FEE[2]"},
      {"x=D.GCL * D.DERGF", "x=D.GCL * D.GCL*D.DERGF"},
      {"x=d.dergf*d.gcl", "x=D.GCL*D.DERGF*d.gcl"},
      {"x=d.gcl*d.fee", "x=d.gcl*d.fee"},
      // A double-byte character whose second byte is "d" (\x64) hides no
      // reference.
      {"\x81\x64.dergf", "\x81\x64.dergf"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MultiplyQuotaFeesByQuantity(text), expected);
  }
}

// Only the low byte counts. 272 is 256 + 16 and 264 is 256 + 8; -240 is -256 + 16, so its low byte
// is 16; 256 has low byte 0 and -1 has low byte 255.
TEST(IsMixCategoryTest, LowEightBits) {
  const std::pair<int32_t, bool> cases[] = {
      {8, true},   {16, true},  {17, true},   {55, true},
      {272, true}, {264, true}, {-240, true}, {9, false},
      {0, false},  {56, false}, {256, false}, {-1, false},
  };
  for (const auto& [category, mix] : cases) {
    SCOPED_TRACE(category);
    EXPECT_EQ(IsMixCategory(category), mix);
  }
}

// Expected values computed independently (Python, rotate-xor over the
// code page 936 bytes).
TEST(ResourceHashTest, AgainstIndependentValues) {
  // The blanks and the tab around name and model check trimming. The 16 case gives 533389094, the
  // same hash that the conversion test expects for a row whose name and model are padded
  // differently.
  const std::string cement = platform::Ansi(u8" 水泥 ");
  std::string repeated;
  for (int i = 0; i < 3; ++i) {
    repeated += platform::Ansi(
        u8"材料名称很长的一段文字用于测试哈希值的旋转与异或运算");
  }
  struct Case {
    int32_t category;
    std::string name, model, unit, mix;
    int32_t hash;
  };
  // With every text empty only the category "1" is hashed, giving 49. The 16 and 9 cases differ in
  // whether "mix1" is included. The 272 case shares the mix rule with 16 but hashes the text
  // "272".
  const Case cases[] = {
      {1, "", "", "", "", 49},
      {16, cement, " P.O 42.5\t", "t", "mix1", 533389094},
      {272, cement, "P.O 42.5", "t", "mix1", 533386198},
      {9, cement, "P.O 42.5", "t", "mix1", 186632896},
      {1, repeated, "", "", "", 187001245},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    EXPECT_EQ(ResourceHash(c.category, c.name, c.model, c.unit, c.mix), c.hash);
  }
}

// General format switches to an exponent only past 15 significant digits. 123456789012345 (15
// digits) and 100000000000000 stay plain, while 1e15 (16 digits) becomes "1E15".
TEST(ResourcePriceHashTest, GeneralFloatTexts) {
  struct Case {
    int32_t hash;
    double market, reference;
    int32_t expected;  // of the text in the comment
  };
  const Case cases[] = {
      {49, 1.5, 0, 59204},                        // "49" "1.5" "0"
      {-123, 1e20, 0.0001, -1975623183},          // "-123" "1E20" "0.0001"
      {7, 1.5e-7, 123456789012345.0, 632457906},  // "7" "1.5E-7" ...
      {49, 100000000000000.0, 1e15, -16050},      // ... "1E15"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ResourcePriceHash(c.hash, c.market, c.reference), c.expected);
  }
}

// Each table is defined while still closed and empty, then opened, as the Define functions
// require.
struct SummaryTables {
  TmtMemTable old_table, new_table;
  SummaryTables() {
    DefineResourceSummary2Table(old_table);
    DefineResourceSummary4Table(new_table);
    old_table.Open();
    new_table.Open();
  }
};

TEST(ResourceSummaryLayoutTest, FieldsAndSettings) {
  SummaryTables s;
  ASSERT_EQ(s.old_table.FieldCount(), 37);
  ASSERT_EQ(s.new_table.FieldCount(), 40);
  EXPECT_EQ(s.old_table.Fields()[14]->FieldName(), "sfsc");
  EXPECT_EQ(s.old_table.Fields()[14]->DisplayLabel(), "O");
  EXPECT_EQ(s.old_table.Fields()[36]->FieldName(), "jj");
  EXPECT_EQ(s.old_table.Fields()[36]->DisplayLabel(), "j");
  EXPECT_EQ(s.old_table.Fields()[22]->DisplayLabel(), platform::Ansi(u8"厂家"));
  // The new table's first field is the auto-increment id that ConvertResourceSummaryRows leaves to
  // the engine.
  EXPECT_EQ(s.new_table.Fields()[0]->DataType(),
            platform::TFieldType::ftAutoInc);
  EXPECT_EQ(s.new_table.Fields()[4]->FieldName(), "hash2");
  EXPECT_EQ(s.new_table.Fields()[22]->FieldName(), "bzbh");
  EXPECT_EQ(s.new_table.Fields()[22]->Size(), 20);
  EXPECT_EQ(s.new_table.Fields()[39]->FieldName(), "jj");
  // Both layouts share the Cjbh index name, the versioning mode and disabled automatic calculated
  // fields.
  for (TmtMemTable* t : {&s.old_table, &s.new_table}) {
    EXPECT_EQ(t->IndexDefs().Items(0).Name(), "stGLJHZIndexCjbh");
    EXPECT_EQ(t->VersioningMode(),
              table_engine::TmtVersioningMode::mtvmAllSinceCheckPoint);
    EXPECT_FALSE(t->AutoCalcFields());
  }
}

TEST(ConvertResourceSummaryRowsTest, MappingAndHashes) {
  SummaryTables s;
  s.old_table.Append();
  // Name and model carry blanks to be trimmed, and category 16 is a mix category, so "mix1" enters
  // the hash. The stored hash 77 must be replaced, not copied.
  const std::pair<const char*, Variant> values[] = {
      {"cjbh", Variant("C001")},
      {"cjmc", Variant(platform::Ansi(u8"  水泥 "))},
      {"xhgg", Variant(" P.O 42.5 ")},
      {"dw", Variant("t")},
      {"cjlb", Variant(16)},
      {"cjphb", Variant("mix1")},
      {"scj", Variant(1.5)},
      {"ckj", Variant(0.0)},
      {"gyj", Variant(2.5)},
      {"cjbh2", Variant("T9")},
      {"gyjqf", Variant("std-1")},
      {"options", Variant("maker")},
      {"clkid", Variant(3)},
      {"sfsc", Variant(true)},
      {"aa", Variant(1.0)},
      {"jj", Variant(10.0)},
      {"jss", Variant("a*b")},
      {"hash", Variant(77)},
  };
  for (const auto& [name, value] : values) {
    s.old_table.FieldByName(name)->SetAsVariant(value);
  }
  s.old_table.Post();
  // The empty second row shows the defaults: a null category hashes as the text "0".
  s.old_table.Append();  // an empty row
  s.old_table.Post();

  ConvertResourceSummaryRows(s.old_table, s.new_table);
  ASSERT_EQ(s.new_table.RecordCount(), 2);
  TmtMemTable& n = s.new_table;
  n.First();
  // cjbh2 maps to tch, and options maps to cj. gyjqf fills both bzbh and gyjqf. hash2 takes the
  // market price from scj and the reference price from ckj; gyj does not enter it.
  const std::pair<const char*, Variant> expected[] = {
      {"cjbh", Variant("C001")},
      {"cjmc", Variant(platform::Ansi(u8"水泥"))},
      {"xhgg", Variant("P.O 42.5")},
      {"dw", Variant("t")},
      {"cjlb", Variant(16)},
      {"cjphb", Variant("mix1")},
      {"scj", Variant(1.5)},
      {"gyj", Variant(2.5)},
      {"tch", Variant("T9")},
      {"bzbh", Variant("std-1")},
      {"gyjqf", Variant("std-1")},
      {"cj", Variant("maker")},
      {"clkid", Variant(3)},
      {"sfsc", Variant(true)},
      {"aa", Variant(1.0)},
      {"jj", Variant(10.0)},
      {"jss", Variant("a*b")},
      {"hash", Variant(533389094)},
      {"hash2", Variant(973708868)},  // "533389094" "1.5" "0"
  };
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    // Values are compared as strings, so a Variant's type need not match the field's type.
    EXPECT_EQ(n.FieldByName(name)->AsString(), value.AsString());
  }
  // jdlb and gcf have no source column and stay null.
  EXPECT_TRUE(n.FieldByName("jdlb")->IsNull());
  EXPECT_TRUE(n.FieldByName("gcf")->IsNull());
  // id comes from the table's auto-increment.
  const int32_t first_id = n.FieldByName("id")->AsInteger();
  // The ids are consecutive, starting at the table's AutoIncMinValue.
  EXPECT_EQ(first_id, n.AutoIncMinValue());
  n.Next();
  EXPECT_EQ(n.FieldByName("id")->AsInteger(), first_id + 1);
  // 48 is the hash of the lone text "0" for the empty row; hash2 then hashes "48", "0" and "0" to
  // 3696.
  EXPECT_EQ(n.FieldByName("hash")->AsInteger(), 48);     // "0"
  EXPECT_EQ(n.FieldByName("hash2")->AsInteger(), 3696);  // "48" "0" "0"
  EXPECT_TRUE(n.FieldByName("cjmc")->IsNull() ||
              n.FieldByName("cjmc")->AsString().empty());
}

}  // namespace
}  // namespace container_upgrade
