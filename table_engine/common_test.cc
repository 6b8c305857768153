/*
 * Tests the store's record layout and its limits through a TmtMemTable: which types become
 * var-length or compressed under each performance setting and where the next field lands, which
 * types and sizes refuse to open, and the field-count limit counted over nested children. It also
 * checks the locale packing, the values a new store starts with, the auto-increment counter at
 * both ends of the 32-bit range, and the rules for the attach slot count. Each test builds its own
 * table, so no state passes between tests.
 */
#include "table_engine/common.h"

#include <gtest/gtest.h>

#include <string>

#include "table_engine/errors.h"
#include "table_engine/mem_table.h"
#include "testing/matchers.h"

namespace table_engine {
namespace {

using platform::TFieldType;

// One layout expectation: a field F of the given type and size, then an Integer N, under one
// performance setting. When F stays in the fixed part it sits at offset 0 and next_offset is its
// presence byte plus its value bytes, e.g. String 12 gives 14, so 13 value bytes. When F moves to
// the var area, N becomes the first fixed slot and next_offset is 0.
struct LayoutCase {
  const char* name;
  TmtPerformance performance;
  TFieldType type;
  int32_t size;
  uint8_t flags;        // expected ffVarLength / ffCompressed
  int32_t next_offset;  // offset of a following Integer field
};

// Lets gtest print a failing case by its name.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, FlagsAndOffsets) {
  const LayoutCase& c = GetParam();
  TmtMemTable t;
  t.SetPerformance(c.performance);
  t.FieldDefs().Add("F", c.type, c.size);
  t.FieldDefs().Add("N", TFieldType::ftInteger);
  t.Open();
  const TmtCommon* s = t.Store();
  EXPECT_EQ(s->StoreFieldCount(), 2);
  EXPECT_EQ(s->FieldFlags(0) & (ffVarLength | ffCompressed), c.flags);
  EXPECT_EQ(s->FieldOffsets(1), c.next_offset);
  // A var-length field's offset points at its entry in the var area, so it equals VarAreaStart; a
  // fixed field takes the first fixed slot.
  if (c.flags & ffVarLength) {
    EXPECT_EQ(s->FieldOffsets(0), s->VarAreaStart());
    EXPECT_EQ(s->VarFieldCount(), 1);
  } else {
    EXPECT_EQ(s->FieldOffsets(0), 0);
  }
  // Integer: presence byte + 4.
  EXPECT_EQ(s->CalcAreaStart(), c.next_offset + 5);
}

// Per mode: a 12-byte string is fixed in every mode; a 200-byte string is fixed only under
// mtpfFast, var-length under mtpfBalanced and also compressed under mtpfSmall. Memos are
// var-length in every mode and compressed only under mtpfSmall. From next_offset, the BCD, Guid
// and TimeStamp slots hold 34, 39 and 16 value bytes.
INSTANTIATE_TEST_SUITE_P(
    Performance, LayoutTest,
    ::testing::Values(
        LayoutCase{"Fast_String12", TmtPerformance::mtpfFast,
                   TFieldType::ftString, 12, 0, 14},
        LayoutCase{"Balanced_String12", TmtPerformance::mtpfBalanced,
                   TFieldType::ftString, 12, 0, 14},
        LayoutCase{"Small_String12", TmtPerformance::mtpfSmall,
                   TFieldType::ftString, 12, 0, 14},
        LayoutCase{"Fast_String200", TmtPerformance::mtpfFast,
                   TFieldType::ftString, 200, 0, 202},
        LayoutCase{"Balanced_String200", TmtPerformance::mtpfBalanced,
                   TFieldType::ftString, 200, ffVarLength, 0},
        LayoutCase{"Small_String200", TmtPerformance::mtpfSmall,
                   TFieldType::ftString, 200, ffVarLength | ffCompressed, 0},
        LayoutCase{"Fast_Memo", TmtPerformance::mtpfFast, TFieldType::ftMemo, 0,
                   ffVarLength, 0},
        LayoutCase{"Balanced_Memo", TmtPerformance::mtpfBalanced,
                   TFieldType::ftMemo, 0, ffVarLength, 0},
        LayoutCase{"Small_Memo", TmtPerformance::mtpfSmall, TFieldType::ftMemo,
                   0, ffVarLength | ffCompressed, 0},
        LayoutCase{"Fast_Bytes13", TmtPerformance::mtpfFast,
                   TFieldType::ftBytes, 13, 0, 14},
        LayoutCase{"Balanced_VarBytes13", TmtPerformance::mtpfBalanced,
                   TFieldType::ftVarBytes, 13, ffVarLength, 0},
        LayoutCase{"Fast_BCD", TmtPerformance::mtpfFast, TFieldType::ftBCD, 4,
                   0, 35},
        LayoutCase{"Fast_Guid", TmtPerformance::mtpfFast, TFieldType::ftGuid,
                   38, 0, 40},
        LayoutCase{"Fast_TimeStamp", TmtPerformance::mtpfFast,
                   TFieldType::ftTimeStamp, 0, 0, 17}),
    [](const auto& info) { return std::string(info.param.name); });

// Each refused type raises EMemTableError naming the field and the type's ordinal, and the table
// is left inactive.
TEST(LayoutErrorsTest, RefusedTypesNameTheirOrdinal) {
  const struct {
    TFieldType type;
    int ordinal;
  } cases[] = {{TFieldType::ftWideString, 24}, {TFieldType::ftVariant, 32},
               {TFieldType::ftCursor, 22},     {TFieldType::ftReference, 28},
               {TFieldType::ftDataSet, 29},    {TFieldType::ftInterface, 33},
               {TFieldType::ftIDispatch, 34}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ordinal);
    TmtMemTable t;
    t.FieldDefs().Add("W", c.type, 10);
    try {
      t.Open();
      FAIL() << "opened";
    } catch (const EMemTableError& e) {
      EXPECT_EQ(e.Message(), "Fielddef W (W) Datatype " +
                                 std::to_string(c.ordinal) + " not supported.");
    }
    EXPECT_FALSE(t.Active());
  }
}

