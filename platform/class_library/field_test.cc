/*
 * Tests the class library's field defaults, the storage of display and provider settings, value
 * range checks, the reordering and lookup of TFields, and the case folding of names that leaves
 * the second byte of a two-byte character alone.
 */
#include "platform/class_library/field.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/errors.h"
#include "platform/class_library/field_type.h"
#include "platform/class_library/internal/name_fold.h"

namespace platform {
namespace {

TEST(FieldDefaultsTest, SizesAndDisplayWidths) {
  const struct {
    TFieldType type;
    int32_t size;
    int32_t width;
  } cases[] = {
      {TFieldType::ftString, 20, 20},   {TFieldType::ftFixedChar, 20, 20},
      {TFieldType::ftGuid, 38, 38},     {TFieldType::ftInteger, 0, 10},
      {TFieldType::ftSmallint, 0, 10},  {TFieldType::ftWord, 0, 10},
      {TFieldType::ftAutoInc, 0, 10},   {TFieldType::ftLargeint, 0, 15},
      {TFieldType::ftBoolean, 0, 5},    {TFieldType::ftFloat, 0, 10},
      {TFieldType::ftCurrency, 0, 10},  {TFieldType::ftBCD, 4, 10},
      {TFieldType::ftFMTBcd, 8, 16},    {TFieldType::ftDate, 0, 10},
      {TFieldType::ftTime, 0, 10},      {TFieldType::ftDateTime, 0, 18},
      {TFieldType::ftTimeStamp, 0, 18}, {TFieldType::ftBytes, 16, 10},
      {TFieldType::ftVarBytes, 16, 10}, {TFieldType::ftMemo, 0, 10},
      {TFieldType::ftBlob, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Ordinal(c.type));
    // Widths follow kFieldClassDefaults: a -1 entry yields the size (ftGuid gives 38), ftFMTBcd's
    // -2 with precision 15 gives 15 + 1 = 16, and ftBCD's -2 with precision 0 falls back to 10.
    std::unique_ptr<TField> f = CreateFieldOfType(c.type);
    EXPECT_EQ(f->DataType(), c.type);
    EXPECT_EQ(f->Size(), c.size);
    EXPECT_EQ(f->DisplayWidth(), c.width);
    // For each type an explicit width replaces the table's default.
    f->SetDisplayWidth(7);
    EXPECT_EQ(f->DisplayWidth(), 7);
  }
  // A string's default width follows its size; a BCD's its precision.
  TStringField s;
  s.SetSize(55);
  // The -1 rule reads the current Size, so resizing changes the default width.
  EXPECT_EQ(s.DisplayWidth(), 55);
  TBCDField b;
  b.SetPrecision(12);
  // Precision 12 goes through the -2 rule: 12 + 1 = 13.
  EXPECT_EQ(b.DisplayWidth(), 13);
}

TEST(FieldDefaultsTest, LabelsAndDataSizes) {
  TIntegerField f;
  f.SetFieldName("QTY");
  // DisplayLabel falls back to the field name until one is set; DisplayName then returns the
  // label.
  EXPECT_EQ(f.DisplayLabel(), "QTY");
  f.SetDisplayLabel("Quantity");
  EXPECT_EQ(f.DisplayName(), "Quantity");
  EXPECT_TRUE(f.IsNull());  // no data set
  const struct {
    TFieldType type;
    int32_t size, bytes;
  } sizes[] = {{TFieldType::ftString, 12, 13},   {TFieldType::ftGuid, 38, 39},
               {TFieldType::ftVarBytes, 16, 18}, {TFieldType::ftBCD, 4, 34},
               {TFieldType::ftTimeStamp, 0, 16}, {TFieldType::ftMemo, 0, 0}};
  // String kinds take one byte beyond Size (12 gives 13, 38 gives 39), ftVarBytes two more (16
  // gives 18), and ftMemo gives 0.
  for (const auto& c : sizes)
    EXPECT_EQ(FieldDataSize(c.type, c.size), c.bytes) << Ordinal(c.type);
}

// Display, provider and lookup settings start at their defaults and are
// only stored; value ranges narrow the type's range, never widen it.
TEST(FieldSettingsTest, DefaultsAndRanges) {
  TStringField s;
  EXPECT_EQ(s.Alignment(), TAlignment::taLeftJustify);
  EXPECT_EQ(s.ProviderFlags(), (TProviderFlags{TProviderFlag::pfInUpdate,
                                               TProviderFlag::pfInWhere}));
  EXPECT_TRUE(s.Transliterate());
  EXPECT_EQ(s.Index(), -1);
  EXPECT_EQ(s.LookupDataSet(), nullptr);
  EXPECT_EQ(s.KeyFields(), "");
  TIntegerField i;
  EXPECT_EQ(i.Alignment(), TAlignment::taRightJustify);
  EXPECT_EQ(i.MinValue(), 0);
  EXPECT_EQ(i.MaxValue(), 0);
  EXPECT_TRUE(TCurrencyField().Currency());
  EXPECT_FALSE(TFloatField().Currency());
  TMemoField m;
  EXPECT_EQ(m.BlobType(), TFieldType::ftMemo);
  EXPECT_FALSE(m.Transliterate());

  // Each range is the text the error message must contain: limits of 0 and 0 mean no limit, so the
  // type's own range is reported; a limit outside the type's range is cut to its bound, as 100000
  // becomes 32767 for ftSmallint and -10 becomes 0 for ftWord.
  const struct {
    TFieldType type;
    int32_t min, max, value;
    const char* range;  // nullptr: accepted
  } cases[] = {
      {TFieldType::ftSmallint, 0, 0, 40000, "-32768 to 32767"},
      {TFieldType::ftSmallint, -5, 100000, 40000, "-5 to 32767"},
      {TFieldType::ftInteger, 1, 10, 11, "1 to 10"},
      {TFieldType::ftInteger, 1, 10, 0, "1 to 10"},
      {TFieldType::ftWord, -10, 10, -1, "0 to 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + " " +
                 std::to_string(c.value));
    TIntegerField f(c.type);
    f.SetFieldName("F");
    f.SetMinValue(c.min);
    f.SetMaxValue(c.max);
    try {
      // Every case must be refused; reaching FAIL means the value was accepted.
      f.SetAsInteger(c.value);
      FAIL();
    } catch (const ERangeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.range), std::string::npos)
          << e.what();
    }
    // The same limits apply through the 64-bit and floating-point setters.
    EXPECT_THROW(f.SetAsLargeInt(c.value), ERangeError);
    EXPECT_THROW(f.SetAsFloat(c.value), ERangeError);
  }
  TFloatField fl;
  fl.SetFieldName("F");
  fl.SetMinValue(-1.5);
  fl.SetMaxValue(2.5);
  EXPECT_THROW(fl.SetAsFloat(3), ERangeError);
  EXPECT_THROW(fl.SetAsFloat(-2), ERangeError);
  TBCDField b;
  b.SetFieldName("B");
  // Only a maximum is set; 6 exceeds 5 and is refused even when given as an integer.
  b.SetMaxValue(Currency::FromInt(5));
  EXPECT_THROW(b.SetAsInteger(6), ERangeError);
}

