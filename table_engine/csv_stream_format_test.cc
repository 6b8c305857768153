/*
 * Exercises the CSV stream format through its text helpers and through whole save and load runs on
 * small in-memory tables. Most tests build a table, save it with Save into a memory stream and
 * compare the bytes, or feed text to Load and read the records back with First/Next. NoDefs and
 * UseWorkTableSettings set up a format before the transfer, and FeeTable with FillFeeRows gives a
 * five-column table whose rows hold quotes, percent signs, line breaks, embedded commas and nulls.
 * The last test hands the saved text to Python's csv module to cross-check the column split.
 */
#include "table_engine/csv_stream_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/class_library/stream.h"
#include "platform/text/ansi_text.h"
#include "table_engine/errors.h"
#include "table_engine/mem_table.h"
#include "testing/matchers.h"

namespace table_engine {
namespace {

using platform::Ansi;
using platform::TFieldType;

// No definition section and no field kinds (the construction default of the
// shared sets writes both).
void NoDefs(TmtCSVStreamFormat& f) {
  // Clearing both sets keeps the definition section and the field kinds out of the saved text, so
  // the output starts with the header line.
  f.SetsfDef({});
  f.SetsfFieldKind({});
}

// The settings of the upgrade's work-table format.
void UseWorkTableSettings(TmtCSVStreamFormat& f) {
  NoDefs(f);
  f.SetCSVQuote('"');
  f.SetCSVFieldDelimiter(',');
  f.SetCSVRecordDelimiter(',');
  // With "T" and "F" a Boolean is written as one letter, and on load only the exact text "T" reads
  // as true.
  f.SetCSVTrueString("T");
  f.SetCSVFalseString("F");
}

// The header line is written from the display labels, and a loaded header is matched against them,
// so the labels, not the field names, must agree between the saving and the loading table.
std::unique_ptr<TmtMemTable> FeeTable() {
  auto t = std::make_unique<TmtMemTable>();
  auto& d = t->FieldDefs();
  d.Add("xh", TFieldType::ftInteger);
  d.Add("fymc", TFieldType::ftString, 32);
  d.Add("fl", TFieldType::ftFloat);
  d.Add("xz", TFieldType::ftBoolean);
  d.Add("bz", TFieldType::ftString, 50);
  t->Open();
  t->FieldByName("xh")->SetDisplayLabel(Ansi(u8"序号"));
  t->FieldByName("fymc")->SetDisplayLabel(Ansi(u8"费用名称"));
  t->FieldByName("fl")->SetDisplayLabel(Ansi(u8"费率"));
  t->FieldByName("xz")->SetDisplayLabel("XZ");
  t->FieldByName("bz")->SetDisplayLabel(Ansi(u8"备注"));
  return t;
}

// Each row reaches a different branch: row 1 a quote and a percent sign, row 2 a CR LF, a null
// "fl" and an empty but not null "bz", row 3 a comma inside a value and null "xz" and "bz".
void FillFeeRows(TmtMemTable& t) {
  t.Append();
  t.FieldByName("xh")->SetAsInteger(1);
  t.FieldByName("fymc")->SetAsString("a\"b");
  t.FieldByName("fl")->SetAsFloat(0.035);
  t.FieldByName("xz")->SetAsBoolean(true);
  t.FieldByName("bz")->SetAsString("50%");
  t.Post();
  t.Append();
  t.FieldByName("xh")->SetAsInteger(2);
  t.FieldByName("fymc")->SetAsString("line1\r\nline2");
  t.FieldByName("xz")->SetAsBoolean(false);
  t.FieldByName("bz")->SetAsString("");
  t.Post();
  t.Append();
  t.FieldByName("xh")->SetAsInteger(3);
  t.FieldByName("fymc")->SetAsString(Ansi(u8"人工费,材料费"));
  t.FieldByName("fl")->SetAsFloat(1e20);
  t.Post();
}

// The stream is copied byte for byte into a string, so the tests compare exact bytes, CR LF
// included.
std::string Save(TmtCSVStreamFormat& f, TmtCustomMemTable& t) {
  platform::TMemoryStream s;
  f.WriteTable(&t, s);
  return std::string(reinterpret_cast<const char*>(s.Memory()),
                     static_cast<size_t>(s.Size()));
}

// A freshly built stream stands at its start, so ReadTable reads all of text and appends its
// records to t.
void Load(TmtCSVStreamFormat& f, TmtCustomMemTable& t, std::string_view text) {
  platform::TMemoryStream s(text);
  f.ReadTable(&t, s);
}

// Loads text with a format that reads the definition section and nothing
// else by default.
void LoadWithDefs(TmtCustomMemTable& t, std::string_view text) {
  TmtCSVStreamFormat f;
  NoDefs(f);
  f.SetsfDef({TmtSfDef::sfLoadDef});
  Load(f, t, text);
}

// The work-table settings give this text: every value quoted, "a\"b" doubled to "a\"\"b", "50%"
// escaped to "50%%", CR LF to "%c%n", the null float an empty column, 1e20 as "1E20", and the
// record delimiter ',' before each CR LF. In row 3 the two nulls and the record delimiter leave
// three commas after "1E20".
std::string GoldenFeeText() {
  return Ansi(u8"\"序号\",\"费用名称\",\"费率\",\"XZ\",\"备注\",\r\n") +
         "\"1\",\"a\"\"b\",\"0.035\",\"T\",\"50%%\",\r\n"
         "\"2\",\"line1%c%nline2\",,\"F\",\"\",\r\n" +
         Ansi(u8"\"3\",\"人工费,材料费\",\"1E20\",,,\r\n");
}

TEST(CsvTextTest, EscapesRoundTrip) {
  struct Case {
    std::string plain, escaped;
  } cases[] = {{"", ""},
               {"abc", "abc"},
               {std::string("a\0b", 3), "a%0b"},
               {"x\r\ny", "x%c%ny"},
               {"100%", "100%%"},
               {"%%", "%%%%"},
               {Ansi(u8"中文%"), Ansi(u8"中文%%")}};
  // Each case is checked in both directions, so every escaped text must also unescape to its plain
  // text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(CsvEscapeText(c.plain), c.escaped);
    EXPECT_EQ(CsvUnescapeText(c.escaped), c.plain);
  }
  // CsvEscapeText pairs every "%", so this case only holds one way and is checked on its own.
  EXPECT_EQ(CsvUnescapeText("ab%"), "ab");  // lone "%" at the end dropped
}

// Quoting doubles every quote character, at the ends and in runs too, and
// unquoting a whole line gives the text back; a NUL quote leaves it as it is.
TEST(CsvTextTest, QuotingDoublesQuotesAndUnquotes) {
  struct Case {
    std::string plain;
    char quote;
    std::string quoted;
  } cases[] = {{"", '"', "\"\""},
               {"abc", '"', "\"abc\""},
               {"\"", '"', "\"\"\"\""},
               {"\"\"", '"', "\"\"\"\"\"\""},
               {"a\"b\"\"c", '"', "\"a\"\"b\"\"\"\"c\""},
               {"\"a", '"', "\"\"\"a\""},
               {"a\"", '"', "\"a\"\"\""},
               {"it's \"x\"", '\'', "'it''s \"x\"'"},
               {"a\"b", '\0', "a\"b"}};
  // Each quoted form must come from the plain function and from the appending one, which keeps the
  // "x," already in front, and must unquote back to the plain text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(CsvQuoteText(c.plain, c.quote), c.quoted);
    std::string appended = "x,";
    AppendCsvQuoted(appended, c.plain, c.quote);
    EXPECT_EQ(appended, "x," + c.quoted);
    EXPECT_EQ(CsvUnquoteLine(c.quoted, c.quote), c.plain);
  }
}

