/*
 * Tests a table engine that keeps records in memory. The tests drive TmtMemTable through its field
 * accessors, its cursor moves, its store slots and serial numbers, its change flags,
 * auto-increment, attached tables, versioning with nested transactions, and its event and filter
 * hooks. Write, Check and AllValueCases round-trip one value per field type. RunScript turns a
 * short text script into appends, edits, moves and transaction calls. VisibleKeys then reads the
 * keys straight from the current index, so a test can compare the index order with what the cursor
 * sees. Tables attached to one owner share a single TmtCommon store, so one table's posts, deletes
 * and rollbacks change what the others read.
 */
#include "table_engine/mem_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "table_engine/binary_stream_format.h"
#include "table_engine/errors.h"
#include "table_engine/internal/table_checks.h"
#include "testing/matchers.h"

namespace table_engine {
namespace {

using platform::Currency;
using platform::TBcd;
using platform::TDataSetState;
using platform::TField;
using platform::TFieldType;

// Code page 936 text whose trail bytes are ASCII letters (0x81 0x61 and
// 0x81 0x41 are two different characters), then a common character.
const std::string kGbkAsciiTrail = "\x81\x61\x81\x41\xD6\xD0";

// Adds one field per listed type, giving a size to sized types. Each name here is what
// ValueCase.field refers to. "LS" is a second, 200-character string field, so a long text and a
// 20-character limit can both be tested.
void AddAllTypes(platform::TFieldDefs& d) {
  d.Add("S", TFieldType::ftString, 20);
  d.Add("FC", TFieldType::ftFixedChar, 8);
  d.Add("G", TFieldType::ftGuid, 38);
  d.Add("SI", TFieldType::ftSmallint);
  d.Add("I", TFieldType::ftInteger);
  d.Add("W", TFieldType::ftWord);
  d.Add("AI", TFieldType::ftAutoInc);
  d.Add("LI", TFieldType::ftLargeint);
  d.Add("B", TFieldType::ftBoolean);
  d.Add("F", TFieldType::ftFloat);
  d.Add("C", TFieldType::ftCurrency);
  d.Add("BCD", TFieldType::ftBCD, 4);
  d.Add("FMT", TFieldType::ftFMTBcd, 4);
  d.Add("D", TFieldType::ftDate);
  d.Add("T", TFieldType::ftTime);
  d.Add("DT", TFieldType::ftDateTime);
  d.Add("TS", TFieldType::ftTimeStamp);
  d.Add("BY", TFieldType::ftBytes, 16);
  d.Add("VB", TFieldType::ftVarBytes, 16);
  d.Add("M", TFieldType::ftMemo);
  d.Add("BL", TFieldType::ftBlob);
  d.Add("GR", TFieldType::ftGraphic);
  d.Add("FM", TFieldType::ftFmtMemo);
  d.Add("LS", TFieldType::ftString, 200);
}

// One write through an accessor and the value expected back through it.
struct ValueCase {
  // Field name passed to FieldByName, so it must match a name added by AddAllTypes.
  const char* field;
  const char* accessor;  // "String", "Integer", "LargeInt", "Float", ...
  std::string text;      // for String / Bytes accessors
  // Used by the Integer and LargeInt accessors, by Boolean (non-zero is true) and as the raw value
  // for Currency.
  int64_t integer = 0;
  // Value for the Float and DateTime accessors.
  double real = 0;
  std::string expect_text;  // AsString afterwards
};

// Calls exactly one setter, chosen by the accessor name. Integer narrows the value to int32_t, so
// it only suits values in that range. Currency is built from the raw integer. An unknown accessor
// name fails the test.
void Write(TField* f, const ValueCase& c) {
  const std::string a = c.accessor;
  if (a == "String")
    f->SetAsString(c.text);
  else if (a == "Integer")
    f->SetAsInteger(static_cast<int32_t>(c.integer));
  else if (a == "LargeInt")
    f->SetAsLargeInt(c.integer);
  else if (a == "Float")
    f->SetAsFloat(c.real);
  else if (a == "Boolean")
    f->SetAsBoolean(c.integer != 0);
  else if (a == "DateTime")
    f->SetAsDateTime(c.real);
  else if (a == "Currency")
    f->SetAsCurrency(Currency::FromRaw(c.integer));
  else if (a == "Bytes")
    f->SetAsBytes(std::vector<uint8_t>(c.text.begin(), c.text.end()));
  else
    FAIL() << a;
}

// Checks the value with the getter that matches the accessor, then compares AsString for every
// case, String included. It also requires the field to be non-null, so an empty string or an empty
// VarBytes must still count as a value.
void Check(TField* f, const ValueCase& c) {
  const std::string a = c.accessor;
  if (a == "Integer") {
    EXPECT_EQ(f->AsInteger(), c.integer);
  }
  if (a == "LargeInt") {
    EXPECT_EQ(f->AsLargeInt(), c.integer);
  }
  if (a == "Float" || a == "DateTime") {
    const double got = a == "Float" ? f->AsFloat() : f->AsDateTime();
    // EXPECT_DOUBLE_EQ treats 0 and -0 as equal, so the sign bit is compared on its own; the -0.0
    // float case depends on this.
    EXPECT_EQ(std::signbit(got), std::signbit(c.real));
    EXPECT_DOUBLE_EQ(got, c.real);
  }
  if (a == "Boolean") {
    EXPECT_EQ(f->AsBoolean(), c.integer != 0);
  }
  if (a == "Currency") {
    EXPECT_EQ(f->AsCurrency().raw(), c.integer);
  }
  if (a == "Bytes") {
    const std::vector<uint8_t> b = f->AsBytes();
    EXPECT_EQ(std::string(b.begin(), b.end()), c.expect_text);
  }
  EXPECT_EQ(f->AsString(), c.expect_text);
  EXPECT_FALSE(f->IsNull());
}

// Worked cases: 25 x's written to String(20) read back as 20 x's. LargeInt 2^53+1 must come back
// exact, which a trip through double would lose. Float two53p1 is stored as 2^53 =
// 9007199254740992 and prints with 15 significant digits as 9.00719925474099E15. Currency raw
// 123456 reads 12.3456 and raw -5 reads -0.0005. DateTime 0.75 reads 18:00:00, and -1.25 reads
// 1899-12-29 6:00:00.
std::vector<ValueCase> AllValueCases() {
  const double two53p1 = 9007199254740993.0;  // rounds to 2^53 as a double
  return {
      {"S", "String", "", 0, 0, ""},
      {"S", "String", "abc", 0, 0, "abc"},
      {"S", "String", kGbkAsciiTrail, 0, 0, kGbkAsciiTrail},
      {"S", "String", std::string(25, 'x'), 0, 0, std::string(20, 'x')},
      {"S", "Integer", "", -17, 0, "-17"},
      {"FC", "String", "AbC", 0, 0, "AbC"},
      {"G", "String", "{00000000-0000-0000-0000-000000000001}", 0, 0,
       "{00000000-0000-0000-0000-000000000001}"},
      {"SI", "Integer", "", -32768, 0, "-32768"},
      {"SI", "Integer", "", 32767, 0, "32767"},
      {"I", "Integer", "", std::numeric_limits<int32_t>::min(), 0,
       "-2147483648"},
      {"I", "Integer", "", std::numeric_limits<int32_t>::max(), 0,
       "2147483647"},
      {"I", "String", "42", 0, 0, "42"},
      {"W", "Integer", "", 65535, 0, "65535"},
      {"AI", "Integer", "", 7, 0, "7"},
      {"LI", "LargeInt", "", std::numeric_limits<int64_t>::min(), 0,
       "-9223372036854775808"},
      {"LI", "LargeInt", "", std::numeric_limits<int64_t>::max(), 0,
       "9223372036854775807"},
      {"LI", "LargeInt", "", (int64_t{1} << 53) + 1, 0, "9007199254740993"},
      {"LI", "String", "-12", 0, 0, "-12"},
      {"B", "Boolean", "", 1, 0, "True"},
      {"B", "Boolean", "", 0, 0, "False"},
      {"F", "Float", "", 0, -0.0, "0"},
      {"F", "Float", "", 0, two53p1, "9.00719925474099E15"},
      {"F", "Float", "", 0, 1.5, "1.5"},
      {"C", "Currency", "", 123456, 0, "12.3456"},
      {"BCD", "Currency", "", 123456, 0, "12.3456"},
      {"BCD", "Currency", "", -5, 0, "-0.0005"},
      {"FMT", "Currency", "", 123456, 0, "12.3456"},
      {"D", "DateTime", "", 0, -36522.0, "1800-1-1"},
      {"D", "DateTime", "", 0, 45000.0, "2023-3-15"},
      {"T", "DateTime", "", 0, 0.75, "18:00:00"},
      {"DT", "DateTime", "", 0, -1.25, "1899-12-29 6:00:00"},
      {"DT", "DateTime", "", 0, 45000.5, "2023-3-15 12:00:00"},
      {"TS", "DateTime", "", 0, 45000.25, "2023-3-15 6:00:00"},
      {"TS", "DateTime", "", 0, -36522.5, "1800-1-1 12:00:00"},
      {"BY", "Bytes", std::string("\x00\x01\xFF", 3) + std::string(13, '\0'), 0,
       0, std::string("\x00\x01\xFF", 3) + std::string(13, '\0')},
      {"VB", "Bytes", std::string("\x00z\x80", 3), 0, 0,
       std::string("\x00z\x80", 3)},
      {"VB", "Bytes", "", 0, 0, ""},
      {"M", "String", "memo text", 0, 0, "memo text"},
      {"M", "String", kGbkAsciiTrail, 0, 0, kGbkAsciiTrail},
      {"BL", "Bytes", std::string("\x00\x01\x02", 3), 0, 0,
       std::string("\x00\x01\x02", 3)},
      {"GR", "String", "png", 0, 0, "png"},
      {"FM", "String", "{\\rtf}", 0, 0, "{\\rtf}"},
      {"LS", "String", std::string(200, 'L'), 0, 0, std::string(200, 'L')},
      {"LS", "String", "", 0, 0, ""},
  };
}

// Runs the same round trip under each storage layout given to SetPerformance in the instantiation
// below.
class TypedRoundTripTest : public ::testing::TestWithParam<TmtPerformance> {};

TEST_P(TypedRoundTripTest, EveryTypeThroughEveryAccessor) {
  TmtMemTable t;
  t.SetPerformance(GetParam());
  AddAllTypes(t.FieldDefs());
  t.Open();
  const std::vector<ValueCase> cases = AllValueCases();
  // One record per case; all other fields stay null.
  for (const ValueCase& c : cases) {
    // Each case gets its own record, so a value in one field can only leak into another field of
    // the same record.
    t.Append();
    Write(t.FieldByName(c.field), c);
    t.Post();
  }
  // A record with nothing set: every field is null.
  t.Append();
  // Append fills the auto-increment field (see AutoIncTest), so it is cleared here to make the
  // last record fully null.
  t.FieldByName("AI")->Clear();
  t.Post();
  // One record per case plus the all-null record. A smaller count would mean a Post was lost.
  ASSERT_EQ(t.RecordCount(), static_cast<int32_t>(cases.size()) + 1);
  t.First();
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " via " + c.accessor + " '" +
                 c.expect_text + "'");
    ASSERT_FALSE(t.Eof());
    Check(t.FieldByName(c.field), c);
    t.Next();
  }
  // After the case loop the cursor stands on the final, all-null record; a null field must read
  // back as empty text.
  for (int32_t i = 0; i < t.FieldCount(); ++i) {
    SCOPED_TRACE(t.Fields()[i]->FieldName());
    EXPECT_TRUE(t.Fields()[i]->IsNull());
    EXPECT_EQ(t.Fields()[i]->AsString(), "");
  }
}