TEST(FieldSettingsTest, FieldsMove) {
  TFields fields(nullptr);
  for (const char* n : {"A", "B", "C", "D"}) {
    auto f = std::make_unique<TIntegerField>();
    f->SetFieldName(n);
    fields.Add(std::move(f));
  }
  auto names = [&] {
    std::string out;
    for (int32_t i = 0; i < fields.Count(); ++i) out += fields[i]->FieldName();
    return out;
  };
  // Move takes the field out and reinserts it at the target: A from 0 to 2 in ABCD gives BCAD.
  fields.Move(0, 2);
  EXPECT_EQ(names(), "BCAD");
  // D from 3 to 0 turns BCAD into DBCA.
  fields.Move(3, 0);
  EXPECT_EQ(names(), "DBCA");
  // B at 1 goes to the clamped last position 3: DCAB.
  fields.Move(1, 99);  // clamped to the last position
  EXPECT_EQ(names(), "DCAB");
  // A negative source index and a move onto its own index both leave the order unchanged.
  fields.Move(-1, 0);  // nothing
  fields.Move(2, 2);
  EXPECT_EQ(names(), "DCAB");
  // FindField ignores case, so "a" finds A, now at index 2.
  EXPECT_EQ(fields.FindField("a"), fields[2]);
}

// Of two fields with one name the first in order is found, also after a
// move changed which one is first.
TEST(FieldSettingsTest, FindFieldFollowsAMove) {
  TFields fields(nullptr);
  for (int i = 0; i < 2; ++i) {
    auto f = std::make_unique<TIntegerField>();
    f->SetFieldName("Same");
    fields.Add(std::move(f));
  }
  TField* first = fields[0];
  TField* second = fields[1];
  // With equal names the lower index wins, so after Move(1, 0) the second field is found.
  EXPECT_EQ(fields.FindField("Same"), first);
  fields.Move(1, 0);
  EXPECT_EQ(fields.FindField("Same"), second);
}

TEST(NameFoldTest, TrailBytesAreNeverFolded) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"abcXYZ", "ABCXYZ"},
      {"\x81\x61z", "\x81\x61Z"},  // trail 'a' kept
      {"\xD6\x7A\xD6\x7A", "\xD6\x7A\xD6\x7A"},
      {"a\xFE", "A\xFE"},  // lone lead byte at the end
      {"\x80z", "\x80Z"},  // 0x80 is not a lead byte
  };
  // Each expected output upper-cases only bytes that are not the second of a two-byte pair, so an
  // ASCII letter after a lone lead byte or after a byte that starts no pair is still folded.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(internal::UpperNameAscii(c.in), c.out);
  }
  // The second byte of a pair is compared unfolded, so names differing only in its case do not
  // match, while plain ASCII names match ignoring case.
  EXPECT_FALSE(internal::SameNameAscii("\x81\x61", "\x81\x41"));
  EXPECT_TRUE(internal::SameNameAscii("Name", "nAME"));
}

}  // namespace
}  // namespace platform