// Each six-bit group becomes the character 32 + value, so 1 gives '!' (33), 0 a blank, 63 '_'
// (95), 48 'P' (80) and 15 '/' (47). The lengths follow (4n + 2) / 3: 1 byte gives 2 characters, 2
// give 3, 3 give 4.
TEST(CsvTextTest, SixBitCodeLeastSignificantBitFirst) {
  // 0x01: bits 000001 | 00 -> groups 1, 0 -> "!" " ".
  EXPECT_EQ(CsvEncodeBinary(std::string("\x01", 1)), "! ");
  // 0xFF 0xFF 0xFF: four groups of 63 -> '_' x4.
  EXPECT_EQ(CsvEncodeBinary("\xFF\xFF\xFF"), "____");
  // 0x00 0xFC: group0 = 0, group1 = 0 | (0xFC & 0x0F) << 2 = 48, group2 = 15.
  EXPECT_EQ(CsvEncodeBinary(std::string("\x00\xFC", 2)), " P/");
  // Byte values i * 37 + 11 change with every position, and lengths 0..39 cover every remainder
  // modulo 3; each code must stay in 32..95 and decode back to the same bytes.
  for (size_t n = 0; n < 40; ++n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(i * 37 + 11);
    std::string enc = CsvEncodeBinary(bytes);
    SCOPED_TRACE(n);
    EXPECT_EQ(enc.size(), (4 * n + 2) / 3);
    for (char c : enc) {
      EXPECT_GE(static_cast<uint8_t>(c), 32);
      EXPECT_LE(static_cast<uint8_t>(c), 95);
    }
    EXPECT_EQ(CsvDecodeBinary(enc), bytes);
  }
}