// Three instantiations: mtpfFast, mtpfBalanced and mtpfSmall.
INSTANTIATE_TEST_SUITE_P(Performance, TypedRoundTripTest,
                         ::testing::Values(TmtPerformance::mtpfFast,
                                           TmtPerformance::mtpfBalanced,
                                           TmtPerformance::mtpfSmall));

TEST(FieldValueTest, NullVersusEmpty) {
  TmtMemTable t;
  t.SetPerformance(TmtPerformance::mtpfBalanced);
  t.FieldDefs().Add("S", TFieldType::ftString, 20);
  t.FieldDefs().Add("M", TFieldType::ftMemo);
  t.FieldDefs().Add("I", TFieldType::ftInteger);
  t.Open();
  t.Append();
  EXPECT_TRUE(t.FieldByName("S")->IsNull());
  t.FieldByName("S")->SetAsString("");
  t.FieldByName("M")->SetAsString("");
  t.FieldByName("I")->SetAsString("");
  t.Post();
  EXPECT_FALSE(t.FieldByName("S")->IsNull());  // an empty string is a value
  EXPECT_TRUE(t.FieldByName("M")->IsNull());   // an empty memo is null
  EXPECT_TRUE(t.FieldByName("I")->IsNull());   // empty text clears numbers
  // A value set and then cleared within the same edit is stored as null. A null integer still
  // reads 0 through AsInteger.
  t.Edit();
  t.FieldByName("I")->SetAsInteger(5);
  t.FieldByName("I")->Clear();
  t.Post();
  EXPECT_TRUE(t.FieldByName("I")->IsNull());
  EXPECT_EQ(t.FieldByName("I")->AsInteger(), 0);
}

TEST(FieldValueTest, RangeAndConversionErrors) {
  TmtMemTable t;
  t.FieldDefs().Add("SI", TFieldType::ftSmallint);
  t.FieldDefs().Add("W", TFieldType::ftWord);
  t.FieldDefs().Add("I", TFieldType::ftInteger);
  t.FieldDefs().Add("B", TFieldType::ftBoolean);
  t.Open();
  t.Append();
  try {
    // 40000 is outside the Smallint range, and the message names the bounds the field allows.
    t.FieldByName("SI")->SetAsInteger(40000);
    FAIL();
  } catch (const platform::ERangeError& e) {
    EXPECT_EQ(e.Message(),
              "40000 is not a valid value for field 'SI'. The allowed range "
              "is -32768 to 32767");
  }
  // Word takes no negative values, and text that is not a whole number raises a conversion error
  // rather than a range error.
  EXPECT_THROW(t.FieldByName("W")->SetAsInteger(-1), platform::ERangeError);
  EXPECT_THROW(t.FieldByName("I")->SetAsString("12x"), platform::EConvertError);
  try {
    // Boolean has no DateTime accessor, so the setter raises before anything is stored.
    t.FieldByName("B")->SetAsDateTime(1.0);
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot access field 'B' as type DateTime");
  }
  // The failed writes left SI as it was after Append, still null.
  EXPECT_TRUE(t.FieldByName("SI")->IsNull());
}

TEST(FieldByNameTest, HashLookupIgnoresAsciiCaseOnly) {
  // Field names match regardless of ASCII letter case. The two code page 936 names differ only in
  // a trail byte that is an ASCII letter, and each must still find its own field rather than being
  // folded together.
  TmtMemTable t;
  t.SetName("Tbl");
  const std::string gbk_a = "\xD6\x61";  // trail byte 'a'
  const std::string gbk_A = "\xD6\x41";  // trail byte 'A': another character
  t.FieldDefs().Add("Name", TFieldType::ftString, 10);
  t.FieldDefs().Add(gbk_a, TFieldType::ftInteger);
  t.FieldDefs().Add(gbk_A, TFieldType::ftInteger);
  t.Open();
  EXPECT_EQ(t.FieldByName("NAME"), t.Fields()[0]);
  EXPECT_EQ(t.FieldByName("name"), t.Fields()[0]);
  EXPECT_EQ(t.FieldByName(gbk_a), t.Fields()[1]);
  EXPECT_EQ(t.FieldByName(gbk_A), t.Fields()[2]);
  // FindField returns null for an unknown name. FieldByName raises instead, with the table name as
  // a prefix of the message.
  EXPECT_EQ(t.FindField("nope"), nullptr);
  try {
    t.FieldByName("nope");
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Tbl: Field 'nope' not found");
  }
}

TEST(FieldEditTest, WritesOutsideEditStatesAndReadOnly) {
  // After Post the table is browsing, so a write raises until Edit is called. A read-only field
  // refuses writes even in Edit. SetIgnoreReadOnly(true) lets the same write through and Post
  // stores it.
  TmtMemTable t;
  t.SetName("T1");
  t.FieldDefs().Add("I", TFieldType::ftInteger);
  t.Open();
  t.Append();
  t.FieldByName("I")->SetAsInteger(1);
  t.Post();
  try {
    t.FieldByName("I")->SetAsInteger(2);
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "T1: Dataset is not in edit mode.");
  }
  t.FieldByName("I")->SetReadOnly(true);
  t.Edit();
  try {
    t.FieldByName("I")->SetAsInteger(2);
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field I is read only");
  }
  t.SetIgnoreReadOnly(true);  // as while importing
  t.FieldByName("I")->SetAsInteger(3);
  t.Post();
  EXPECT_EQ(t.FieldByName("I")->AsInteger(), 3);
}

TEST(FieldEditTest, RequiredFieldRefusesPost) {
  // Post of a required field that is still null raises and keeps the insert open. The caller can
  // then set the value and post again without calling Append a second time.
  TmtMemTable t;
  t.FieldDefs().Add("I", TFieldType::ftInteger, 0, true);
  t.Open();
  t.Append();
  try {
    t.Post();
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'I' must have a value");
  }
  EXPECT_EQ(t.State(), TDataSetState::dsInsert);
  t.FieldByName("I")->SetAsInteger(1);
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
}

// --- cursor scripts ----------------------------------------------------------

// Keys of the current index in order, read from the stored records.
std::vector<int32_t> VisibleKeys(TmtCustomMemTable& t) {
  // Walks CurrentIndex()->Refs() and reads field number 1 from each stored record without moving
  // the cursor. Every table passed in here has K as that field.
  std::vector<int32_t> keys;
  for (TmtRecord* r : t.CurrentIndex()->Refs()) {
    int32_t v = 0;
    t.GetIntegerByNumber(r, 1, &v);
    keys.push_back(v);
  }
  return keys;
}

// Runs a script of operations separated by blanks:
//   A<k>/I<k> append/insert K=k and post; a<k>/i<k> the same without post;
//   E<k> edit K=k and post; U edit and post without a change; D delete;
//   C cancel; F first; L last; N next; P prior; M<n> MoveBy(n); R<n>
//   RecNo := n; B begin, T commit, X roll back a transaction.
void RunScript(TmtCustomMemTable& t, const std::string& script) {
  // Tokens are split on single spaces, and empty tokens from repeated spaces are skipped. An
  // unknown letter ends the script through FAIL, which returns only from this function.
  size_t i = 0;
  while (i < script.size()) {
    size_t j = script.find(' ', i);
    if (j == std::string::npos) j = script.size();
    const std::string op = script.substr(i, j - i);
    i = j + 1;
    if (op.empty()) continue;
    const char c = op[0];
    // The digits after the letter, parsed with stoi, so "M-5" gives -5. Letters with no number get
    // 0.
    const int n = op.size() > 1 ? std::stoi(op.substr(1)) : 0;
    switch (c) {
      case 'A':
      case 'a':
        t.Append();
        break;
      case 'I':
      case 'i':
        t.Insert();
        break;
      case 'E':
      case 'U':
        t.Edit();
        break;
      case 'B':
        t.BeginTransaction();
        break;
      case 'T':
        t.CommitTransaction();
        break;
      case 'X':
        t.RollbackTransaction();
        break;
      case 'D':
        t.Delete();
        break;
      case 'C':
        t.Cancel();
        break;
      case 'F':
        t.First();
        break;
      case 'L':
        t.Last();
        break;
      case 'N':
        t.Next();
        break;
      case 'P':
        t.Prior();
        break;
      case 'M':
        t.MoveBy(n);
        break;
      case 'R':
        t.SetRecNo(n);
        break;
      default:
        FAIL() << op;
    }
    // Lowercase a and i set K but skip Post, leaving the insert open for a following C or D.
    if (c == 'A' || c == 'a' || c == 'I' || c == 'i' || c == 'E')
      t.FieldByName("K")->SetAsInteger(n);
    // U calls Edit and then Post with no field changed, which checks how an unchanged post is
    // handled.
    if (c == 'A' || c == 'I' || c == 'E' || c == 'U') t.Post();
  }
}

