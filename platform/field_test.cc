/*
 * Checks the defaults that a field created from a type reports (data type, size, display width),
 * that an explicit display width overrides them, how labels fall back to the field name, the byte
 * counts FieldDataSize gives per type, and that ASCII name folding leaves the byte after a lead
 * byte as it is.
 */
#include "platform/field.h"

#include <gtest/gtest.h>

#include "platform/field_defaults.h"
#include "platform/internal/name_fold.h"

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
  // SCOPED_TRACE tags each failure with the type's ordinal, since one loop covers every type in
  // the table.
  for (const auto& c : cases) {
    SCOPED_TRACE(Ordinal(c.type));
    std::unique_ptr<TField> f = CreateFieldOfType(c.type);
    EXPECT_EQ(f->DataType(), c.type);
    EXPECT_EQ(f->Size(), c.size);
    EXPECT_EQ(f->DisplayWidth(), c.width);
    f->SetDisplayWidth(7);
    EXPECT_EQ(f->DisplayWidth(), 7);
  }
  // A string's default width follows its size; a BCD's its precision.
  TStringField s;
  s.SetSize(55);
  EXPECT_EQ(s.DisplayWidth(), 55);
  // Here a precision of 12 gives a width of 13, one more than the precision.
  TBCDField b;
  b.SetPrecision(12);
  EXPECT_EQ(b.DisplayWidth(), 13);
}

TEST(FieldDefaultsTest, LabelsAndDataSizes) {
  TIntegerField f;
  f.SetFieldName("QTY");
  // With no label set, DisplayLabel falls back to the field name; once a label is set, DisplayName
  // returns it.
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
  // In these cases the byte count is the size plus one for the string and the GUID, plus two for
  // variable bytes, and zero for a memo.
  for (const auto& c : sizes)
    EXPECT_EQ(FieldDataSize(c.type, c.size), c.bytes) << Ordinal(c.type);
}

// Folding to upper case touches only ASCII letters that are not the byte after a lead byte; a lead
// byte at the very end has no trail to skip, and SameNameAscii keeps the same rule when comparing.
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(internal::UpperNameAscii(c.in), c.out);
  }
  EXPECT_FALSE(internal::SameNameAscii("\x81\x61", "\x81\x41"));
  EXPECT_TRUE(internal::SameNameAscii("Name", "nAME"));
}

}  // namespace
}  // namespace platform