// 0x81 opens a double-byte character, so the byte after it is kept as it is while the plain "xy"
// become "XY".
TEST(CsvTextTest, UpperCaseNeverTouchesTrailBytes) {
  const std::string gbk = "\x81\x61\x81\x41xy";
  EXPECT_EQ(CsvAsciiUpper(gbk), "\x81\x61\x81\x41XY");
  // Because trail bytes are left alone, two characters whose trail bytes differ only like ASCII
  // case stay different after upper-casing.
  EXPECT_NE(CsvAsciiUpper("\x81\x61"), CsvAsciiUpper("\x81\x41"));
  EXPECT_EQ(CsvAsciiUpper("ab\x81"), "AB\x81");  // dangling lead byte
}

TEST(CsvTextTest, DefinitionItems) {
  // Quoted items keep their comma ("a,RO") and may be empty; unquoted items such as REQ and Data
  // stand alone, eight items in all.
  auto items = CsvSplitDefinitionItems("String,20,\"a,RO\",\"\",64,REQ,Data,\"\"");
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[2], "a,RO");
  EXPECT_EQ(items[5], "REQ");
  EXPECT_EQ(items[7], "");
}

// A save takes each value's text and presence from one read: for every kind
// the format writes through it, a value, an empty text and a null give
// what IsNull and AsString give, on the cursor and while a save formats
// each record.
TEST(CsvFormatTest, TextAndPresenceTogether) {
  const struct {
    const char* name;
    TFieldType type;
    int32_t size;
    const char* text;
  } kinds[] = {{"S", TFieldType::ftString, 10, "abc"},
               {"E", TFieldType::ftString, 10, ""},
               {"LS", TFieldType::ftString, 300, "long text"},
               {"X", TFieldType::ftFixedChar, 4, "abcd"},
               {"I", TFieldType::ftInteger, 0, "-7"},
               {"SM", TFieldType::ftSmallint, 0, "-3"},
               {"W", TFieldType::ftWord, 0, "65535"},
               {"L", TFieldType::ftLargeint, 0, "-9000000000"},
               {"F", TFieldType::ftFloat, 0, "0.035"},
               {"C", TFieldType::ftCurrency, 0, "12.5"},
               {"D", TFieldType::ftDate, 0, "28/02/2024"},
               {"T", TFieldType::ftTime, 0, "13:45:10"},
               {"DT", TFieldType::ftDateTime, 0, "28/02/2024 13:45:10"},
               {"M", TFieldType::ftMemo, 0, "memo"}};
  TmtMemTable t;
  for (const auto& k : kinds) t.FieldDefs().Add(k.name, k.type, k.size);
  t.Open();
  t.SetFormatSettings(platform::CsvFixedFormatSettings());
  // The first record gets a text for every kind; the second is posted without any value, so each
  // of its fields is null.
  for (bool values : {true, false}) {
    t.Append();
    if (values)
      for (const auto& k : kinds) t.FieldByName(k.name)->SetAsString(k.text);
    t.Post();
  }
  auto check = [&](bool values) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(k.name);
      const platform::TField* f = t.FieldByName(k.name);
      std::string text = "stale";
      // The text starts as "stale", so the check also proves AsStringIfPresent overwrites it and
      // matches AsString even for a null.
      const bool present = f->AsStringIfPresent(&text);
      EXPECT_EQ(present, !f->IsNull());
      EXPECT_EQ(text, f->AsString());
      EXPECT_EQ(present, values);
      if (values) {
        EXPECT_EQ(text, k.text);
      }
    }
  };
  t.First();
  check(true);
  t.Last();
  check(false);
  // The save's own reads see each record in turn.
  TmtCSVStreamFormat f;
  NoDefs(f);
  int32_t records = 0;
  // OnSaveRecord runs before the fields of its record, so records is 1 while the first record is
  // saved and 2 for the second; the check at field 0 then expects values only in the first.
  t.Transfer().OnSaveRecord = [&](platform::TDataSet*, bool&) { ++records; };
  t.Transfer().OnSaveField = [&](platform::TDataSet*, int32_t field_no,
                                 platform::TField*) {
    if (field_no == 0) check(records == 1);
  };
  Save(f, t);
  EXPECT_EQ(records, 2);
}

