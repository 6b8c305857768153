/*
 * Tests the text helpers and ThbMtTable on memory tables with four fields a to d. CSV formats
 * trimmed to header and records make outputs comparable byte for byte. File tests run on an
 * in-memory Env, and one wraps it in a fault-injecting Env to fail writes, syncs and renames.
 * Cases cover empty tables and texts, skip masks and rejected values, own-table naming and
 * lifetime, stream reads through a table's format, and the "No format specified." paths.
 */
#include "table_engine/hb_mt_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "table_engine/errors.h"
#include "testing/fault_injection_env.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace table_engine {
namespace {

using platform::TFieldType;
using platform::Variant;

// The fields alternate number and text types (integer, string, float, string), so every row
// exercises both kinds of conversion.
void AddAbc(platform::TDataSet& t) {
  t.FieldDefs().Add("a", TFieldType::ftInteger);
  t.FieldDefs().Add("b", TFieldType::ftString, 10);
  t.FieldDefs().Add("c", TFieldType::ftFloat);
  t.FieldDefs().Add("d", TFieldType::ftString, 10);
}

void AddRow(ThbMtTable& w, int32_t a, const std::string& b, double c,
            const std::string& d) {
  w.AppendRow();
  // High 3 covers all four fields, and every value must be accepted.
  EXPECT_TRUE(w.SetRow({Variant(a), Variant(b), Variant(c), Variant(d)}, 3));
  w.Post();
}

// A CSV format writing header and records only.
struct PlainCsv : TmtCSVStreamFormat {
  PlainCsv() {
    SetsfDef({});
    SetsfFieldKind({});
  }
};

TEST(TableTextTest, EmptyTableGivesEmptyTextAndEmptyTextClears) {
  PlainCsv csv;
  TmtMemTable t;
  AddAbc(t);
  t.Open();
  std::string text = "junk";
  TableToText(&t, text, &csv);
  // With no records the text is cleared even though it started as "junk".
  EXPECT_EQ(text, "");
  ThbMtTable w(&t, "");
  AddRow(w, 1, "x", 1.5, "y");
  TableToText(&t, text, &csv);
  // Each value is quoted and followed by a comma, and each line ends in CRLF, header first.
  EXPECT_EQ(text, "\"a\",\"b\",\"c\",\"d\",\r\n\"1\",\"x\",\"1.5\",\"y\",\r\n");
  TableFromText("", &t, &csv);
  EXPECT_EQ(t.RecordCount(), 0);
  TableFromText(text, &t, &csv);
  EXPECT_EQ(t.RecordCount(), 1);
  TableFromText(text, &t, &csv);  // cleared first, not appended to
  EXPECT_EQ(t.RecordCount(), 1);
}

// A CSV format writing header and records only.
struct PlainCsv2 : TmtCSVStreamFormat {
  PlainCsv2() {
    SetsfDef({});
    SetsfFieldKind({});
  }
};

TEST(TableTextTest, ThroughDefaultFormat) {
  TmtMemTable t;
  AddAbc(t);
  t.Open();
  std::string text = "junk";
  // No format is set yet, but an empty table still gives an empty string because no format is
  // consulted.
  TableToText(&t, text);
  EXPECT_EQ(text, "");
  TableFromText("", &t);  // clears, reads nothing
  EXPECT_EQ(t.RecordCount(), 0);
  ThbMtTable w(&t, "");
  AddRow(w, 1, "x", 1.5, "y");
  // Without a default format a table with rows cannot be written.
  EXPECT_THROW(TableToText(&t, text), EMemTableError);
  EXPECT_THROW(TableFromText("abc", &t), EMemTableError);
  EXPECT_EQ(t.RecordCount(), 0);  // cleared before the read was tried
  // With the CSV format as the table's default format.
  PlainCsv2 csv;
  t.SetDefaultFormat(&csv);
  AddRow(w, 1, "x", 1.5, "y");
  // The second row checks escaping: the embedded quote is doubled and 1e20 is written as 1E20.
  AddRow(w, 2, "a\"b", 1e20, "50%");
  TableToText(&t, text);
  EXPECT_EQ(text,
            "\"a\",\"b\",\"c\",\"d\",\r\n\"1\",\"x\",\"1.5\",\"y\",\r\n"
            "\"2\",\"a\"\"b\",\"1E20\",\"50%%\",\r\n");
  TableFromText(text, &t);
  EXPECT_EQ(t.RecordCount(), 2);
  std::string again;
  TableToText(&t, again);
  // Reading the text back and writing it again reproduces it exactly.
  EXPECT_EQ(again, text);
}

TEST(HbMtTableTest, RowsAndMasks) {
  TmtMemTable t;
  t.SetName("Base");
  AddAbc(t);
  ThbMtTable w(&t, "");
  // An empty wrapper name falls back to the data set's name.
  EXPECT_EQ(w.WrapperName(), "Base");
  // The constructor opened the given table.
  EXPECT_TRUE(t.Active());
  AddRow(w, 1, "x", 2.5, "y");
  w.First();
  ThbRow row;
  ASSERT_TRUE(w.GetRow(row));
  ASSERT_EQ(row.size(), 4u);
  // The record is put into edit state by the test; SetRowMasked only assigns fields.
  t.Edit();
  ThbSkipMask mask;
  mask.set(3);
  EXPECT_TRUE(w.SetRowMasked({Variant(7), Variant(std::string("p")),
                              Variant(1.0), Variant(std::string("q"))},
                             3, mask));
  w.Post();
  EXPECT_EQ(t.Fields()[0]->AsInteger(), 7);
  EXPECT_EQ(t.Fields()[1]->AsString(), "p");
  EXPECT_EQ(t.Fields()[3]->AsString(), "y");  // bit 3: left as it was
  // A high index past the row reads nothing beyond it.
  t.Edit();
  // High 200 with a one-value row sets only field 0.
  EXPECT_TRUE(w.SetRow({Variant(9)}, 200));
  w.Post();
  EXPECT_EQ(t.Fields()[0]->AsInteger(), 9);
  // A rejected value: false, later fields untouched.
  t.Edit();
  // Field a rejects the text, so false is returned before b is reached.
  EXPECT_FALSE(w.SetRow({Variant(std::string("no number")),
                         Variant(std::string("zz"))},
                        1));
  t.Cancel();
}

TEST(HbMtTableTest, OwnTableNamingAndLifetime) {
  ThbMtTable a(nullptr, "W");
  ThbMtTable b(nullptr, "W");
  a.CreateOwnTable(nullptr, nullptr);
  b.CreateOwnTable(nullptr, nullptr);
  ASSERT_NE(a.Table(), nullptr);
  // The own table's name carries the wrapper's identity.
  EXPECT_EQ(a.Table()->Name(), "W_" + std::to_string(a.Identity()));
  EXPECT_NE(a.Table()->Name(), b.Table()->Name());
  EXPECT_EQ(static_cast<TmtCustomMemTable*>(a.Table())->WrapperTag(), &a);
  // A given data set is not freed by the wrapper (ASan would report it).
  auto t = std::make_unique<TmtMemTable>();
  AddAbc(*t);
  { ThbMtTable w(t.get(), "x"); }
  EXPECT_TRUE(t->Active());
}

TEST(HbMtTableTest, CreateOwnTableSkipsShortStream) {
  ThbMtTable w(nullptr, "W");
  // Twelve bytes are below the 21-byte minimum that CreateOwnTable reads.
  platform::TMemoryStream s(std::string("\"a\",\r\n\"1\",\r\n"));  // 12 bytes
  w.CreateOwnTable(&s, nullptr);
  // The stream was skipped, so the new table has no fields.
  EXPECT_EQ(w.Table()->FieldCount(), 0);
}

TEST(HbMtTableTest, OwnTableReadsLongStreamThroughItsFormat) {
  PlainCsv2 csv;
  // sfLoadDef makes the format read the definition block, which gives the own table its single
  // field a before the record is read.
  csv.SetsfDef({TmtSfDef::sfLoadDef});
  ThbMtTable w(nullptr, "W");
  platform::TMemoryStream s(std::string(
      "\"@@TABLEDEF START@@\"\r\n\"a=Integer,0,a,x,10\"\r\n\"@@TABLEDEF END@@\"\r\n"
      "\"a\",\r\n\"7\",\r\n"));
  w.CreateOwnTable(&s, &csv);
  auto* t = static_cast<TmtCustomMemTable*>(w.Table());
  // The format passed to CreateOwnTable became the own table's DefaultFormat.
  EXPECT_EQ(t->DefaultFormat(), &csv);
  ASSERT_EQ(t->FieldCount(), 1);
  EXPECT_EQ(t->RecordCount(), 1);
  std::string text;
  w.GetText(text);  // through the own table's default format
  // The written text holds only the header and record, without the definition block.
  EXPECT_EQ(text, "\"a\",\r\n\"7\",\r\n");
}

// Without a format of the call, the stream is read through the table's
// own default format.
TEST(HbMtTableTest, CreateOwnTableWithoutFormatReadsThroughTheTables) {
  PlainCsv2 csv;
  TmtMemTable t;
  AddAbc(t);
  t.SetDefaultFormat(&csv);
  ThbMtTable w(&t, "t");
  platform::TMemoryStream s(std::string(
      "\"a\",\"b\",\"c\",\"d\",\r\n\"7\",\"x\",\"1.5\",\"y\",\r\n"));
  w.CreateOwnTable(&s, nullptr);
  // An existing table is kept; no own table is made.
  EXPECT_EQ(w.Table(), &t);
  ASSERT_EQ(t.RecordCount(), 1);
  t.First();
  EXPECT_EQ(t.Fields()[0]->AsInteger(), 7);
  EXPECT_EQ(t.Fields()[3]->AsString(), "y");
  EXPECT_EQ(t.DefaultFormat(), &csv);
}

TEST(HbMtTableTest, ExportUsesTablesDefaultFormat) {
  test_support::MemoryEnv env;
  PlainCsv2 csv;
  // With the quote character set to '\0', the exported values come out unquoted.
  csv.SetCSVQuote('\0');
  TmtMemTable t;
  AddAbc(t);
  t.SetDefaultFormat(&csv);
  ThbMtTable w(&t, "t");
  w.SetEnv(&env);
  AddRow(w, 1, "a", 1.5, "b");
  // The wrapper has no format, so the export goes through the table's DefaultFormat.
  EXPECT_EQ(w.ExportToFile("/x.csv", {}), 1);
  EXPECT_EQ(env.FileContents("/x.csv").value(), "a,b,c,d,\r\n1,a,1.5,b,\r\n");
}

// Without a format anywhere the wrapper reports "No format specified.":
// file transfers return -1 and write or change nothing, reading a stream
// into the own table raises it.
TEST(HbMtTableTest, NoFormatReportsNoFormatSpecified) {
  test_support::MemoryEnv env;
  TmtMemTable t;
  AddAbc(t);
  ThbMtTable w(&t, "t");
  w.SetEnv(&env);
  AddRow(w, 1, "a", 1.5, "b");
  EXPECT_EQ(w.ExportToFile("/x.csv", {}), -1);
  // The failure came before any write, so no file was created.
  EXPECT_FALSE(env.FileExists("/x.csv"));
  ASSERT_TRUE(
      platform::ReplaceFileContents(&env, "/in.csv", "\"a\",\r\n\"7\",\r\n")
          .ok());
  EXPECT_EQ(w.ImportFromFile("/in.csv", {}), -1);
  // The import failed before the existing row was touched.
  EXPECT_EQ(t.RecordCount(), 1);
  std::string text;
  ASSERT_THROW_MESSAGE(w.GetText(text), EMemTableError, "No format specified.");

  ThbMtTable own(nullptr, "W");
  platform::TMemoryStream s(
      std::string("\"@@TABLEDEF START@@\"\r\n\"a=Integer,0,a,x,10\"\r\n"
                  "\"@@TABLEDEF END@@\"\r\n\"a\",\r\n\"7\",\r\n"));
  ASSERT_THROW_MESSAGE(own.CreateOwnTable(&s, nullptr), EMemTableError,
                       "No format specified.");
  ASSERT_NE(own.Table(), nullptr);  // created, still owned by the wrapper
  // The failed read leaves the created table with no fields.
  EXPECT_EQ(own.Table()->FieldCount(), 0);
}

TEST(HbMtTableTest, CopyRowsFrom) {
  TmtMemTable s, d;
  AddAbc(s);
  AddAbc(d);
  ThbMtTable ws(&s, "s"), wd(&d, "d");
  AddRow(ws, 1, "a", 1, "b");
  AddRow(ws, 2, "c", 2, "d");
  EXPECT_TRUE(wd.CopyRowsFrom(&ws));
  EXPECT_EQ(d.RecordCount(), 2);
  d.Last();
  // The copied rows keep the source's order.
  EXPECT_EQ(d.Fields()[1]->AsString(), "c");
}

TEST(HbMtTableTest, ExportImportThroughFile) {
  test_support::MemoryEnv env;
  TmtMemTable t;
  AddAbc(t);
  ThbMtTable w(&t, "t");
  PlainCsv csv;
  w.SetDefaultFormat(&csv);
  w.SetEnv(&env);
  AddRow(w, 1, "a", 1.5, "b");
  AddRow(w, 2, "c", 2.5, "d");
  t.First();
  // The cursor is left on record 2 so the export can be checked for restoring it.
  t.Next();
  ThbSkipMask none, skip_b;
  skip_b.set(1);
  EXPECT_EQ(w.ExportToFile("   ", none), 0);
  // With bit 1 set, column b is written empty in each record.
  EXPECT_EQ(w.ExportToFile("/out.csv", skip_b), 2);
  EXPECT_EQ(t.RecNo(), 2);  // back on the remembered record
  auto bytes = env.FileContents("/out.csv");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value(),
            "\"a\",\"b\",\"c\",\"d\",\r\n\"1\",,\"1.5\",\"b\",\r\n"
            "\"2\",,\"2.5\",\"d\",\r\n");