// A defined size that the stream formats cannot give back (and that would
// size every record) is refused when the table opens; the largest accepted
// size of each kind opens.
TEST(LayoutErrorsTest, SizesTheStreamsCannotHoldAreRefused) {
  // Each case opens at a boundary size or fails naming the size. The text and byte limits sit at
  // kMaxStringFieldSize and BCD at kMaxBcdFieldSize. A memo of 100000 opens, since blob sizes only
  // serve display, and -1 is refused even for Integer.
  const struct {
    TFieldType type;
    int32_t size;
    bool opens;
  } cases[] = {
      {TFieldType::ftString, kMaxStringFieldSize, true},
      {TFieldType::ftBytes, kMaxStringFieldSize, true},
      {TFieldType::ftMemo, 100000, true},
      {TFieldType::ftBCD, kMaxBcdFieldSize, true},
      {TFieldType::ftString, kMaxStringFieldSize + 1, false},
      {TFieldType::ftFixedChar, kMaxStringFieldSize + 1, false},
      {TFieldType::ftBytes, kMaxStringFieldSize + 1, false},
      {TFieldType::ftVarBytes, kMaxStringFieldSize + 1, false},
      {TFieldType::ftString, -1, false},
      {TFieldType::ftInteger, -1, false},
      {TFieldType::ftBCD, kMaxBcdFieldSize + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(platform::Ordinal(c.type)) + " size " +
                 std::to_string(c.size));
    TmtMemTable t;
    t.FieldDefs().Add("W", c.type, c.size);
    if (c.opens) {
      EXPECT_NO_THROW(t.Open());
      EXPECT_TRUE(t.Active());
      continue;
    }
    EXPECT_THROW_MESSAGE(
        t.Open(), EMemTableError,
        "Fielddef W (W) Size " + std::to_string(c.size) + " not supported.");
    EXPECT_FALSE(t.Active());
  }
}

// The limit is kMaxFields laid-out fields: 257 Integers fail with the MT_MAX_FIELDS message and
// exactly 256 open. Ten fields plus an ADT of 250 children exceed 256, so child definitions count.
TEST(LayoutErrorsTest, NoFieldsAndTooManyFields) {
  TmtMemTable empty;
  try {
    empty.Open();
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "There must be at least one field");
  }
  TmtMemTable many;
  for (int i = 0; i < 257; ++i)
    many.FieldDefs().Add("F" + std::to_string(i), TFieldType::ftInteger);
  try {
    many.Open();
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(),
              "Too many fielddefs. Please raise MT_MAX_FIELDS value.");
  }
  TmtMemTable exactly;
  for (int i = 0; i < 256; ++i)
    exactly.FieldDefs().Add("F" + std::to_string(i), TFieldType::ftInteger);
  exactly.Open();
  EXPECT_EQ(exactly.Store()->StoreFieldCount(), 256);
  // Children count too: an ADT with 250 members after 10 fields is too many.
  TmtMemTable nested;
  for (int i = 0; i < 10; ++i)
    nested.FieldDefs().Add("F" + std::to_string(i), TFieldType::ftInteger);
  auto& adt = nested.FieldDefs().Add("A", TFieldType::ftADT);
  for (int i = 0; i < 250; ++i)
    adt.ChildDefs().Add("C" + std::to_string(i), TFieldType::ftInteger);
  EXPECT_THROW(nested.Open(), EMemTableError);
}