// Expected state after a script: RecNo, the Bof and Eof flags, the keys in index order and the
// current record's K.
struct CursorCase {
  const char* script;
  int32_t rec_no;
  bool bof, eof;
  std::vector<int32_t> keys;
  int32_t current;  // K of the current record; -1 when empty
};

class CursorScriptTest : public ::testing::TestWithParam<CursorCase> {};

// Prints the script so that a failing parameter shows up under its script text.
void PrintTo(const CursorCase& c, std::ostream* os) {
  *os << '"' << c.script << '"';
}

TEST_P(CursorScriptTest, RowOrder) {
  const CursorCase& c = GetParam();
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  t.Open();
  RunScript(t, c.script);
  // Every script must end back in browse state. An a or i left unposted must be closed by C or D.
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(t.RecNo(), c.rec_no);
  EXPECT_EQ(t.Bof(), c.bof);
  EXPECT_EQ(t.Eof(), c.eof);
  EXPECT_EQ(t.RecordCount(), static_cast<int32_t>(c.keys.size()));
  EXPECT_EQ(VisibleKeys(t), c.keys);
  if (c.current >= 0)
    EXPECT_EQ(t.FieldByName("K")->AsInteger(), c.current);
  else
    EXPECT_TRUE(t.IsEmpty());
}

// Traces: "F N N N" reaches Eof on the third N but stays on record 3. "R0" and "R4" are out of
// range and leave the cursor on 3. "R3 I9" puts 9 before record 3 at RecNo 3. "R3 A9" adds 9 at
// the end. "R2 D" moves to the next record, 3, at RecNo 2. "L D" goes to the new last record. "R2
// i9 D" drops the pending insert the way C does. "F D I8 N N" inserts 8 before 2, then walks to 3
// at RecNo 3.
INSTANTIATE_TEST_SUITE_P(
    Scripts, CursorScriptTest,
    ::testing::Values(
        CursorCase{"", -1, true, true, {}, -1},
        CursorCase{"F", -1, true, true, {}, -1},
        CursorCase{"L N P", -1, true, true, {}, -1},
        CursorCase{"A1", 1, false, false, {1}, 1},
        CursorCase{"A1 A2 A3", 3, false, false, {1, 2, 3}, 3},
        CursorCase{"A1 A2 A3 F", 1, true, false, {1, 2, 3}, 1},
        CursorCase{"A1 A2 A3 F N N", 3, false, false, {1, 2, 3}, 3},
        CursorCase{"A1 A2 A3 F N N N", 3, false, true, {1, 2, 3}, 3},
        CursorCase{"A1 A2 A3 F N N N P", 2, false, false, {1, 2, 3}, 2},
        CursorCase{"A1 A2 A3 L", 3, false, true, {1, 2, 3}, 3},
        CursorCase{"A1 A2 A3 L P P P", 1, true, false, {1, 2, 3}, 1},
        CursorCase{"A1 A2 A3 F M2", 3, false, false, {1, 2, 3}, 3},
        CursorCase{"A1 A2 A3 F M5", 3, false, true, {1, 2, 3}, 3},
        CursorCase{"A1 A2 A3 L M-5", 1, true, false, {1, 2, 3}, 1},
        CursorCase{"A1 A2 A3 R2", 2, false, false, {1, 2, 3}, 2},
        CursorCase{"A1 A2 A3 R0", 3, false, false, {1, 2, 3}, 3},
        CursorCase{"A1 A2 A3 R4", 3, false, false, {1, 2, 3}, 3},
        CursorCase{"I1", 1, false, false, {1}, 1},
        CursorCase{
            "A1 A2 A3 A4 A5 R3 I9", 3, false, false, {1, 2, 9, 3, 4, 5}, 9},
        CursorCase{
            "A1 A2 A3 A4 A5 R3 A9", 6, false, false, {1, 2, 3, 4, 5, 9}, 9},
        CursorCase{"A1 A2 A3 F I9", 1, false, false, {9, 1, 2, 3}, 9},
        CursorCase{"A1 A2 A3 R2 D", 2, false, false, {1, 3}, 3},
        CursorCase{"A1 A2 A3 L D", 2, false, false, {1, 2}, 2},
        CursorCase{"A1 A2 A3 F D D D", -1, true, true, {}, -1},
        CursorCase{"A1 A2 A3 A4 A5 R3 D N", 4, false, false, {1, 2, 4, 5}, 5},
        CursorCase{"A1 D", -1, true, true, {}, -1},
        CursorCase{"A1 A2 A3 R2 i9 C", 2, false, false, {1, 2, 3}, 2},
        CursorCase{"A1 A2 A3 R1 a9 C", 3, false, false, {1, 2, 3}, 3},
        CursorCase{"a1 C", -1, true, true, {}, -1},
        CursorCase{"A1 A2 A3 R2 E7", 2, false, false, {1, 7, 3}, 7},
        CursorCase{"A1 A2 A3 R2 i9 D", 2, false, false, {1, 2, 3}, 2},
        CursorCase{
            "A1 A2 A3 A4 F D I8 N N", 3, false, false, {8, 2, 3, 4}, 3}));

TEST(CursorTest, CloseAndReopenOfTheOwnerEmptiesTheTable) {
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  t.Open();
  RunScript(t, "A1 A2 A3");
  // Close drops the fields made from FieldDefs as well as the records, so the reopened table
  // starts empty with Eof set.
  t.Close();
  EXPECT_EQ(t.FieldCount(), 0);  // fields made from definitions are gone
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_TRUE(t.Eof());
  try {
    t.Close();
    // RecordCount on a closed table raises instead of returning 0.
    t.RecordCount();
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot perform this operation on a closed dataset");
  }
}

TEST(CursorTest, EventsFireInOrder) {
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  std::string log;
  // Returns a handler that adds its tag and a space to log. Each event is given its own handler,
  // so the log shows the order in which events fire.
  auto note = [&log](const char* s) {
    return [&log, s](platform::TDataSet*) {
      log += s;
      log += ' ';
    };
  };
  t.SetBeforeOpen(note("BO"));
  t.SetAfterOpen(note("AO"));
  t.SetBeforeInsert(note("BI"));
  t.SetOnNewRecord(note("NR"));
  t.SetAfterInsert(note("AI"));
  t.SetBeforePost(note("BP"));
  t.SetAfterPost(note("AP"));
  t.SetBeforeEdit(note("BE"));
  t.SetAfterEdit(note("AE"));
  t.SetBeforeCancel(note("BC"));
  t.SetAfterCancel(note("AC"));
  t.SetBeforeDelete(note("BD"));
  t.SetAfterDelete(note("AD"));
  t.SetBeforeClose(note("BX"));
  t.SetAfterClose(note("AX"));
  t.Open();
  RunScript(t, "A1 E2");
  t.Edit();
  t.Cancel();
  t.Delete();
  t.Close();
  // "A1" fires BI NR AI then BP AP. "E2" fires BE AE BP AP. The plain Edit and Cancel fire BE AE
  // BC AC, Delete fires BD AD and Close fires BX AX.
  EXPECT_EQ(log, "BO AO BI NR AI BP AP BE AE BP AP BE AE BC AC BD AD BX AX ");
}

// A record that is still stored but no longer in the current index (its
// index filter now refuses it) leaves the cursor inside the index when the
// index is rebuilt under it.
TEST(CursorTest, ARecordThatLeftTheIndexLeavesTheCursorInside) {
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  t.Open();
  RunScript(t, "A1 A2 A3 A4 A5");
  int32_t limit = 5;
  // The filter reads the K of the record being indexed and compares it with limit, which is
  // captured by reference. Changing limit later changes which records join the index on the next
  // rebuild.
  t.SetOnFilterIndex([&](platform::TDataSet*, TmtIndex*, bool& accept) {
    accept = t.FieldByName("K")->AsInteger() <= limit;
  });
  t.DefineIndex("BYK", "K", {});
  t.SetIndexName("BYK");
  // Puts the cursor on record 5. Once limit drops to 2 and the index is rebuilt, 5 is no longer in
  // it, and the cursor must land on 2 instead.
  t.Last();
  limit = 2;
  t.Indexes().InvalidateAll();
  t.SyncIndexes();
  EXPECT_EQ(VisibleKeys(t), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 2);
  t.Prior();
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 1);
}

TEST(CursorTest, BookmarksNameRecordsNotPositions) {
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  t.Open();
  RunScript(t, "A1 A2 A3 R2");
  // b2 names record 2. Inserting 9 at the front moves that record to position 3, yet GotoBookmark
  // finds it there.
  const platform::TBookmark b2 = t.GetBookmark();
  EXPECT_TRUE(t.BookmarkValid(b2));
  RunScript(t, "F I9 L");  // record 2 moves to position 3
  t.GotoBookmark(b2);
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 2);
  EXPECT_EQ(t.RecNo(), 3);
  const platform::TBookmark b3 = (t.Next(), t.GetBookmark());
  // b2's record now stands before b3's record in index order, so the comparison is negative.
  EXPECT_LT(t.CompareBookmarks(b2, b3), 0);
  // Deleting record 2 and reusing its slot must not revive the bookmark.
  t.GotoBookmark(b2);
  t.Delete();
  // A5 takes the slot freed by deleting record 2, but with a new serial, so b2 no longer matches
  // and GotoBookmark leaves the cursor on 5.
  RunScript(t, "A5");
  EXPECT_FALSE(t.BookmarkValid(b2));
  t.GotoBookmark(b2);  // nothing happens
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 5);
  // Emptying the store invalidates every bookmark.
  const platform::TBookmark b5 = t.GetBookmark();
  t.ClearRecords();
  RunScript(t, "A7");
  EXPECT_FALSE(t.BookmarkValid(b5));
  try {
    // A default-built bookmark raises EMemTableError rather than being ignored as an invalid one
    // is.
    t.GotoBookmark(platform::TBookmark{});
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Bookmark -200 not found.");
  }
}

// --- store: slots, serials, change flags ---------------------------------