// One format object saves and loads, so the test also covers the reverse mapping: "%c%n" back to
// CR LF, an empty column to null and "T"/"F" to Booleans.
TEST(CsvFormatTest, GoldenWorkTableText) {
  auto t = FeeTable();
  FillFeeRows(*t);
  TmtCSVStreamFormat f;
  NoDefs(f);
  UseWorkTableSettings(f);
  EXPECT_EQ(Save(f, *t), GoldenFeeText());

  auto back = FeeTable();
  Load(f, *back, GoldenFeeText());
  ASSERT_EQ(back->RecordCount(), 3);
  back->First();
  EXPECT_EQ(back->FieldByName("fymc")->AsString(), "a\"b");
  EXPECT_DOUBLE_EQ(back->FieldByName("fl")->AsFloat(), 0.035);
  EXPECT_TRUE(back->FieldByName("xz")->AsBoolean());
  EXPECT_EQ(back->FieldByName("bz")->AsString(), "50%");
  back->Next();
  EXPECT_EQ(back->FieldByName("fymc")->AsString(), "line1\r\nline2");
  // An unquoted empty column loads as null, while the quoted "" of row 2's "bz" stays an empty
  // text; that difference is what lets the reloaded table save to the golden bytes again.
  EXPECT_TRUE(back->FieldByName("fl")->IsNull());
  EXPECT_FALSE(back->FieldByName("xz")->AsBoolean());
  back->Next();
  EXPECT_EQ(back->FieldByName("fymc")->AsString(), Ansi(u8"人工费,材料费"));
  EXPECT_DOUBLE_EQ(back->FieldByName("fl")->AsFloat(), 1e20);
  EXPECT_TRUE(back->FieldByName("xz")->IsNull());
  EXPECT_TRUE(back->FieldByName("bz")->IsNull());
  // Written again, the text is the same byte for byte.
  EXPECT_EQ(Save(f, *back), GoldenFeeText());
}

TEST(CsvFormatTest, TwoFieldExample) {
  TmtMemTable t;
  t.FieldDefs().Add("a", TFieldType::ftString, 10);
  t.FieldDefs().Add("b", TFieldType::ftInteger);
  t.Open();
  t.Append();
  t.FieldByName("a")->SetAsString("x");
  t.FieldByName("b")->SetAsInteger(5);
  t.Post();
  TmtCSVStreamFormat f;
  NoDefs(f);
  UseWorkTableSettings(f);
  // By default both the header labels and the integer are quoted.
  EXPECT_EQ(Save(f, t), "\"a\",\"b\",\r\n\"x\",\"5\",\r\n");
  // Quote-only-strings leaves the integer 5 bare, and no-header drops the label line, leaving one
  // record line.
  f.Opts().sfSaveQuoteOnlyStrings = true;
  f.Opts().sfSaveNoHeader = true;
  EXPECT_EQ(Save(f, t), "\"x\",5,\r\n");
}

TEST(CsvFormatTest, GeneralFloatTexts) {
  TmtMemTable t;
  t.FieldDefs().Add("f", TFieldType::ftFloat);
  t.Open();
  for (double v : {1e20, 1e-5, 0.035}) {
    t.Append();
    t.FieldByName("f")->SetAsFloat(v);
    t.Post();
  }
  TmtCSVStreamFormat f;
  NoDefs(f);
  f.Opts().sfSaveNoHeader = true;
  // A float is written in its shortest general form with an upper-case exponent: 1e20 gives
  // "1E20", 1e-5 "1E-5".
  EXPECT_EQ(Save(f, t), "\"1E20\",\r\n\"1E-5\",\r\n\"0.035\",\r\n");
}

TEST(CsvFormatTest, BooleanReadsTrueOnlyForExactText) {
  TmtMemTable t;
  t.FieldDefs().Add("b", TFieldType::ftBoolean);
  t.Open();
  TmtCSVStreamFormat f;
  NoDefs(f);
  UseWorkTableSettings(f);
  // Of the five records only the unquoted T and the quoted "T" equal the true text exactly; "t",
  // "True" and "1" read as false, not as errors.
  Load(f, t, "\"b\",\r\nT,\r\nt,\r\nTrue,\r\n1,\r\n\"T\",\r\n");
  std::vector<bool> got;
  for (t.First(); !t.Eof(); t.Next()) got.push_back(t.Fields()[0]->AsBoolean());
  EXPECT_EQ(got, (std::vector<bool>{true, false, false, false, true}));
}