// The locale ID packs the parts: language in the low 10 bits, sublanguage above it, sort ID from
// bit 16. So 1024 is sublanguage 1, and raising it to 2 gives 2048. 0x00050804 splits into sort 5,
// sublanguage 2 (0x0804 >> 10) and language 4 (0x0804 & 0x3FF).
TEST(LocaleTest, PartsAndWhole) {
  TmtMemTable t;
  EXPECT_EQ(t.LocaleID(), 1024);
  t.SetLocaleID(1024);
  EXPECT_EQ(t.LanguageID(), 0);
  EXPECT_EQ(t.SubLanguageID(), 1);
  EXPECT_EQ(t.SortID(), 0);
  t.SetSubLanguageID(2);
  EXPECT_EQ(t.LocaleID(), 2048);
  t.SetLocaleID(0x00050804);
  EXPECT_EQ(t.SortID(), 5);
  EXPECT_EQ(t.LanguageID(), 4);
  EXPECT_EQ(t.SubLanguageID(), 2);
}

// A new table starts with both counters at 0, fast performance, versioning off, one attach slot,
// not standalone and no unsaved changes.
TEST(StoreTest, ValuesAfterConstruction) {
  TmtMemTable t;
  const TmtCommon* s = t.Store();
  EXPECT_EQ(s->NextSerial(), 0);
  EXPECT_EQ(s->NextSlot(), 0);
  EXPECT_EQ(t.AutoIncMinValue(), 0);
  EXPECT_EQ(s->LastAutoInc(), 0);
  EXPECT_EQ(t.Performance(), TmtPerformance::mtpfFast);
  EXPECT_EQ(t.VersioningMode(), TmtVersioningMode::mtvm1SinceCheckPoint);
  EXPECT_FALSE(t.EnableVersioning());
  EXPECT_EQ(t.AttachMaxCount(), 1);
  EXPECT_FALSE(t.Standalone());
  EXPECT_FALSE(t.GetUnsavedChanges());
  EXPECT_EQ(t.Version(), "4.04");
  // SetVersion is accepted, but the reported version stays fixed.
  t.SetVersion("9.99");
  EXPECT_EQ(t.Version(), "4.04");
}

// The auto-increment counter covers the whole 32-bit range: a minimum of
// INT32_MIN numbers the first record with it; after INT32_MAX a new record
// is refused with a clear error (no wrap to a value that could repeat).
TEST(StoreTest, AutoIncAtBothEndsOfTheRange) {
  TmtMemTable t;
  t.FieldDefs().Add("ID", TFieldType::ftAutoInc);
  t.SetAutoIncMinValue(INT32_MIN);
  // Open sets LastAutoInc to INT32_MIN - 1, which fits only because the counter is 64-bit, so the
  // first record gets the minimum.
  t.Open();
  t.Append();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), INT32_MIN);
  t.Post();
  t.Append();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), INT32_MIN + 1);
  // Posting a value above the counter raises LastAutoInc to it. The next Append then has no value
  // left and raises before insert state, leaving dsBrowse and two records.
  t.FieldByName("ID")->SetAsInteger(INT32_MAX);
  t.Post();
  EXPECT_EQ(t.Store()->LastAutoInc(), INT32_MAX);
  EXPECT_THROW_MESSAGE(t.Append(), EMemTableError,
                       "Auto-increment value is out of range.");
  EXPECT_EQ(t.State(), platform::TDataSetState::dsBrowse);
  EXPECT_EQ(t.RecordCount(), 2);
  // Reopening starts the counter again from the minimum.
  t.Close();
  t.Open();
  t.Append();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), INT32_MIN);
  t.Cancel();
}

// SetAttachMaxCount refuses counts below 1 with ERangeError and refuses any change while the table
// is open. Once the table is closed it takes 3.
TEST(StoreTest, AttachMaxCountRules) {
  TmtMemTable t;
  try {
    t.SetAttachMaxCount(0);
    FAIL();
  } catch (const platform::ERangeError& e) {
    EXPECT_EQ(e.Message(), "Invalid argument.");
  }
  t.FieldDefs().Add("N", TFieldType::ftInteger);
  t.Open();
  try {
    t.SetAttachMaxCount(3);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Table must be closed for this operation.");
  }
  t.Close();
  t.SetAttachMaxCount(3);
  EXPECT_EQ(t.AttachMaxCount(), 3);
  // SetStandalone raises while more than one attach slot exists.
  try {
    t.SetStandalone(true);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Children are attached to this table.");
  }
}

}  // namespace
}  // namespace table_engine