TEST(StoreSlotTest, FreedSlotsAreReusedLastInFirstOutWithNewSerials) {
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  t.Open();
  // Ten records go into slots 0 to 9 with serials 0 to 9, so each K equals its slot number, which
  // the delete loop below relies on.
  for (int k = 0; k < 10; ++k) RunScript(t, "A" + std::to_string(k));
  TmtCommon* s = t.Store();
  ASSERT_EQ(s->NextSerial(), 10);
  // Delete the records in slot 3, then slot 7.
  for (int slot : {3, 7}) {
    t.First();
    while (t.FieldByName("K")->AsInteger() != slot) t.Next();
    t.Delete();
  }
  // Freed slots are listed in delete order, 3 then 7.
  EXPECT_EQ(s->FreeSlots(), (std::vector<int32_t>{3, 7}));
  RunScript(t, "A100 A101");
  // Traces the last-in first-out reuse: A100 takes slot 7, freed last, with serial 10; A101 takes
  // slot 3 with serial 11. The store is back to 10 records.
  EXPECT_EQ(s->SlotRecord(7)->Serial, 10);
  EXPECT_EQ(s->SlotRecord(3)->Serial, 11);
  int32_t v = 0;
  t.GetIntegerByNumber(s->SlotRecord(7), 1, &v);
  EXPECT_EQ(v, 100);
  t.GetIntegerByNumber(s->SlotRecord(3), 1, &v);
  EXPECT_EQ(v, 101);
  EXPECT_EQ(s->RecordCount(), 10);
  // Dropping everything restarts the counters.
  t.ClearRecords();
  EXPECT_TRUE(t.GetUnsavedChanges());
  RunScript(t, "A1");
  EXPECT_EQ(s->SlotRecord(0)->Serial, 0);
}

TEST(StoreSlotTest, SerialLimitRaisesButKeepsTheRecord) {
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  t.Open();
  // Puts the serial counter where the next post raises the bookmark-counter error.
  t.Store()->SetNextSerialForTesting(2147483599);
  t.Append();
  t.FieldByName("K")->SetAsInteger(1);
  try {
    t.Post();
    FAIL();
  } catch (const EMemTableFatalError& e) {
    EXPECT_EQ(e.Message(),
              "Bookmark counter is out of range. Please close and reopen "
              "table.");
  }
  // The record was kept even though Post raised, so Cancel only leaves insert state and the count
  // is still 1. A reopen resets the counter to 0.
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();
  t.Open();
  EXPECT_EQ(t.Store()->NextSerial(), 0);
}

TEST(ChangeFlagsTest, DataChangedAndUnsavedChanges) {
  struct Step {
    const char* op;
    bool data_changed, unsaved;
  };
  // MarkModified(false) clears only data_changed, and "save" clears both flags. Edit and Post with
  // no change set neither flag. ClearRecords sets unsaved when the store holds any record or freed
  // slot, and does not reset data_changed. A close and reopen resets both.
  const Step steps[] = {
      {"open", false, false},
      {"A1", true, true},
      {"mark0", false, true},
      {"E1same", false, true},
      {"E2", true, true},
      {"mark0", false, true},
      {"save", false, false},
      {"D", true, true},
      // A freed slot still counts: the store is not empty.
      {"save", false, false},
      {"clear", false, true},
      {"clear-empty", false, false},
      {"A5", true, true},
      {"clear", true, true},
      {"reopen", false, false},
  };
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.op);
    const std::string op = s.op;
    if (op == "open")
      t.Open();
    else if (op == "mark0")
      t.MarkModified(false);
    else if (op == "E1same") {
      t.Edit();
      t.Post();
    } else if (op == "save") {
      t.MarkModified(false);
      t.SetUnsavedChanges(false);
    } else if (op == "clear-empty" || op == "clear")
      t.ClearRecords();
    else if (op == "reopen") {
      t.Close();
      t.Open();
    } else
      RunScript(t, op);
    EXPECT_EQ(t.GetDataChanged(), s.data_changed);
    EXPECT_EQ(t.GetUnsavedChanges(), s.unsaved);
  }
}

// --- auto-increment --------------------------------------------------------