TEST(CsvFormatTest, HeaderMatchesDisplayLabelIgnoringAsciiCase) {
  TmtMemTable t;
  t.FieldDefs().Add("a", TFieldType::ftString, 10);
  t.FieldDefs().Add("b", TFieldType::ftString, 10);
  t.Open();
  // The label ends in a double-byte character; the upper-cased header "NAME\x81\x61" still matches
  // it only because the trail byte 0x61 is not changed. The header lines here have no trailing
  // record delimiter, which is optional.
  t.FieldByName("a")->SetDisplayLabel("Name\x81\x61");
  TmtCSVStreamFormat f;
  NoDefs(f);
  // Column 1 matches a; "zz" matches nothing and is dropped; "B" matches b.
  Load(f, t, "\"NAME\x81\x61\",\"zz\",\"B\"\r\n\"1\",\"2\",\"3\"\r\n");
  t.First();
  EXPECT_EQ(t.FieldByName("a")->AsString(), "1");
  EXPECT_EQ(t.FieldByName("b")->AsString(), "3");
  // A header whose trail byte differs only by ASCII case does not match.
  TmtMemTable u;
  u.FieldDefs().Add("a", TFieldType::ftString, 10);
  u.Open();
  u.FieldByName("a")->SetDisplayLabel("\x81\x61");
  // Upper-casing leaves both trail bytes as they are, 0x41 and 0x61, so the header maps to no
  // field and the loaded record leaves "a" null.
  Load(f, u, "\"\x81\x41\"\r\n\"1\"\r\n");
  u.First();
  EXPECT_TRUE(u.FieldByName("a")->IsNull());
}