  TmtMemTable u;
  AddAbc(u);
  ThbMtTable wu(&u, "u");
  wu.SetDefaultFormat(&csv);
  wu.SetEnv(&env);
  AddRow(wu, 9, "old", 9, "old");
  EXPECT_EQ(wu.ImportFromFile("/missing.csv", none), 0);
  // A missing file leaves the existing row in place.
  EXPECT_EQ(u.RecordCount(), 1);
  EXPECT_EQ(wu.ImportFromFile("", none), 0);
  ThbSkipMask skip_d;
  skip_d.set(3);
  EXPECT_EQ(wu.ImportFromFile("/out.csv", skip_d), 2);
  EXPECT_EQ(u.RecordCount(), 2);
  u.First();
  EXPECT_EQ(u.Fields()[0]->AsInteger(), 1);
  // With bit 3 set, column d is not copied and stays null.
  EXPECT_TRUE(u.Fields()[3]->IsNull());
}

TEST(HbMtTableTest, FailuresLeaveTableAndFileAsTheyWere) {
  test_support::MemoryEnv mem;
  test_support::FaultInjectionEnv env(&mem);
  TmtMemTable t;
  AddAbc(t);
  PlainCsv csv;
  t.SetDefaultFormat(&csv);
  ThbMtTable w(&t, "t");
  w.SetEnv(&env);
  AddRow(w, 1, "a", 1.5, "b");
  ASSERT_EQ(w.ExportToFile("/f.csv", {}), 1);
  const std::string before = mem.FileContents("/f.csv").value();
  AddRow(w, 2, "c", 2.5, "d");
  for (auto kind : {test_support::FaultKind::kWrite,
                    test_support::FaultKind::kSync,
                    test_support::FaultKind::kRename}) {
    // One operation of the given kind fails on the next export, and each time the file must still
    // hold the earlier export.
    env.FailNth(kind, 1);
    EXPECT_EQ(w.ExportToFile("/f.csv", {}), -1);
    env.ClearAll();
    EXPECT_EQ(mem.FileContents("/f.csv").value(), before);
  }
  // A file that does not convert: -1 and the rows stay.
  ASSERT_TRUE(platform::ReplaceFileContents(
                  &mem, "/bad.csv", "\"a\",\r\n\"not a number\",\r\n")
                  .ok());
  EXPECT_EQ(w.ImportFromFile("/bad.csv", {}), -1);
  // The conversion error is raised while the file is read into the temporary table, so both
  // existing rows survive.
  EXPECT_EQ(t.RecordCount(), 2);
}

}  // namespace
}  // namespace table_engine