TEST(AutoIncTest, Scenarios) {
  // Traces: with min 5, the first append gets 5. A posted 2 is stored as given and does not lower
  // the counter, so the next append gets 6. A posted 10 makes the next value 11. A value set in
  // OnNewRecord is overwritten, so 77 never appears.
  struct Case {
    const char* name;
    int32_t min_value;
    std::vector<int32_t> posted;  // value set before post, or -1 for none
    bool override_in_on_new_record;
    std::vector<int32_t> expected;  // values stored
  };
  const Case cases[] = {
      {"default starts at 0", 0, {-1, -1, -1}, false, {0, 1, 2}},
      {"min value 1", 1, {-1, -1}, false, {1, 2}},
      {"min value 100", 100, {-1, -1}, false, {100, 101}},
      {"posted 10 raises the next", 1, {10, -1}, false, {10, 11}},
      {"posted 500", 100, {500, -1, -1}, false, {500, 501, 502}},
      {"posted lower keeps last", 5, {-1, 2, -1}, false, {5, 2, 6}},
      {"OnNewRecord value is replaced", 0, {-1, -1}, true, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmtMemTable t;
    t.FieldDefs().Add("ID", TFieldType::ftAutoInc);
    t.FieldDefs().Add("K", TFieldType::ftInteger);
    t.SetAutoIncMinValue(c.min_value);
    if (c.override_in_on_new_record)
      t.SetOnNewRecord([](platform::TDataSet* ds) {
        ds->FieldByName("ID")->SetAsInteger(77);
      });
    t.Open();
    for (int32_t v : c.posted) {
      t.Append();
      // A negative entry keeps whatever Append put into ID.
      if (v >= 0) t.FieldByName("ID")->SetAsInteger(v);
      t.Post();
    }
    std::vector<int32_t> got;
    for (t.First(); !t.Eof(); t.Next())
      got.push_back(t.FieldByName("ID")->AsInteger());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(AutoIncTest, IgnoreAutoIncPopulationLeavesTheFieldNull) {
  TmtMemTable t;
  t.FieldDefs().Add("ID", TFieldType::ftAutoInc);
  t.Open();
  // With population off, Append leaves ID null and a null ID can be posted. Once population is
  // back on, the next Append gets 0, so the null post did not use up a number.
  t.SetIgnoreAutoIncPopulation(true);
  t.Append();
  EXPECT_TRUE(t.FieldByName("ID")->IsNull());
  t.Post();
  t.SetIgnoreAutoIncPopulation(false);
  t.Append();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 0);
  t.Cancel();
}

// --- attaching ---------------------------------------------------------------

TEST(AttachTest, Scenarios) {
  TmtMemTable owner;
  owner.SetName("Owner");
  owner.FieldDefs().Add("K", TFieldType::ftInteger);
  owner.FieldDefs().Add("S", TFieldType::ftString, 30);
  TmtMemTable a, b;
  try {
    // A table cannot attach to itself, and the error is raised before any store is shared.
    a.SetAttachedTo(&a);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Cant attach memorytable to it self.");
  }
  owner.Open();
  // One attach slot, taken by the open owner: no room.
  try {
    a.SetAttachedTo(&owner);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Table must be closed for this operation.");
  }
  EXPECT_EQ(a.AttachedTo(), nullptr);
  EXPECT_NE(a.Store(), owner.Store());
  owner.Close();
  a.SetAttachedTo(&owner);
  // Attaching to the closed owner raised its attach count to 2 and gave a index 1 and the owner's
  // store.
  EXPECT_EQ(owner.AttachMaxCount(), 2);
  EXPECT_EQ(a.Store(), owner.Store());
  EXPECT_EQ(a.AttachIndex(), 1);
  try {
    // Attachments do not chain, and an attached table cannot be made standalone.
    b.SetAttachedTo(&a);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(),
              "Cant attach to another table which itself is an attachment.");
  }
  try {
    a.SetStandalone(true);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Table is attached to another table.");
  }
  // Opening the attached table opens the owner; records are shared.
  a.Open();
  EXPECT_TRUE(owner.Active());
  RunScript(owner, "A1 A2");
  a.First();
  EXPECT_EQ(a.RecordCount(), 2);
  a.Append();
  a.FieldByName("K")->SetAsInteger(3);
  a.Post();
  EXPECT_EQ(VisibleKeys(owner), (std::vector<int32_t>{1, 2, 3}));
  // Settings go through the store.
  a.SetPerformance(TmtPerformance::mtpfSmall);
  EXPECT_EQ(owner.Performance(), TmtPerformance::mtpfSmall);
  // Closing the attached table keeps the records; closing the owner empties
  // the store and closes the attached table.
  a.Close();
  EXPECT_EQ(owner.RecordCount(), 3);
  a.Open();
  // Closing the owner empties the store and closes every table attached to it, while closing a
  // alone kept the 3 records.
  owner.Close();
  EXPECT_FALSE(a.Active());
  // Detaching gives an empty store of its own; the owner keeps its records.
  owner.Open();
  RunScript(owner, "A1");
  // Detaching gives a a new, empty store of its own, while the owner keeps its one record.
  a.SetAttachedTo(nullptr);
  EXPECT_NE(a.Store(), owner.Store());
  EXPECT_EQ(owner.RecordCount(), 1);
  a.Open();
  EXPECT_EQ(a.RecordCount(), 0);
}

TEST(AttachTest, DestroyingTheOwnerGivesAttachedTablesTheirOwnStore) {
  TmtMemTable a;
  {
    TmtMemTable owner;
    owner.FieldDefs().Add("K", TFieldType::ftInteger);
    a.SetAttachedTo(&owner);
    a.Open();
    RunScript(a, "A1");
  }
  EXPECT_FALSE(a.Active());
  EXPECT_EQ(a.AttachedTo(), nullptr);
  // a can still open because it copied the owner's FieldDefs when it attached; its new store
  // starts empty.
  a.Open();  // its FieldDefs were copied when it attached
  EXPECT_EQ(a.RecordCount(), 0);
}

// --- faults built soundly ---------------------------------------------------

TEST(FaultTest, RaisingValidatorLeavesTheFieldAsItWas) {
  // Runs under Fast and Balanced, where the integer and string values may be stored differently.
  for (TmtPerformance perf :
       {TmtPerformance::mtpfFast, TmtPerformance::mtpfBalanced}) {
    SCOPED_TRACE(static_cast<int>(perf));
    TmtMemTable t;
    t.SetPerformance(perf);
    t.FieldDefs().Add("I", TFieldType::ftInteger);
    t.FieldDefs().Add("S", TFieldType::ftString, 30);
    t.Open();
    t.Append();
    t.FieldByName("I")->SetAsInteger(5);
    t.FieldByName("S")->SetAsString("five");
    t.Post();
    auto refuse = [](TField* f) {
      throw platform::EDatabaseError("refused " + f->FieldName());
    };
    t.FieldByName("I")->SetOnValidate(refuse);
    t.FieldByName("S")->SetOnValidate(refuse);
    t.Edit();
    EXPECT_THROW(t.FieldByName("I")->SetAsInteger(9), platform::EDatabaseError);
    EXPECT_THROW(t.FieldByName("I")->Clear(), platform::EDatabaseError);
    EXPECT_THROW(t.FieldByName("S")->SetAsString("nine"),
                 platform::EDatabaseError);
    EXPECT_THROW(t.FieldByName("S")->Clear(), platform::EDatabaseError);
    // Each refused write left the stored value and the Modified flag untouched, so the Post below
    // stores 5 again.
    EXPECT_EQ(t.FieldByName("I")->AsInteger(), 5);
    EXPECT_EQ(t.FieldByName("S")->AsString(), "five");
    EXPECT_FALSE(t.Modified());
    t.Post();
    EXPECT_EQ(t.FieldByName("I")->AsInteger(), 5);
  }
}

TEST(FaultTest, ValidatorSeesThePendingValue) {
  TmtMemTable t;
  t.FieldDefs().Add("I", TFieldType::ftInteger);
  t.Open();
  int32_t seen = 0;
  t.FieldByName("I")->SetOnValidate(
      [&seen](TField* f) { std::memcpy(&seen, f->ValidatingBuffer(), 4); });
  t.Append();
  t.FieldByName("I")->SetAsInteger(42);
  EXPECT_EQ(seen, 42);
  t.Cancel();
}

// Two cursors over one store; the second does not refresh the first, so the
// first one's buffer goes stale.
struct TwoCursors {
  // Two tables over one store with auto-refresh off on both, so changes made through one never
  // reload the other's buffer. The constructor appends K 1 to 3 with S "s1" to "s3" and M "m1" to
  // "m3", then puts b on the first record.
  TwoCursors(TmtPerformance perf = TmtPerformance::mtpfFast) {
    a.SetPerformance(perf);
    a.FieldDefs().Add("K", TFieldType::ftInteger);
    a.FieldDefs().Add("S", TFieldType::ftString, 30);
    a.FieldDefs().Add("M", TFieldType::ftMemo);
    b.SetAttachedTo(&a);
    b.SetAttachedAutoRefresh(false);
    a.SetAttachedAutoRefresh(false);
    a.Open();
    b.Open();
    for (int k = 1; k <= 3; ++k) {
      a.Append();
      a.FieldByName("K")->SetAsInteger(k);
      a.FieldByName("S")->SetAsString("s" + std::to_string(k));
      a.FieldByName("M")->SetAsString("m" + std::to_string(k));
      a.Post();
    }
    b.First();
  }
  // Linear walk from First. It fails the test if no record has K equal to k, and otherwise leaves
  // t on that record.
  void GoTo(TmtCustomMemTable& t, int32_t k) {
    for (t.First(); !t.Eof(); t.Next())
      if (t.FieldByName("K")->AsInteger() == k) return;
    FAIL() << "no record " << k;
  }
  TmtMemTable a, b;
};

TEST(FaultTest, EditPostActsOnTheBufferRecordWhenPositionsShift) {
  TwoCursors c;
  c.GoTo(c.a, 2);
  c.GoTo(c.b, 1);
  c.b.Delete();  // record 1 goes; record 2 is now at position 0 of a
  // a's buffer still holds record 2, so Edit and Post change that record and not the record now at
  // a's old position; K 2 becomes 20.
  c.a.Edit();
  c.a.FieldByName("K")->SetAsInteger(20);
  c.a.Post();
  EXPECT_EQ(VisibleKeys(c.a), (std::vector<int32_t>{20, 3}));
  EXPECT_EQ(c.a.FieldByName("K")->AsInteger(), 20);
  // Delete also acts on the buffer's record.
  c.GoTo(c.a, 3);
  c.GoTo(c.b, 20);
  c.b.Delete();
  // Each Delete removes its own buffer's record: b deletes 20, then a deletes 3, which empties the
  // index.
  c.a.Delete();
  EXPECT_EQ(VisibleKeys(c.a), std::vector<int32_t>{});
}

TEST(FaultTest, PostOrDeleteOfAReplacedRecordRaisesInvalidRecord) {
  TwoCursors c;
  c.GoTo(c.a, 2);
  c.GoTo(c.b, 2);
  c.b.Delete();
  // Record 9 takes record 2's freed slot with a new serial. a's buffer names the slot, but the
  // serial no longer matches.
  c.b.Append();  // reuses record 2's slot
  c.b.FieldByName("K")->SetAsInteger(9);
  c.b.Post();
  EXPECT_THROW(c.a.Delete(), EMemTableInvalidRecord);
  c.a.Edit();
  c.a.FieldByName("K")->SetAsInteger(99);
  try {
    c.a.Post();
    FAIL();
  } catch (const EMemTableInvalidRecord& e) {
    EXPECT_EQ(e.Message(), "Invalid record ");
  }
  c.a.Cancel();
  // Neither of a's refused operations touched record 9, and b's row order puts it after 1 and 3.
  EXPECT_EQ(VisibleKeys(c.b), (std::vector<int32_t>{1, 3, 9}));
}

// An edit or a delete through a buffer whose record another table deleted
// since raises "Invalid record " and changes nothing, with versioning too
// (where the deleted record stays in its slot, marked deleted): the deleted
// record never comes back into an index.
TEST(FaultTest, PostOrDeleteOfADeletedRecordRaisesInvalidRecord) {
  for (bool versioning : {false, true}) {
    for (bool post : {true, false}) {
      SCOPED_TRACE(std::string(versioning ? "versioning, " : "") +
                   (post ? "post" : "delete"));
      TwoCursors c;
      c.a.SetEnableVersioning(versioning);
      // The index is defined through b, but the check below reads it by name, and it must still
      // hold 2 records after a's refused operation.
      c.b.DefineIndex("BYK", "K", {});
      c.GoTo(c.a, 2);
      c.GoTo(c.b, 2);
      c.b.Delete();
      if (post) {
        c.a.Edit();
        c.a.FieldByName("K")->SetAsInteger(7);
        EXPECT_THROW_MESSAGE(c.a.Post(), EMemTableInvalidRecord,
                             "Invalid record ");
        c.a.Cancel();
      } else {
        EXPECT_THROW_MESSAGE(c.a.Delete(), EMemTableInvalidRecord,
                             "Invalid record ");
      }
      EXPECT_EQ(VisibleKeys(c.b), (std::vector<int32_t>{1, 3}));
      EXPECT_EQ(c.b.Indexes().IndexByName("BYK")->Count(), 2);
      // With versioning the deleted record stays in its slot, marked deleted, so the store counts
      // 1 such record; without versioning it counts 0.
      EXPECT_EQ(c.a.Store()->MarkedDeletedCount(), versioning ? 1 : 0);
      // Switching b to BYK must show the same two keys, so the marked-deleted record did not get
      // back into that index either.
      c.b.SetIndexName("BYK");
      EXPECT_EQ(VisibleKeys(c.b), (std::vector<int32_t>{1, 3}));
    }
  }
}

TEST(FaultTest, StoredValueFallbackChecksTheSerial) {
  TwoCursors c(TmtPerformance::mtpfBalanced);  // S is var-length
  c.GoTo(c.a, 2);
  EXPECT_EQ(c.a.FieldByName("S")->AsString(), "s2");
  c.GoTo(c.b, 2);
  c.b.Delete();
  c.b.Append();
  c.b.FieldByName("S")->SetAsString("intruder");
  c.b.FieldByName("M")->SetAsString("intruder memo");
  c.b.Post();
  // a's buffer still names slot 1, which now holds another record.
  EXPECT_THROW(c.a.FieldByName("S")->AsString(), EMemTableInvalidRecord);
  EXPECT_THROW(c.a.FieldByName("M")->AsString(), EMemTableInvalidRecord);
  // Refresh reloads a's buffer from the store, so a stands on a live record and no longer reads
  // "s2".
  c.a.Refresh();
  EXPECT_NE(c.a.FieldByName("S")->AsString(), "s2");
}

TEST(FaultTest, OverlongVarBlocksAreClamped) {
  TmtMemTable t;
  t.SetPerformance(TmtPerformance::mtpfSmall);  // String(20) compressed
  t.FieldDefs().Add("S", TFieldType::ftString, 20);
  t.FieldDefs().Add("V", TFieldType::ftVarBytes, 16);
  // A decompressor that returns far more than the field holds, and no
  // terminator.
  t.SetOnDecompressField(
      [](platform::TDataSet*, TField*, std::vector<uint8_t>& data) {
        data.assign(1000, 'x');
      });
  t.Open();
  t.Append();
  t.FieldByName("S")->SetAsString("abc");
  t.FieldByName("V")->SetAsBytes({1, 2, 3});
  // The read stops at the field's Size of 20 instead of running on to a terminator that never
  // comes.
  EXPECT_EQ(t.FieldByName("S")->AsString(), std::string(20, 'x'));
  // VarBytes: the length prefix reads 0x7878, bounded by Size.
  EXPECT_EQ(t.FieldByName("V")->AsBytes(), std::vector<uint8_t>(16, 'x'));
  t.Cancel();
}

TEST(FaultTest, CompressedStringStoresItsActualLength) {
  const struct {
    TmtPerformance perf;
    uint32_t block_length;
  } cases[] = {{TmtPerformance::mtpfSmall, 4},
               {TmtPerformance::mtpfBalanced, 21}};
  // The block length recorded for "abc" differs by layout, and the value must read back as "abc"
  // in both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block_length);
    TmtMemTable t;
    t.SetPerformance(c.perf);
    t.FieldDefs().Add("S", TFieldType::ftString, 20);
    t.Open();
    t.Append();
    t.FieldByName("S")->SetAsString("abc");
    t.Post();
    TmtRecord* r = t.Store()->SlotRecord(0);
    VarBlock b = GetVarRef(t.Store()->FieldValuePtr(r, t.FieldByName("S")));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(VarBlockLength(b), c.block_length);
    EXPECT_EQ(t.FieldByName("S")->AsString(), "abc");
  }
}