TEST(CsvFormatTest, LinesEndAtCrLfNulAndRunsCollapse) {
  TmtMemTable t;
  t.FieldDefs().Add("a", TFieldType::ftString, 10);
  t.Open();
  TmtCSVStreamFormat f;
  NoDefs(f);
  // sizeof minus one drops the literal's terminating NUL but keeps the two embedded ones. The
  // leading CR LF runs, the "\n\n\r" run and the "\0\0" run each end just one line, and the last
  // value "3" counts without any line end.
  static const char kText[] = "\r\n\r\n\"a\"\n\n\r\"1\"\0\0\"2\"\r\"3\"";
  Load(f, t, std::string(kText, sizeof kText - 1));
  std::vector<std::string> got;
  for (t.First(); !t.Eof(); t.Next()) got.push_back(t.Fields()[0]->AsString());
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(CsvFormatTest, UnclosedQuoteAndLongLines) {
  TmtMemTable t;
  t.FieldDefs().Add("a", TFieldType::ftMemo);
  t.FieldDefs().Add("b", TFieldType::ftString, 10);
  t.Open();
  TmtCSVStreamFormat f;
  NoDefs(f);
  f.Opts().sfLoadNoHeader = true;
  // 3 × 8192 + 17 = 24593 characters, so the first value needs four fills of the read buffer and
  // the line must grow past it.
  const std::string big(3 * TmtCSVStreamFormat::kReadBufferSize + 17, 'x');
  // The second line closes its quote after "open quote,", so the comma stays in the value; the
  // final lone quote gives a third record at the end of the text.
  Load(f, t, "\"" + big + "\",\"b\"\r\n\"open quote,\"z\r\n\"");
  ASSERT_EQ(t.RecordCount(), 3);
  t.First();
  EXPECT_EQ(t.Fields()[0]->AsString(), big);
  EXPECT_EQ(t.Fields()[1]->AsString(), "b");
  t.Next();
  EXPECT_EQ(t.Fields()[0]->AsString(), "open quote,");
  t.Next();  // a lone quote: an empty value up to the end of the text
  EXPECT_EQ(t.Fields()[0]->AsString(), "");
}

TEST(CsvFormatTest, NoQuoteCharacter) {
  TmtMemTable t;
  t.FieldDefs().Add("a", TFieldType::ftString, 10);
  t.FieldDefs().Add("b", TFieldType::ftString, 10);
  t.Open();
  TmtCSVStreamFormat f;
  NoDefs(f);
  // With a NUL quote nothing is quoted, so labels and values are written bare, and the record
  // delimiter ';' takes the place of the trailing comma.
  f.SetCSVQuote('\0');
  f.SetCSVRecordDelimiter(';');
  t.Append();
  t.Fields()[0]->SetAsString("x");
  t.Post();
  EXPECT_EQ(Save(f, t), "a,b;\r\nx,;\r\n");
  TmtMemTable u;
  u.FieldDefs().Add("a", TFieldType::ftString, 10);
  u.FieldDefs().Add("b", TFieldType::ftString, 10);
  u.Open();
  // On load the ';' in "x;y" also separates the columns, so y lands in b.
  Load(f, u, "a,b;\r\nx;y\r\n");
  u.First();
  EXPECT_EQ(u.Fields()[0]->AsString(), "x");
  EXPECT_EQ(u.Fields()[1]->AsString(), "y");
}

TEST(CsvFormatTest, DeltasRefusedBeforeAnyByte) {
  auto t = FeeTable();
  TmtCSVStreamFormat f;
  NoDefs(f);
  // Only the deltas set changes; WriteTable must raise before the stream gets any byte, which the
  // size check below confirms.
  f.SetsfDeltas({TmtSfDeltas::sfSaveDeltas});
  platform::TMemoryStream s;
  try {
    f.WriteTable(t.get(), s);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_EQ(e.Message(), "Saving deltas is supported only in binary format.");
  }
  EXPECT_EQ(s.Size(), 0);
}

TEST(CsvFormatTest, EmptyStreamLoadsNothing) {
  auto t = FeeTable();
  TmtCSVStreamFormat f;
  NoDefs(f);
  // An empty text yields no header, no record and no error.
  Load(f, *t, "");
  EXPECT_EQ(t->RecordCount(), 0);
}

TEST(CsvFormatTest, BinaryAndMemoColumnsRoundTrip) {
  TmtMemTable t;
  t.FieldDefs().Add("m", TFieldType::ftMemo);
  t.FieldDefs().Add("bl", TFieldType::ftBlob);
  t.Open();
  // The eight bytes include NUL, 0xFF, CR LF, a quote, a percent sign and a comma; the blob is
  // written in the six-bit code, whose characters are all in 32..95, so they come back unchanged.
  const std::string bin("\x00\x01\xFF\r\n\"%,", 8);
  t.Append();
  t.Fields()[0]->SetAsString("a\r\nb%c");
  t.Fields()[1]->SetAsString(bin);
  t.Post();
  TmtCSVStreamFormat f;
  NoDefs(f);
  std::string text = Save(f, t);
  // The memo goes through the text escapes: CR LF becomes "%c%n" and the "%c" in the data becomes
  // "%%c", so the reader cannot take it for a line break.
  EXPECT_NE(text.find("\"a%c%nb%%c\""), std::string::npos);
  TmtMemTable u;
  u.FieldDefs().Add("m", TFieldType::ftMemo);
  u.FieldDefs().Add("bl", TFieldType::ftBlob);
  u.Open();
  Load(f, u, text);
  u.First();
  EXPECT_EQ(u.Fields()[0]->AsString(), "a\r\nb%c");
  EXPECT_EQ(u.Fields()[1]->AsString(), bin);
}

TEST(CsvFormatTest, DefinitionSectionRoundTrips) {
  auto t = FeeTable();
  FillFeeRows(*t);
  t->FieldByName("bz")->SetReadOnly(true);
  // The read-only flag and the unique index both become definition items, so the round trip covers
  // field and index definitions.
  t->IndexDefs().Add("ix", "xh", {platform::TIndexOption::ixUnique});
  TmtCSVStreamFormat f;
  NoDefs(f);
  UseWorkTableSettings(f);
  f.SetsfDef({TmtSfDef::sfSaveDef, TmtSfDef::sfLoadDef});
  std::string text = Save(f, *t);
  EXPECT_EQ(text.substr(0, 48),
            "\"@@FILE VERSION@@\",\"251\"\r\n\"@@TABLEDEF START@@\"\r\n");
  // u has no fields, so all five come from the definition section, and saving u again must repeat
  // every byte.
  TmtMemTable u;
  Load(f, u, text);
  ASSERT_EQ(u.FieldCount(), 5);
  EXPECT_EQ(u.Fields()[1]->DataType(), TFieldType::ftString);
  EXPECT_EQ(u.Fields()[1]->Size(), 32);
  EXPECT_EQ(u.Fields()[1]->DisplayLabel(), Ansi(u8"费用名称"));
  EXPECT_TRUE(u.FieldByName("bz")->ReadOnly());
  EXPECT_FALSE(u.FieldByName("fymc")->ReadOnly());
  ASSERT_EQ(u.IndexDefs().Count(), 1);
  EXPECT_TRUE(u.IndexDefs().Items(0).Options().Contains(
      platform::TIndexOption::ixUnique));
  EXPECT_EQ(u.RecordCount(), 3);
  EXPECT_EQ(Save(f, u), text);
}

// Each definition line is its item list quoted once more, so quotes inside items appear doubled
// twice; in these lines the items run name=type, size, label, edit mask, display width, flags,
// kind and default.
TEST(CsvFormatTest, DefinitionFlagsOnlyAsItems) {
  // Labels holding ",RO", ",REQ" and ",INV" set no flag; real items do.
  const std::string text =
      "\"@@TABLEDEF START@@\"\r\n"
      "\"a=String,10,\"\"x,RO,REQ,INV\"\",\"\"\"\",0,Data,\"\"\"\"\"\r\n"
      "\"b=String,10,\"\"b\"\",\"\"\"\",0,RO,Data,\"\"\"\"\"\r\n"
      "\"d=String,10,\"\"d\"\",\"\"RO\"\",0,Data,\"\"RO\"\"\"\r\n"
      "\"c=Integer,0,\"\"c\"\",\"\"\"\",0,INV\"\r\n"
      "\"@@TABLEDEF END@@\"\r\n";
  TmtMemTable u;
  LoadWithDefs(u, text);
  ASSERT_EQ(u.FieldCount(), 4);
  EXPECT_EQ(u.Fields()[0]->DisplayLabel(), "x,RO,REQ,INV");
  EXPECT_FALSE(u.Fields()[2]->ReadOnly());  // "RO" as mask and default
  EXPECT_EQ(u.Fields()[2]->DefaultExpression(), "RO");
  EXPECT_EQ(u.Fields()[2]->EditMask(), "RO");
  EXPECT_FALSE(u.Fields()[0]->ReadOnly());
  EXPECT_FALSE(u.Fields()[0]->Required());
  EXPECT_TRUE(u.Fields()[0]->Visible());
  EXPECT_TRUE(u.Fields()[1]->ReadOnly());
  EXPECT_FALSE(u.Fields()[3]->Visible());
}

// Fields made from a definition section are field objects of the table
// with their kind and settings; they survive a close and reopen.
TEST(CsvFormatTest, DefinitionFieldsAreTheTablesOwnFields) {
  const std::string text =
      "\"@@TABLEDEF START@@\"\r\n"
      "\"a=String,10,\"\"Label A\"\",\"\"!999\"\",7,REQ,RO,Data,\"\"x\"\"\"\r\n"
      "\"b=Integer,0,\"\"B\"\",\"\"\"\",5,InternalCalc,\"\"\"\"\"\r\n"
      "\"c=Integer,0,\"\"C\"\",\"\"\"\",5,INV,Data,\"\"\"\"\"\r\n"
      "\"@@TABLEDEF END@@\"\r\n"
      "\"Label A\",\"B\",\"C\",\r\n"
      "\"v\",\"1\",\"2\",\r\n";
  TmtMemTable u;
  LoadWithDefs(u, text);
  EXPECT_EQ(u.RecordCount(), 1);
  // The fields are checked, the table closed and reopened, and checked again, so the settings must
  // belong to the table's fields and not only to the load.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(u.FieldCount(), 3);
    platform::TField* a = u.Fields()[0];
    EXPECT_EQ(a->FieldName(), "a");
    EXPECT_EQ(a->Size(), 10);
    EXPECT_EQ(a->DisplayLabel(), "Label A");
    EXPECT_EQ(a->EditMask(), "!999");
    EXPECT_EQ(a->DisplayWidth(), 7);
    EXPECT_TRUE(a->Required());
    EXPECT_TRUE(a->ReadOnly());
    EXPECT_EQ(a->DefaultExpression(), "x");
    EXPECT_EQ(a->FieldKind(), platform::TFieldKind::fkData);
    EXPECT_EQ(u.Fields()[1]->FieldKind(), platform::TFieldKind::fkInternalCalc);
    EXPECT_FALSE(u.Fields()[2]->Visible());
    u.Close();
    u.Open();
  }
}