TEST(FaultTest, AFieldObjectLargerThanItsSlotStaysInside) {
  TmtMemTable t;
  t.FieldDefs().Add("S", TFieldType::ftString, 4);
  t.FieldDefs().Add("I", TFieldType::ftInteger);
  t.Open();
  // The field object grows after the layout was fixed.
  t.FieldByName("S")->SetSize(50);
  t.Append();
  t.FieldByName("I")->SetAsInteger(7);
  t.FieldByName("S")->SetAsString(std::string(50, 'z'));
  EXPECT_EQ(t.FieldByName("I")->AsInteger(), 7);  // the neighbour survives
  EXPECT_EQ(t.FieldByName("S")->AsString(), "zzzzz");
  t.Post();
  EXPECT_EQ(t.FieldByName("I")->AsInteger(), 7);
}

TEST(VersioningTest, DeletedRecordsStayMarkedAndHidden) {
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  t.SetEnableVersioning(true);
  t.SetVersioningMode(TmtVersioningMode::mtvmAllSinceCheckPoint);
  t.Open();
  // Deleting record 2 with versioning hides it from the table (RecordCount 2) but keeps it in the
  // store (3 records, 1 marked deleted). RebuildAll does not bring it back.
  RunScript(t, "A1 A2 A3 R2 D");
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.Store()->MarkedDeletedCount(), 1);
  EXPECT_EQ(t.Store()->RecordCount(), 3);
  t.Indexes().RebuildAll();
  EXPECT_EQ(t.RecordCount(), 2);
  std::vector<int32_t> seen;
  for (t.First(); !t.Eof(); t.Next())
    seen.push_back(t.FieldByName("K")->AsInteger());
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 3}));
  // The loop ended on record 3, which was inserted after the checkpoint.
  EXPECT_EQ(t.UpdateStatus(), platform::TUpdateStatus::usInserted);
  // Editing keeps the older version.
  t.First();
  t.MarkModified(false);
  t.Edit();
  // An Edit and Post with no change leave DataChanged clear. The changed Post keeps the old K of 1
  // in OlderVersion of slot 0.
  t.Post();
  EXPECT_FALSE(t.GetDataChanged());
  t.Edit();
  t.FieldByName("K")->SetAsInteger(10);
  t.Post();
  EXPECT_TRUE(t.GetDataChanged());
  TmtRecord* r = t.Store()->SlotRecord(0);
  ASSERT_NE(r->OlderVersion, nullptr);
  int32_t old = 0;
  t.GetIntegerByNumber(r->OlderVersion, 1, &old);
  EXPECT_EQ(old, 1);
}

TEST(MasterDetailHooksTest, MasterKeysFillNewDetailRecords) {
  TmtMemTable master, detail;
  master.FieldDefs().Add("ID", TFieldType::ftInteger);
  detail.FieldDefs().Add("MID", TFieldType::ftInteger);
  master.Open();
  master.Append();
  master.FieldByName("ID")->SetAsInteger(7);
  master.Post();
  platform::TDataSource src;
  src.SetDataSet(&master);
  detail.SetMasterSource(&src);
  detail.SetMasterFields("ID");
  detail.SetDetailFields("MID");
  detail.Open();
  // Append in the detail copies the master's ID of 7 into MID through the master and detail field
  // lists.
  detail.Append();
  EXPECT_EQ(detail.FieldByName("MID")->AsInteger(), 7);
  detail.Post();
  platform::TDataSource self;
  self.SetDataSet(&detail);
  try {
    // Making the detail the master of its own master would form a loop, so SetMasterSource raises.
    master.SetMasterSource(&self);
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "Selfreferencing master/detail relations not allowed.");
  }
  detail.Close();
}

// --- transactions ------------------------------------------------------------

struct TxTable {
  // A table set up for transactions: versioning on in mode mtvmAllSinceCheckPoint, which
  // BeginTransaction requires (see NeedsMultiversionVersioning), and holding keys 1 and 2.
  // attach_slots leaves room for another table to attach to it.
  explicit TxTable(int32_t attach_slots = 1) {
    t.FieldDefs().Add("K", TFieldType::ftInteger);
    t.FieldDefs().Add("M", TFieldType::ftMemo);
    t.SetAttachMaxCount(attach_slots);
    t.SetEnableVersioning(true);
    t.SetVersioningMode(TmtVersioningMode::mtvmAllSinceCheckPoint);
    t.Open();
    RunScript(t, "A1 A2");
  }
  TmtMemTable t;
};

TEST(TransactionTest, RollbackRemovesInsertsAndRestoresVersions) {
  TxTable x;
  x.t.BeginTransaction();
  EXPECT_EQ(x.t.TransactionDepth(), 1);
  // Inside the transaction, 3 is appended and record 1 is edited to 10 and then 11. The rollback
  // removes 3, which frees slot 2, and restores K=1 with a null memo.
  RunScript(x.t, "A3 R1 E10 E11");
  x.t.Edit();
  x.t.FieldByName("M")->SetAsString("changed");
  x.t.Post();
  EXPECT_EQ(VisibleKeys(x.t), (std::vector<int32_t>{11, 2, 3}));
  x.t.RollbackTransaction();
  EXPECT_EQ(x.t.TransactionDepth(), 0);
  EXPECT_EQ(VisibleKeys(x.t), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(x.t.Store()->FreeSlots(), std::vector<int32_t>{2});
  x.t.First();
  EXPECT_EQ(x.t.FieldByName("K")->AsInteger(), 1);
  EXPECT_TRUE(x.t.FieldByName("M")->IsNull());
  // The rollback does not clear DataChanged.
  EXPECT_TRUE(x.t.GetDataChanged());  // inserted records survive
}

TEST(TransactionTest, CommitKeepsValuesAndDropsVersions) {
  TxTable x;
  x.t.BeginTransaction();
  // Commit keeps 11, drops the older version, marks the record modified and puts its TxLevel back
  // to 0.
  RunScript(x.t, "R1 E10 E11");
  x.t.CommitTransaction();
  EXPECT_EQ(VisibleKeys(x.t), (std::vector<int32_t>{11, 2}));
  TmtRecord* r = x.t.Store()->SlotRecord(0);
  EXPECT_EQ(r->OlderVersion, nullptr);
  EXPECT_EQ(r->ChangeState,
            static_cast<uint8_t>(platform::TUpdateStatus::usModified));
  EXPECT_EQ(r->TxLevel, 0);
}

// Nested transactions over rows 1 and 2: a rollback gives back what stood
// when its transaction began, whatever inner transactions committed, and a
// post that changed nothing is no change of the transaction it ran in.
TEST(TransactionTest, RollbackGivesBackWhatStoodBeforeTheTransaction) {
  struct Case {
    const char* script;
    std::vector<int32_t> keys;
  };
  // Trace of "A3 B F E10 B E11 B E12 T X T": T commits 12 into level 2, and X rolls level 2 back
  // to what stood when it began, K 10. The final T keeps 10. In "F E10 A5 B F U L U X" the changes
  // came before B, and the unchanged posts inside the transaction leave nothing for X to undo.
  const Case cases[] = {
      // An inner commit, then the outer rollback.
      {"A3 B F E10 B E11 T X", {1, 2, 3}},
      {"A3 B F E10 B E11 B E12 T T X", {1, 2, 3}},
      {"A3 B F E10 B E11 B E12 T X T", {10, 2, 3}},
      {"A3 B F E10 B E11 E12 B E13 T X T", {10, 2, 3}},
      {"B F E10 B E11 T T", {11, 2}},
      {"B B A4 T X", {1, 2}},
      {"B F E10 B F D T X", {1, 2}},
      {"B F E10 B F D T T", {2}},
      {"B A3 B L E30 T X", {1, 2}},
      {"B A3 B L E30 T T", {1, 2, 30}},
      // Posts without a change inside the transaction.
      {"F E10 A5 B F U L U X", {10, 2, 5}},
      {"B F E10 B U T X", {1, 2}},
      {"B F E10 B U X T", {10, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TxTable x;
    RunScript(x.t, c.script);
    EXPECT_EQ(x.t.TransactionDepth(), 0);
    EXPECT_EQ(VisibleKeys(x.t), c.keys);
    std::vector<int32_t> walked;
    // Walking with the cursor must give the same keys as the index, so the rollback left no stale
    // or hidden row in the cursor's path.
    for (x.t.First(); !x.t.Eof(); x.t.Next())
      walked.push_back(x.t.FieldByName("K")->AsInteger());
    EXPECT_EQ(walked, c.keys);
  }
}

// An edit of another table of the store, started inside a transaction and
// posted without a change after the rollback, leaves the rolled-back record
// as the rollback left it (its buffer still shows the value from inside the
// transaction); one posted with a change stores its buffer as a change of
// its own.
TEST(TransactionTest, PostWithoutAChangeAfterARollbackKeepsTheRecord) {
  // other is attached to the same store and begins its Edit while the transaction is open. Its
  // buffer therefore holds K 10, which the rollback then removes from the stored record.
  for (bool change : {false, true}) {
    SCOPED_TRACE(change);
    TxTable x(2);
    TmtMemTable other;
    other.SetAttachedTo(&x.t);
    other.Open();
    RunScript(x.t, "B F E10");
    other.First();
    other.Edit();
    if (change) other.FieldByName("M")->SetAsString("other");
    x.t.RollbackTransaction();
    EXPECT_EQ(VisibleKeys(x.t), (std::vector<int32_t>{1, 2}));
    other.Post();
    // An unchanged Post keeps what the rollback restored. A changed Post stores the whole buffer,
    // including K 10 and M "other".
    EXPECT_EQ(VisibleKeys(x.t), (change ? std::vector<int32_t>{10, 2}
                                        : std::vector<int32_t>{1, 2}));
    x.t.First();
    EXPECT_EQ(x.t.FieldByName("M")->AsString(), change ? "other" : "");
  }
}

TEST(TransactionTest, DeleteRolledBack) {
  TxTable x;
  x.t.BeginTransaction();
  RunScript(x.t, "F D");
  // The delete hides record 1 inside the transaction, and the rollback brings it back.
  EXPECT_EQ(x.t.RecordCount(), 1);
  x.t.RollbackTransaction();
  EXPECT_EQ(VisibleKeys(x.t), (std::vector<int32_t>{1, 2}));
}

// A rollback that removes the row a cursor stands on leaves that cursor on
// a row that exists, in the rolling-back table and in a table attached to
// the same store alike.
TEST(TransactionTest, RollbackOfTheCurrentRowLeavesTheCursorOnAnExistingRow) {
  struct Case {
    const char* before;  // runs before the transaction
    const char* inside;  // runs inside it; the cursor ends on a row it adds
    std::vector<int32_t> keys;  // rows after the rollback
    int32_t current;            // K of the current row after the rollback
  };
  const Case cases[] = {
      {"", "A3 A4", {1, 2}, 2},           // appended rows at the end
      {"", "A3 A4 A5 A6 A7", {1, 2}, 2},  // far beyond the end
      {"", "F N I3", {1, 2}, 2},          // inserted between rows
      {"F D", "A3 A4", {2}, 2},           // record filter on (deleted)
      {"", "F D A3 A4 A5", {1, 2}, 2},    // a delete rolled back too
      {"", "F E10 A3 A4", {1, 2}, 2},     // an edit rolled back too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " | " + c.inside);
    TxTable x(2);
    TmtMemTable other;
    other.SetAttachedTo(&x.t);
    other.Open();
    RunScript(x.t, c.before);
    x.t.BeginTransaction();
    RunScript(x.t, c.inside);
    // other is refreshed and moved to the last row, which every case then removes by the rollback.
    other.Refresh();
    other.Last();
    x.t.RollbackTransaction();
    EXPECT_EQ(VisibleKeys(x.t), c.keys);
    EXPECT_EQ(VisibleKeys(other), c.keys);
    ASSERT_FALSE(x.t.IsEmpty());
    EXPECT_EQ(x.t.FieldByName("K")->AsInteger(), c.current);
    // The attached table was not refreshed; its moves start from a row
    // that exists.
    other.Prior();
    EXPECT_NE(std::find(c.keys.begin(), c.keys.end(),
                        other.FieldByName("K")->AsInteger()),
              c.keys.end());
    other.Next();
    other.Next();
    EXPECT_TRUE(other.Eof());
    EXPECT_EQ(other.FieldByName("K")->AsInteger(), c.keys.back());
  }
}

TEST(TransactionTest, NeedsMultiversionVersioning) {
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  // On a closed table BeginTransaction does nothing and raises nothing.
  t.BeginTransaction();  // closed: nothing
  t.Open();
  for (bool versioning : {false, true}) {
    t.SetEnableVersioning(versioning);
    try {
      // Raises both with versioning off and with versioning on in its default mode; only the mode
      // set in TxTable allows transactions.
      t.BeginTransaction();
      FAIL();
    } catch (const EMemTableError& e) {
      EXPECT_EQ(e.Message(),
                "Transactioning requires multiversion versioning.");
    }
  }
}

TEST(LoadingTest, DesignActivation) {
  for (bool design_activation : {false, true}) {
    SCOPED_TRACE(design_activation);
    TmtMemTable t;
    t.FieldDefs().Add("K", TFieldType::ftInteger);
    t.BeginLoading();
    t.SetDesignActivation(design_activation);
    // Between BeginLoading and Loaded, Active(true) is only recorded. Loaded opens the table only
    // when DesignActivation is set.
    t.SetActive(true);  // the stored Active
    EXPECT_FALSE(t.Active());
    t.Loaded();
    EXPECT_EQ(t.Active(), design_activation);
    t.Close();
    t.Open();  // later opens are not suppressed
    EXPECT_TRUE(t.Active());
  }
}

TEST(OwnershipTest, AnOwnerFreesItsTables) {
  platform::TComponent module(nullptr);
  // t is never deleted here; it is left to module, its owner. FindComponent finds it by name
  // regardless of letter case.
  auto* t = new TmtMemTable(&module);
  t->SetName("tblA");
  t->FieldDefs().Add("K", TFieldType::ftInteger);
  t->Open();
  RunScript(*t, "A1");
  EXPECT_EQ(module.FindComponent("TBLA"), t);
}

// --- search keys written from variants ------------------------------------

TEST(RecordFieldValueTest, KeysFromVariants) {
  // The values are written into a scratch record taken from the store, not into a table row. The
  // Free guard returns the record even when an ASSERT ends the test early.
  TmtMemTable t;
  t.SetPerformance(TmtPerformance::mtpfBalanced);
  t.FieldDefs().Add("S5", TFieldType::ftString, 5);
  t.FieldDefs().Add("LS", TFieldType::ftString, 40);  // var-length
  t.FieldDefs().Add("D", TFieldType::ftDate);
  t.FieldDefs().Add("LI", TFieldType::ftLargeint);
  t.FieldDefs().Add("B", TFieldType::ftBCD, 4);
  t.Open();
  TmtCommon* s = t.Store();
  TmtRecord* key = s->NewRecord();
  struct Free {
    TmtCommon* s;
    TmtRecord* r;
    ~Free() { s->FreeRecord(r, true, true); }
  } free_key{s, key};
  auto slot = [&](const char* name) {
    return s->FieldValuePtr(key, t.FieldByName(name));
  };
  t.SetRecordFieldValue(key, t.FieldByName("S5"),
                        platform::Variant("abcdefgh"));
  // Byte 0 of a field's slot is the presence flag and the value starts at byte 1. "abcdefgh" is
  // cut to the 5 characters of S5.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(slot("S5") + 1)), "abcde");
  EXPECT_EQ(slot("S5")[0], kValuePresent);
  // A null key clears the value and touches only the field's own bytes.
  const std::vector<uint8_t> before(key->ValueArea,
                                    key->ValueArea + s->ValueAreaSize());
  t.SetRecordFieldValue(key, t.FieldByName("S5"), platform::Variant::Null());
  EXPECT_EQ(slot("S5")[0], 0);
  for (int i = 0; i < s->ValueAreaSize(); ++i) {
    const uint8_t* p = key->ValueArea + i;
    // The exempt range is the flag byte, 5 characters and a terminator. Any change outside it
    // would mean the null write spilled into another field.
    if (p >= slot("S5") && p <= slot("S5") + 6) continue;
    ASSERT_EQ(*p, before[static_cast<size_t>(i)]) << i;
  }
  t.SetRecordFieldValue(key, t.FieldByName("LS"), platform::Variant("long"));
  ASSERT_NE(GetVarRef(slot("LS")), nullptr);
  t.SetRecordFieldValue(key, t.FieldByName("LS"), platform::Variant::Null());
  // For the var-length field, a null value drops the block reference as well as the flag.
  EXPECT_EQ(GetVarRef(slot("LS")), nullptr);
  EXPECT_EQ(slot("LS")[0], 0);
  // A date given as local text and as a date variant: the same day number.
  t.SetRecordFieldValue(key, t.FieldByName("D"),
                        platform::Variant("2023-3-15"));
  int32_t from_text, from_date;
  std::memcpy(&from_text, slot("D") + 1, 4);
  t.SetRecordFieldValue(key, t.FieldByName("D"),
                        platform::Variant::FromDate(45000.0));
  std::memcpy(&from_date, slot("D") + 1, 4);
  // Text parsed as a local date and a date variant must store the same day number, which is the
  // date value shifted by the fixed offset checked below.
  EXPECT_EQ(from_text, from_date);
  EXPECT_EQ(from_date, 45000 + 693594);
  // Field names are separated by semicolons and paired in order with the elements of the variant
  // array. 12.3456 is stored as BCD and converts back to raw currency 123456.
  t.SetRecordFieldValues(key, "LI;B",
                         platform::VarArrayOf({platform::Variant(int64_t{-7}),
                                               platform::Variant(12.3456)}));
  int64_t li;
  std::memcpy(&li, slot("LI") + 1, 8);
  EXPECT_EQ(li, -7);
  platform::TBcd bcd;
  std::memcpy(&bcd, slot("B") + 1, sizeof bcd);
  platform::Currency c;
  ASSERT_TRUE(platform::BCDToCurr(bcd, c));
  EXPECT_EQ(c.raw(), 123456);
  try {
    // A single variant for two named fields raises, and an empty field list raises before any
    // value is read.
    t.SetRecordFieldValues(key, "LI;B", platform::Variant(1));
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "More fields than values");
  }
  try {
    t.SetRecordFieldValues(key, "", platform::Variant(1));
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "There must be at least one field");
  }
}

TEST(FieldVariantTest, AsVariantRoundTripsAndDefaults) {
  TmtMemTable t;
  t.FieldDefs().Add("I", TFieldType::ftInteger);
  t.FieldDefs().Add("S", TFieldType::ftString, 10);
  t.FieldDefs().Add("D", TFieldType::ftDateTime);
  t.Open();
  t.FieldByName("S")->SetDefaultExpression("dflt");
  t.FieldByName("I")->SetDefaultExpression("12");
  t.Append();
  EXPECT_EQ(t.FieldByName("S")->AsString(), "dflt");
  EXPECT_EQ(t.FieldByName("I")->AsInteger(), 12);
  EXPECT_TRUE(t.FieldByName("D")->AsVariant().IsNull());
  t.FieldByName("D")->SetAsVariant(platform::Variant::FromDate(45000.5));
  // The variant "34" is converted to the integer field's value, and the DateTime field keeps its
  // varDate type on the way back.
  t.FieldByName("I")->SetAsVariant(platform::Variant("34"));
  t.Post();
  EXPECT_EQ(t.FieldByName("D")->AsVariant().VarType(), platform::varDate);
  EXPECT_DOUBLE_EQ(t.FieldByName("D")->AsVariant().AsDate(), 45000.5);
  EXPECT_EQ(t.FieldByName("I")->AsVariant().AsInteger(), 34);
  t.Edit();
  t.FieldByName("I")->SetAsVariant(platform::Variant::Null());
  t.Post();
  EXPECT_TRUE(t.FieldByName("I")->IsNull());
}

TEST(CalcFieldsTest, ComputedOnFetchIntoTheCalculatedArea) {
  TmtMemTable t;
  checks::AddDoubledField(t);
  TField* a = t.FieldByName("A");
  TField* c = t.FieldByName("C");
  t.Open();
  // Only A has a FieldDef and storage in the record. C lives in a separate calculated area and
  // reads 6 and 8 for A values of 3 and 4.
  EXPECT_EQ(t.FieldDefs().Count(), 1);  // only the data field is stored
  EXPECT_EQ(t.Store()->CalcAreaSize(), 5);
  for (int v : {3, 4}) {
    t.Append();
    a->SetAsInteger(v);
    t.Post();
  }
  t.First();
  EXPECT_EQ(c->AsInteger(), 6);
  t.Next();
  EXPECT_EQ(c->AsInteger(), 8);
  t.Close();
  // Unlike fields made from FieldDefs (see the close test above), these fields outlive Close.
  EXPECT_EQ(t.FieldCount(), 2);  // persistent fields survive a close
}

TEST(FilterHookTest, RecordFilterHidesRecordsButRecNoCountsThem) {
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  t.Open();
  RunScript(t, "A1 A2 A3 A4 A5");
  t.SetOnFilterRecord([](platform::TDataSet* ds, bool& accept) {
    const int32_t k = ds->FieldByName("K")->AsInteger();
    accept = k != 2 && k != 3;
  });
  t.SetFiltered(true);
  // With the filter on, only 1, 4 and 5 count. RecNo still counts the hidden records, so 4 keeps
  // RecNo 4.
  EXPECT_EQ(t.RecordCount(), 3);
  std::vector<int32_t> seen;
  for (t.First(); !t.Eof(); t.Next()) {
    seen.push_back(t.FieldByName("K")->AsInteger());
    if (seen.back() == 4) {
      EXPECT_EQ(t.RecNo(), 4);
    }
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 4, 5}));
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 5);
}