// A definition section that declares a name twice, or a size no field of
// its type can have, is refused before any record is laid out by it.
TEST(CsvFormatTest, DuplicateNamesAndImpossibleSizesAreRefused) {
  // Builds one definition line, q(name=type,size,"name","",10,Data,"") and CR LF, with the name as
  // label and 10 as display width.
  auto def = [](const std::string& name, const std::string& type,
                const std::string& size) {
    return CsvQuoteText(name + "=" + type + "," + size + ",\"" + name +
                            "\",\"\",10,Data,\"\"",
                        '"') +
           "\r\n";
  };
  // "a" and "A" clash as duplicate names and raise EDatabaseError; the sizes -1 and 2147483647 for
  // a string and 65536 for Bytes each raise EReadError.
  struct Case {
    std::string defs;
    bool read_error;  // EReadError, else EDatabaseError
    const char* message;
  } cases[] = {
      {def("a", "String", "10") + def("A", "Integer", "0"), false,
       "Duplicate field name 'A'"},
      {def("a", "String", "-1"), true, "Invalid property value"},
      {def("a", "String", "2147483647"), true, "Invalid property value"},
      {def("a", "Bytes", "65536"), true, "Invalid property value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defs);
    TmtMemTable u;
    const std::string text = std::string("\"@@TABLEDEF START@@\"\r\n") +
                             c.defs + "\"@@TABLEDEF END@@\"\r\n";
    if (c.read_error) {
      EXPECT_THROW_MESSAGE(LoadWithDefs(u, text), platform::EReadError,
                           c.message);
    } else {
      EXPECT_THROW_MESSAGE(LoadWithDefs(u, text), platform::EDatabaseError,
                           c.message);
    }
  }
  // A memo's size is for display only: any size loads.
  TmtMemTable u;
  // The same size rules do not stop a memo: 100000 loads and is kept as the field's size.
  LoadWithDefs(u, "\"@@TABLEDEF START@@\"\r\n" + def("m", "Memo", "100000") +
                      "\"@@TABLEDEF END@@\"\r\n");
  EXPECT_EQ(u.FieldByName("m")->Size(), 100000);
}

TEST(CsvFormatTest, UnknownTypeInDefinition) {
  // "string" differs from "String" only by case and still fails, since names match exactly; the
  // message repeats the type and the unquoted definition line.
  for (const char* type : {"WideString", "string", "Variant", "Nope"}) {
    SCOPED_TRACE(type);
    TmtMemTable u;
    std::string text = std::string("\"@@TABLEDEF START@@\"\r\n\"a=") + type +
                       ",1\"\r\n\"@@TABLEDEF END@@\"\r\n";
    ASSERT_THROW_MESSAGE(LoadWithDefs(u, text), EMemTableError,
                         std::string("Unknown field type (") + type +
                             ") in CSV file. (a=" + type + ",1)");
  }
}

TEST(CsvFormatTest, SettingsPutBackAfterFailure) {
  TmtMemTable t;
  t.FieldDefs().Add("f", TFieldType::ftFloat);
  t.Open();
  const std::string before = t.FormatSettings().ShortDateFormat;
  TmtCSVStreamFormat f;
  NoDefs(f);
  // "abc" cannot become a float, so ReadTable throws EConvertError in the middle of a record;
  // afterwards the table's own date format must be back and the record gone.
  EXPECT_THROW(Load(f, t, "\"f\"\r\n\"abc\"\r\n"), platform::EConvertError);
  EXPECT_EQ(t.FormatSettings().ShortDateFormat, before);
  EXPECT_EQ(t.RecordCount(), 0);  // the failing record was cancelled
}

// Python's csv module reads the generated text into the same columns.
TEST(CsvFormatTest, PythonCsvAgreesOnColumns) {
  auto t = FeeTable();
  FillFeeRows(*t);
  TmtCSVStreamFormat f;
  NoDefs(f);
  UseWorkTableSettings(f);
  const std::string text = Save(f, *t);
  // mkstemp replaces the six X's with a unique name and opens the file, returning its descriptor.
  char path[] = "/tmp/csv_oracle_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* fp = fdopen(fd, "wb");
  fwrite(text.data(), 1, text.size(), fp);
  fclose(fp);
  // latin-1 maps each byte to one character and back, so the hex printed per field is the raw
  // bytes whatever code page the labels use; the fields of a row are joined by '|'.
  std::string cmd =
      std::string("python3 -c \"import csv,sys\n"
                  "for r in csv.reader(open(sys.argv[1],newline='',"
                  "encoding='latin-1')):\n"
                  " print('|'.join(x.encode('latin-1').hex() for x in r))\" ") +
      path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  std::remove(path);
  // A non-zero exit status, as when python3 is missing, skips the test instead of failing it.
  if (rc != 0) GTEST_SKIP() << "python3 not available";
  // Our own split of each line, unquoted, in the same hex form.
  auto hex = [](const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
      h += d[c >> 4];
      h += d[c & 15];
    }
    return h;
  };
  std::string expect;
  // The csv module knows nothing of the %-escapes, so "50%%" and "%c%n" stay as written, and the
  // trailing record delimiter gives every row a sixth, empty column.
  std::vector<std::vector<std::string>> rows = {
      {Ansi(u8"序号"), Ansi(u8"费用名称"), Ansi(u8"费率"), "XZ", Ansi(u8"备注"), ""},
      {"1", "a\"b", "0.035", "T", "50%%", ""},
      {"2", "line1%c%nline2", "", "F", "", ""},
      {"3", Ansi(u8"人工费,材料费"), "1E20", "", "", ""}};
  for (const auto& r : rows) {
    for (size_t i = 0; i < r.size(); ++i) {
      if (i) expect += '|';
      expect += hex(r[i]);
    }
    expect += '\n';
  }
  EXPECT_EQ(out, expect);
}

}  // namespace
}  // namespace table_engine