TEST(FilterHookTest, FindFirstAndNextUseTheFilterEvenWhenNotFiltered) {
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  t.Open();
  RunScript(t, "A1 A2 A3 A4 A5 R3");
  t.SetOnFilterRecord([](platform::TDataSet* ds, bool& accept) {
    accept = ds->FieldByName("K")->AsInteger() % 2 == 0;
  });
  // The Find calls apply OnFilterRecord even though Filtered is off, and FindFirst starts from the
  // first row whatever the current RecNo is.
  EXPECT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 2);
  EXPECT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 4);
  // A failed FindNext clears Found and leaves the cursor on 4.
  EXPECT_FALSE(t.FindNext());
  EXPECT_FALSE(t.Found());
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 4);  // stays
  EXPECT_TRUE(t.FindLast());
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 4);
  EXPECT_TRUE(t.FindPrior());
  EXPECT_EQ(t.FieldByName("K")->AsInteger(), 2);
  EXPECT_EQ(t.RecordCount(), 5);  // not filtered
}

TEST(AttachTest, PostsAndDeletesRefreshTheOtherBrowsingTables) {
  TmtMemTable a, b;
  a.FieldDefs().Add("K", TFieldType::ftInteger);
  b.SetAttachedTo(&a);
  b.Open();
  RunScript(a, "A1 A2 A3");
  b.First();
  EXPECT_EQ(b.FieldByName("K")->AsInteger(), 1);
  a.First();
  // b is refreshed by a's delete and moves off the deleted record onto 2. It sees a's later edit
  // to 20 the same way.
  a.Delete();  // b is refreshed and moves off the deleted record
  EXPECT_EQ(b.FieldByName("K")->AsInteger(), 2);
  EXPECT_EQ(b.RecordCount(), 2);
  RunScript(a, "F E20");
  EXPECT_EQ(b.FieldByName("K")->AsInteger(), 20);
}

// Counts record-change and data-set-change notifications together, so the test only checks whether
// any arrived.
class CountingLink : public platform::TDataLink {
 public:
  int events = 0;

 protected:
  void RecordChanged(TField*) override { ++events; }
  void DataSetChanged() override { ++events; }
};

TEST(StoreBusyTest, LockStoreSilencesTheLinks) {
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  t.Open();
  platform::TDataSource src;
  src.SetDataSet(&t);
  CountingLink link;
  link.SetDataSource(&src);
  RunScript(t, "A1");
  EXPECT_GT(link.events, 0);
  link.events = 0;
  t.LockStore();
  // E3 edits the record A2 just appended, so the keys become 1 and 3. Posts still happen while the
  // store is locked, but the link hears nothing until after UnlockStore.
  RunScript(t, "A2 E3 F");
  t.UnlockStore();
  EXPECT_EQ(link.events, 0);
  EXPECT_TRUE(t.GetDataChanged());  // the edits were posted all the same
  EXPECT_EQ(VisibleKeys(t), (std::vector<int32_t>{1, 3}));
  RunScript(t, "L");
  EXPECT_GT(link.events, 0);
}

TEST(StandaloneTest, SkipsLockingAndRefusesWhileOpen) {
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  // Standalone may only change while the table is closed; the attempt while open raises.
  t.SetStandalone(true);
  EXPECT_TRUE(t.Standalone());
  t.Open();
  RunScript(t, "A1 A2 D");
  EXPECT_EQ(t.RecordCount(), 1);
  try {
    t.SetStandalone(false);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Table must be closed for this operation.");
  }
}

TEST(RowTagsTest, RenumberFromAPosition) {
  TmtMemTable t;
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  t.Open();
  RunScript(t, "A1 A2 A3 F I0");
  // After I0 the row order is 0, 1, 2, 3. Each tag checked must equal its row position, the
  // untouched first row included.
  t.RenumberRowTags(1);
  const auto& refs = t.Indexes().RowOrderIndex()->Refs();
  EXPECT_EQ(refs[0]->UserTag, 0);
  EXPECT_EQ(refs[1]->UserTag, 1);
  EXPECT_EQ(refs[3]->UserTag, 3);
}

TEST(ProgressTest, OnlyFlaggedCodesReachTheEvent) {
  TmtMemTable t;
  std::vector<TmtProgressCode> got;
  t.SetOnProgress([&got](platform::TDataSet*, int32_t, TmtProgressCode c) {
    got.push_back(c);
  });
  // Only codes enabled for the table reach OnProgress; in the default setting mtpcLoad is passed
  // and mtpcSort is not.
  t.ReportProgress(50, TmtProgressCode::mtpcSort);
  t.ReportProgress(50, TmtProgressCode::mtpcLoad);
  EXPECT_EQ(got, std::vector<TmtProgressCode>{TmtProgressCode::mtpcLoad});
}

// Block reading walks and reads like browsing; switching it off keeps the
// current record. 0 and -1 both mean off.
TEST(CursorTest, BlockReadWalksAndSwitchesBack) {
  TmtMemTable t;
  t.FieldDefs().Add("ID", TFieldType::ftInteger);
  t.Open();
  for (int i = 1; i <= 5; ++i) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(i);
    t.Post();
  }
  t.First();
  t.SetBlockReadSize(3);
  EXPECT_EQ(t.State(), TDataSetState::dsBlockRead);
  EXPECT_EQ(t.BlockReadSize(), 3);
  int sum = 0;
  // Block-read state still walks every row: 1+2+3+4+5 = 15.
  for (; !t.Eof(); t.Next()) sum += t.FieldByName("ID")->AsInteger();
  EXPECT_EQ(sum, 15);
  t.First();
  t.Next();
  // A size of -1 is stored as 0 and returns to browse state, with the cursor kept on ID 2.
  t.SetBlockReadSize(-1);
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(t.BlockReadSize(), 0);
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 2);
  t.SetBlockReadSize(0);  // already off: nothing happens
  EXPECT_EQ(t.RecNo(), 2);
  t.Close();
  // Turning block read on for a closed table raises.
  EXPECT_THROW(t.SetBlockReadSize(4), platform::EDatabaseError);
}

// LockStore/UnlockStore stay balanced when Standalone changes in between:
// afterwards another thread takes the store lock (a leaked lock would hang
// here), and an unlock without a lock is ignored.
TEST(StoreLockTest, StandaloneChangeBetweenLockAndUnlock) {
  for (const bool standalone_first : {false, true}) {
    SCOPED_TRACE(standalone_first);
    TmtMemTable t;
    t.FieldDefs().Add("ID", TFieldType::ftInteger);
    t.SetStandalone(standalone_first);
    t.LockStore();
    t.SetStandalone(!standalone_first);  // allowed while closed
    t.UnlockStore();
    // This second UnlockStore has no matching LockStore and must be ignored.
    t.UnlockStore();
    t.SetStandalone(false);
    // Another thread takes and releases the store lock. If the lock were still held from above,
    // this thread would wait and join would hang.
    std::thread([&] {
      const bool taken = t.Store()->Acquire();
      t.Store()->Release(taken);
    }).join();
    t.Open();
    t.Append();
    t.FieldByName("ID")->SetAsInteger(1);
    t.Post();
    EXPECT_EQ(t.RecordCount(), 1);
  }
}

// A default format destroyed before the table is forgotten by it.
TEST(NotificationTest, DestroyedDefaultFormatIsForgotten) {
  TmtMemTable t;
  auto format = std::make_unique<TmtBinaryStreamFormat>();
  t.SetDefaultFormat(format.get());
  EXPECT_EQ(t.DefaultFormat(), format.get());
  // Destroying the format clears the table's pointer to it.
  format.reset();
  EXPECT_EQ(t.DefaultFormat(), nullptr);
  // And a table destroyed before its format unregisters itself.
  auto kept = std::make_unique<TmtBinaryStreamFormat>();
  {
    TmtMemTable short_lived;
    short_lived.SetDefaultFormat(kept.get());
  }
  // short_lived was destroyed first, so freeing the format must not reach back into that table.
  kept.reset();
}

}  // namespace
}  // namespace table_engine
