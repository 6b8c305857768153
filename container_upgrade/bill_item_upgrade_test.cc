/*
 * Checks the bill-item upgrade functions against tables built in memory: each test builds a fresh,
 * opened set of tables through BillTables, fills old rows with AddRow, runs one conversion and
 * reads the target fields back. Quota fee texts are written and read through the zmqf work table
 * by ZmqfText and ZmqfRows. Because the functions under test reuse that same table, a test takes
 * its text before handing the table over. Table-driven cases pin the padding, code rebuilding, fee
 * renumbering and per-unit rules with concrete numbers.
 */
#include "container_upgrade/bill_item_upgrade.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/class_library/variant.h"
#include "platform/text/ansi_text.h"
#include "table_engine/hb_mt_table.h"

namespace container_upgrade {
namespace {

using platform::Variant;
using table_engine::TmtCSVStreamFormat;
using table_engine::TmtMemTable;

// The tables of one bill-item conversion, laid out and opened.
struct BillTables {
  // Default format of the three memo work tables, so TableToText and TableFromText on them write
  // and read this CSV form.
  TmtCSVStreamFormat csv;
  TmtMemTable old_bill, bill120, gcnrzy, xmtzzy, zmqf, txb0, txb120;

  // Layouts are added while every table is still closed and has no fields, as the Define functions
  // require; only after that is each table opened.
  BillTables() {
    ConfigureMemoCsvFormat(csv);
    DefineOldBillItemTable(old_bill);
    DefineBillItem120Table(bill120);
    DefineGcnrzyTable(gcnrzy);
    DefineXmtzzyTable(xmtzzy);
    DefineZmqf120Table(zmqf);
    DefineTxb0Table(txb0);
    DefineTxb120Table(txb120);
    // The format is attached before Open, and only to the work tables that the memo and fee
    // conversions load their texts into.
    for (TmtMemTable* t : {&gcnrzy, &xmtzzy, &zmqf}) t->SetDefaultFormat(&csv);
    for (TmtMemTable* t :
         {&old_bill, &bill120, &gcnrzy, &xmtzzy, &zmqf, &txb0, &txb120}) {
      t->Open();
    }
  }
};

// Appends one row, setting the named fields.
void AddRow(TmtMemTable& t,
            const std::vector<std::pair<const char*, Variant>>& values) {
  // Fields not named in values stay null, which several tests rely on to check that nulls come
  // through a conversion unchanged.
  t.Append();
  for (const auto& [name, value] : values) {
    t.FieldByName(name)->SetAsVariant(value);
  }
  t.Post();
}

// A quota fee table text with one row per (xh, fyid); fyid -1 is left null.
std::string ZmqfText(BillTables& b,
                     const std::vector<std::pair<int, int>>& rows) {
  // Cleared first so the text holds only the rows given here, whatever an earlier call or
  // conversion left in the shared table.
  b.zmqf.ClearRecords();
  for (const auto& [xh, fyid] : rows) {
    // fymc is "fee" plus xh, so the order of rows in the written text can be checked by searching
    // for those names.
    AddRow(b.zmqf, {{"xh", Variant(xh)},
                    {"fymc", Variant("fee" + std::to_string(xh))},
                    {"fyid", fyid < 0 ? Variant::Null() : Variant(fyid)}});
  }
  std::string text;
  table_engine::TableToText(&b.zmqf, text);
  return text;
}

// (xh, fyid) of every row of a quota fee text, in xh order; fyid -1 for
// null.
std::vector<std::pair<int, int>> ZmqfRows(BillTables& b,
                                          const std::string& text) {
  // Loading replaces the table's rows; the loop then walks them in the current index order, which
  // the layout sets to xh.
  table_engine::TableFromText(text, &b.zmqf);
  std::vector<std::pair<int, int>> rows;
  for (b.zmqf.First(); !b.zmqf.Eof(); b.zmqf.Next()) {
    platform::TField* fyid = b.zmqf.FieldByName("fyid");
    rows.emplace_back(b.zmqf.FieldByName("xh")->AsInteger(),
                      fyid->IsNull() ? -1 : fyid->AsInteger());
  }
  return rows;
}

TEST(PadTest, TwoAndThreeDigitParts) {
  struct Case {
    int32_t n;
    const char* two;
    const char* three;
  };
  // Both functions take the low 16 bits as unsigned: 65536+7 becomes 7, giving "07" and "007",
  // while -1 becomes 65535, above both limits, giving "99" and "999"; 100 is already too big for
  // two digits.
  const Case cases[] = {
      {0, "00", "000"},     {3, "03", "003"},   {9, "09", "009"},
      {10, "10", "010"},    {12, "12", "012"},  {99, "99", "099"},
      {100, "99", "100"},   {120, "99", "120"}, {999, "99", "999"},
      {1000, "99", "999"},  {-1, "99", "999"},  {65536 + 7, "07", "007"},
      {65535, "99", "999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(PadTo2(c.n), c.two);
    EXPECT_EQ(PadTo3(c.n), c.three);
  }
}

TEST(RebuildCodeTest, CodeText) {
  struct Case {
    const char* bm;
    int32_t lsm;
    int32_t width;
    const char* expected;
  };
  // Trace: "00101" with lsm 7 and width 3 loses its leading "00" to "101", and "7" gets two zeros
  // to fill width 3, giving "101007". "0101" keeps its start because it does not begin with "00".
  // lsm -5 is two characters, so width 3 adds one zero before "-5".
  const Case cases[] = {
      {"00101", 7, 3, "101007"},   {"00101", 7, 0, "1017"},
      {"00101", 123, 3, "101123"}, {"00101", 1234, 3, "1011234"},
      {"0101", 12, 4, "01010012"}, {"", 7, 3, ""},
      {"00101", 0, 3, "00101"},    {"00", 5, 2, "05"},
      {"12", -5, 3, "120-5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bm + std::string("/") + std::to_string(c.lsm));
    EXPECT_EQ(RebuildCodeText(c.bm, c.lsm, c.width), c.expected);
  }
}

// Each case pins one field's position, type, size and display label; labels are written in UTF-8
// here and converted by platform::Ansi before comparing.
TEST(LayoutTest, FieldPositionsTypesAndLabels) {
  BillTables b;
  struct Case {
    TmtMemTable* table;
    int count;
    int position;
    const char* name;
    platform::TFieldType type;
    int32_t size;
    std::u8string label;
  };
  using platform::TFieldType;
  const Case cases[] = {
      {&b.old_bill, 71, 0, "ID", TFieldType::ftAutoInc, 0, u8"ID"},
      {&b.old_bill, 71, 11, "jsjc", TFieldType::ftString, 60, u8"计算式"},
      {&b.old_bill, 71, 30, "gcnrzy", TFieldType::ftMemo, 0, u8"gcnrzy"},
      {&b.old_bill, 71, 42, "deglf", TFieldType::ftFloat, 0, u8"定额管理费"},
      {&b.old_bill, 71, 43, "f1", TFieldType::ftFloat, 0, u8"f1"},
      {&b.old_bill, 71, 58, "f16", TFieldType::ftFloat, 0, u8"f16"},
      {&b.old_bill, 71, 63, "sRgfDj", TFieldType::ftDate, 0, u8"sRgfDj"},
      {&b.old_bill, 71, 70, "dj12", TFieldType::ftFloat, 0, u8"dj12"},
      {&b.bill120, 91, 9, "dwbj", TFieldType::ftInteger, 0, u8"步距"},
      {&b.bill120, 91, 13, "f1", TFieldType::ftFloat, 0, u8"f1"},
      {&b.bill120, 91, 38, "f26", TFieldType::ftFloat, 0, u8"f26"},
      {&b.bill120, 91, 39, "j1", TFieldType::ftFloat, 0, u8"定额人工基"},
      {&b.bill120, 91, 50, "j12", TFieldType::ftFloat, 0, u8"定额垂直机械基"},
      {&b.bill120, 91, 64, "j26", TFieldType::ftFloat, 0, u8"Z基"},
      {&b.bill120, 91, 70, "oldHj", TFieldType::ftFloat, 0, u8"原合价"},
      {&b.bill120, 91, 72, "czj", TFieldType::ftString, 12, u8"册章"},
      {&b.bill120, 91, 76, "jsjc", TFieldType::ftString, 100, u8"计算式"},
      {&b.bill120, 91, 90, "glids", TFieldType::ftMemo, 0, u8"glids"},
      {&b.zmqf, 9, 3, "formulaID", TFieldType::ftInteger, 0, u8"jjID"},
      {&b.zmqf, 9, 7, "fyid", TFieldType::ftInteger, 0, u8"fyid"},
      {&b.txb0, 26, 4, "qf", TFieldType::ftMemo, 0, u8"取费"},
      {&b.txb0, 26, 25, "f20", TFieldType::ftFloat, 0, u8"f20"},
      {&b.txb120, 32, 31, "f26", TFieldType::ftFloat, 0, u8"f26"},
      {&b.gcnrzy, 3, 2, "XZ", TFieldType::ftBoolean, 0, u8"XZ"},
      {&b.xmtzzy, 3, 1, "TZMC", TFieldType::ftString, 50, u8"TZMC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT rather than EXPECT, so a wrong field count ends the case before Fields() is indexed
    // at a position the table may not have.
    ASSERT_EQ(c.table->FieldCount(), c.count);
    platform::TField* f = c.table->Fields()[c.position];
    EXPECT_EQ(f->FieldName(), c.name);
    EXPECT_EQ(f->DataType(), c.type);
    EXPECT_EQ(f->Size(), c.size);
    EXPECT_EQ(f->DisplayLabel(), platform::Ansi(c.label));
  }
  // The second index of the 120 table is the one on bm; formulaID in the quota fee table defaults
  // to -1, and the layouts leave ProgressFlags empty.
  EXPECT_EQ(b.bill120.IndexDefs().Count(), 2);
  EXPECT_EQ(b.bill120.IndexDefs().Items(1).Fields(), "bm");
  EXPECT_EQ(b.zmqf.FieldByName("formulaID")->DefaultExpression(), "-1");
  EXPECT_TRUE(b.old_bill.ProgressFlags().Empty());
}

TEST(RemapFeeIdsTest, RenumbersFeeIdsInXhOrder) {
  BillTables b;
  // Rows given out of xh order; null fyid stays null.
  const std::string text =
      ZmqfText(b, {{3, 43}, {1, 14}, {2, 42}, {5, 70}, {4, -1}, {6, 11}});
  const std::string out = RemapFeeIdsWith(text, b.zmqf);
  // Renumbering: 14 becomes 11, and 43 and 70 become 13 and 40 (minus 30 above 42). 42 and 11 are
  // kept as they are, and xh 4's null fyid stays null. Rows come back sorted by xh.
  const std::vector<std::pair<int, int>> expected = {{1, 11}, {2, 42}, {3, 13},
                                                     {4, -1}, {5, 40}, {6, 11}};
  EXPECT_EQ(ZmqfRows(b, out), expected);
  // The text is written in xh order.
  EXPECT_LT(out.find("fee1"), out.find("fee3"));
  // An empty text gives an empty result, not a text with only a header line.
  EXPECT_EQ(RemapFeeIdsWith("", b.zmqf), "");
}

TEST(RemapFeeIdsTest, CsvTextHasLabelsAndNoDefinitions) {
  BillTables b;
  const std::string out = RemapFeeIdsWith(ZmqfText(b, {{1, 14}}), b.zmqf);
  // The output holds no "@@" and starts with the quoted display label of the first column and a
  // comma, so the header line carries labels rather than field names.
  EXPECT_EQ(out.find("@@"), std::string::npos);
  EXPECT_EQ(out.rfind("\"" + platform::Ansi(u8"序号") + "\",", 0), 0u) << out;
}

TEST(RemapFeeIdsTest, UnreadableTextRaises) {
  BillTables b;
  // An integer column holding a word.
  const std::string text =
      "\"" + platform::Ansi(u8"序号") + "\",\r\n\"abc\",\r\n";
  // The xh column is found by its display label, and the word in it fails to read; any exception
  // is accepted because the CSV reader decides which one is raised.
  EXPECT_ANY_THROW(RemapFeeIdsWith(text, b.zmqf));
}

TEST(RebuildMemoTest, WorkContentAndFeatureTexts) {
  BillTables b;
  // The same gcnrzy and xmtzzy tables later serve the rebuild functions as work tables, so their
  // CSV texts are taken before any old row is built.
  AddRow(b.gcnrzy, {{"Mc", Variant("A")}, {"XZ", Variant(true)}});
  AddRow(b.gcnrzy, {{"Mc", Variant("B")}, {"XZ", Variant(false)}});
  std::string gcnrzy;
  table_engine::TableToText(&b.gcnrzy, gcnrzy);
  AddRow(b.xmtzzy, {{"TZMC", Variant("k1")}, {"TZZ", Variant("v1")}});
  // TZZ is left null here; the rebuilt line still gets its "=", as in "k2=".
  AddRow(b.xmtzzy, {{"TZMC", Variant("k2")}});
  std::string xmtzzy;
  table_engine::TableToText(&b.xmtzzy, xmtzzy);

  // A bill row whose memos hold the two CSV texts, and whose bm and lsm feed the code rebuild.
  AddRow(b.old_bill, {{"nodetype", Variant(3)},
                      {"gcnrzy", Variant(gcnrzy)},
                      {"xmtzzy", Variant(xmtzzy)},
                      {"bm", Variant("00101")},
                      {"lsm", Variant(7)}});
  AddRow(b.old_bill, {{"nodetype", Variant(3)}});
  b.old_bill.First();
  // The rebuild functions act on the current row, so the cursor is placed with First and later
  // Next.
  RebuildGcnrzyOfRow(b.old_bill, b.gcnrzy);
  RebuildXmtzzyOfRow(b.old_bill, b.xmtzzy);
  RebuildCodeOfRow(b.old_bill, 3);
  // XZ true puts "!" before A, and each line ends with CR LF.
  EXPECT_EQ(b.old_bill.FieldByName("gcnrzy")->AsString(), "!A\r\nB\r\n");
  EXPECT_EQ(b.old_bill.FieldByName("xmtzzy")->AsString(), "k1=v1\r\nk2=\r\n");
  EXPECT_EQ(b.old_bill.FieldByName("bm")->AsString(), "101007");
  // Empty memos stay empty.
  b.old_bill.Next();
  RebuildGcnrzyOfRow(b.old_bill, b.gcnrzy);
  RebuildXmtzzyOfRow(b.old_bill, b.xmtzzy);
  RebuildCodeOfRow(b.old_bill, 3);
  // bm is null as well, so the code rebuild leaves it untouched.
  EXPECT_TRUE(b.old_bill.FieldByName("gcnrzy")->IsNull());
  EXPECT_TRUE(b.old_bill.FieldByName("xmtzzy")->IsNull());
  EXPECT_TRUE(b.old_bill.FieldByName("bm")->IsNull());
}

TEST(ConvertBillItemRowsTest, AmountsPerUnitAndTwinColumns) {
  struct Case {
    int nodetype;
    double gcl;
    int jdlb;
    double f3, expected_f3;
    double expected_j1;
    std::optional<double> expected_j2;
  };
  // Amounts are divided by gcl for node types 3 and 4: f3 of 10 over gcl 2 gives 5, and dergf 8
  // arrives in j1 as 4. Quantity 0 and node types 1 and 2 keep the amounts. Bit 0x80 or 0x100 also
  // gives j2 the converted j1, while 0x200 alone gives no twin.
  const Case cases[] = {
      {4, 2, 0, 10, 5, 4, std::nullopt},      // per unit
      {4, 0, 0, 10, 10, 8, std::nullopt},     // quantity 0: kept
      {2, 2, 0, 10, 10, 8, std::nullopt},     // node type 2: kept
      {3, 4, 0x100, 10, 2.5, 2, 2},           // twins, divided as well
      {4, 2, 0x80, 10, 5, 4, 4},              // the other twin bit
      {4, 2, 0x200, 10, 5, 4, std::nullopt},  // no twin bit
      {1, 0, 0x180, 10, 10, 8, 8},            // twins, kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.nodetype << "/" << c.gcl << "/" << c.jdlb);
    // A fresh set of tables per case, so each conversion sees exactly one old row.
    BillTables b;
    AddRow(b.old_bill, {{"nodetype", Variant(c.nodetype)},
                        {"gcl", Variant(c.gcl)},
                        {"jdlb", Variant(c.jdlb)},
                        {"f3", Variant(c.f3)},
                        {"dergf", Variant(8.0)}});
    ConvertBillItemRows(b.old_bill, b.bill120, b.zmqf);
    ASSERT_EQ(b.bill120.RecordCount(), 1);
    b.bill120.First();
    EXPECT_DOUBLE_EQ(b.bill120.FieldByName("f3")->AsFloat(), c.expected_f3);
    EXPECT_DOUBLE_EQ(b.bill120.FieldByName("j1")->AsFloat(), c.expected_j1);
    platform::TField* j2 = b.bill120.FieldByName("j2");
    EXPECT_EQ(j2->IsNull(), !c.expected_j2.has_value());
    if (c.expected_j2) {
      EXPECT_DOUBLE_EQ(j2->AsFloat(), *c.expected_j2);
    }
    // Null amounts stay null.
    EXPECT_TRUE(b.bill120.FieldByName("f4")->IsNull());
    EXPECT_TRUE(b.bill120.FieldByName("j3")->IsNull());
  }
}

TEST(ConvertBillItemRowsTest, ChapterStringFromThreeCodeParts) {
  struct Case {
    int cm, zm, jm;
    const char* czj;
  };
  // czj is cm and zm in two digits each and jm in three, capped as PadTo2 and PadTo3 cap them: 3,
  // 12, 45 gives "03"+"12"+"045", cm 120 gives "99" and jm 1000 gives "999".
  const Case cases[] = {{3, 12, 45, "0312045"},
                        {120, 12, 45, "9912045"},
                        {3, 12, 1000, "0312999"},
                        {0, 0, 0, "0000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.czj);
    BillTables b;
    AddRow(
        b.old_bill,
        {{"cm", Variant(c.cm)}, {"zm", Variant(c.zm)}, {"jm", Variant(c.jm)}});
    ConvertBillItemRows(b.old_bill, b.bill120, b.zmqf);
    b.bill120.First();
    EXPECT_EQ(b.bill120.FieldByName("czj")->AsString(), c.czj);
  }
}

TEST(ConvertBillItemRowsTest, CopiesRenamesAndLeavesOthersEmpty) {
  BillTables b;
  const std::string fees = ZmqfText(b, {{1, 14}, {2, 50}});
  // A quota item (node type 5) with gcl 0, so its amounts are copied without division; its qfcx
  // holds a fee text with fyid 14 and 50.
  AddRow(b.old_bill, {{"ID", Variant(7)},
                      {"pid", Variant(3)},
                      {"level", Variant(2)},
                      {"nodetype", Variant(5)},
                      {"xh", Variant("1.1")},
                      {"bm", Variant("A-1")},
                      {"mc", Variant(platform::Ansi(u8"挖土方"))},
                      {"dw", Variant("m3")},
                      {"gcl", Variant(0.0)},
                      {"oldhj", Variant(12.5)},
                      {"hsbz", Variant(1)},
                      {"xtkid", Variant(9)},
                      {"dwbj", Variant(4)},
                      {"sjsm", Variant("dropped")},
                      {"lsm", Variant(99)},
                      {"deglf", Variant(3.0)},
                      {"qfcx", Variant(fees)},
                      {"f16", Variant(16.0)},
                      {"deczjxf", Variant(6.0)},
                      {"deqtf", Variant(7.0)}});
  AddRow(
      b.old_bill,
      {{"ID", Variant(8)}, {"nodetype", Variant(4)}, {"qfcx", Variant(fees)}});
  ConvertBillItemRows(b.old_bill, b.bill120, b.zmqf);
  ASSERT_EQ(b.bill120.RecordCount(), 2);
  b.bill120.First();
  TmtMemTable& n = b.bill120;
  EXPECT_EQ(n.FieldByName("ID")->AsInteger(), 7);
  EXPECT_EQ(n.FieldByName("pid")->AsInteger(), 3);
  EXPECT_EQ(n.FieldByName("level")->AsInteger(), 2);
  EXPECT_EQ(n.FieldByName("nodetype")->AsInteger(), 5);
  EXPECT_EQ(n.FieldByName("xh")->AsString(), "1.1");
  EXPECT_EQ(n.FieldByName("bm")->AsString(), "A-1");
  EXPECT_EQ(n.FieldByName("mc")->AsString(), platform::Ansi(u8"挖土方"));
  EXPECT_EQ(n.FieldByName("dw")->AsString(), "m3");
  // Renamed on the way: oldhj into oldHj, deczjxf into j12 and deqtf into j7.
  EXPECT_DOUBLE_EQ(n.FieldByName("oldHj")->AsFloat(), 12.5);
  EXPECT_EQ(n.FieldByName("hsbz")->AsInteger(), 1);
  EXPECT_EQ(n.FieldByName("xtkid")->AsInteger(), 9);
  EXPECT_EQ(n.FieldByName("dwbj")->AsInteger(), 4);
  EXPECT_DOUBLE_EQ(n.FieldByName("f16")->AsFloat(), 16.0);
  EXPECT_DOUBLE_EQ(n.FieldByName("j12")->AsFloat(), 6.0);
  EXPECT_DOUBLE_EQ(n.FieldByName("j7")->AsFloat(), 7.0);
  // The fee text from qfcx lands in zmqf renumbered: 14 becomes 11, and 50 drops by 30 to 20.
  const std::vector<std::pair<int, int>> remapped = {{1, 11}, {2, 20}};
  EXPECT_EQ(ZmqfRows(b, n.FieldByName("zmqf")->AsString()), remapped);
  // Fields with no source in the old row stay null rather than being set to 0 or an empty string.
  for (const char* name : {"jdxx", "glid", "f17", "f26", "j9", "j10", "j11",
                           "j14", "j26", "u", "v", "w", "glgcl", "glids"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(n.FieldByName(name)->IsNull());
  }
  // A row that is not a quota item gets no fee table.
  n.Next();
  EXPECT_EQ(n.FieldByName("ID")->AsInteger(), 8);
  EXPECT_TRUE(n.FieldByName("zmqf")->IsNull());
}

TEST(CopyTwinFeeColumnsTest, OnlyRowsWithTwinBits) {
  BillTables b;
  // 0x80 and 0x100 each fall inside the 0x180 mask and 0x200 outside it, so only the second and
  // third rows should get twins.
  for (int jdlb : {0, 0x80, 0x100, 0x200}) {
    AddRow(b.bill120, {{"jdlb", Variant(jdlb)},
                       {"j1", Variant(1.0)},
                       {"j3", Variant(3.0)},
                       {"j5", Variant(5.0)},
                       {"j12", Variant(12.0)},
                       {"j7", Variant(7.0)}});
  }
  CopyTwinFeeColumns(b.bill120);
  const bool expected[] = {false, true, true, false};
  int row = 0;
  // row advances together with Next, so it indexes expected for the row under the cursor.
  for (b.bill120.First(); !b.bill120.Eof(); b.bill120.Next(), ++row) {
    SCOPED_TRACE(row);
    for (const auto& [from, to] :
         std::vector<std::pair<const char*, const char*>>{{"j1", "j2"},
                                                          {"j3", "j4"},
                                                          {"j5", "j6"},
                                                          {"j12", "j13"},
                                                          {"j7", "j8"}}) {
      platform::TField* twin = b.bill120.FieldByName(to);
      EXPECT_EQ(twin->IsNull(), !expected[row]);
      if (expected[row]) {
        EXPECT_DOUBLE_EQ(twin->AsFloat(),
                         b.bill120.FieldByName(from)->AsFloat());
      }
    }
  }
}

TEST(ConvertSpecialItemRowsTest, CopiesByPositionAndRenumbersFees) {
  BillTables b;
  const std::string fees = ZmqfText(b, {{1, 44}});
  // The old ID at position 0 is not among the copied fields 1..25, so the new ID stays null. f20
  // is the last field copied, and f21 exists only in the new layout.
  AddRow(b.txb0, {{"ID", Variant(5)},
                  {"TXH", Variant("T1")},
                  {"MC", Variant("special")},
                  {"bz", Variant("note")},
                  {"qf", Variant(fees)},
                  {"script", Variant("x=1")},
                  {"f1", Variant(1.5)},
                  {"f20", Variant(20.0)}});
  AddRow(b.txb0, {{"TXH", Variant("T2")}});
  ConvertSpecialItemRows(b.txb0, b.txb120, b.zmqf);
  ASSERT_EQ(b.txb120.RecordCount(), 2);
  b.txb120.First();
  EXPECT_TRUE(b.txb120.FieldByName("ID")->IsNull());
  EXPECT_EQ(b.txb120.FieldByName("TXH")->AsString(), "T1");
  EXPECT_EQ(b.txb120.FieldByName("MC")->AsString(), "special");
  EXPECT_EQ(b.txb120.FieldByName("bz")->AsString(), "note");
  EXPECT_EQ(b.txb120.FieldByName("script")->AsString(), "x=1");
  EXPECT_DOUBLE_EQ(b.txb120.FieldByName("f1")->AsFloat(), 1.5);
  EXPECT_DOUBLE_EQ(b.txb120.FieldByName("f20")->AsFloat(), 20.0);
  EXPECT_TRUE(b.txb120.FieldByName("f21")->IsNull());
  // fyid 44 is above 42, so it drops by 30 to 14.
  const std::vector<std::pair<int, int>> remapped = {{1, 14}};
  EXPECT_EQ(ZmqfRows(b, b.txb120.FieldByName("qf")->AsString()), remapped);
  b.txb120.Next();
  EXPECT_EQ(b.txb120.FieldByName("TXH")->AsString(), "T2");
  // A row without qf keeps qf null instead of receiving an empty fee text.
  EXPECT_TRUE(b.txb120.FieldByName("qf")->IsNull());
}

TEST(ConvertRowsTest, ShortStoredLayoutRaises) {
  BillTables b;
  TmtMemTable short_table;
  // A table with only an ID field is shorter than either old layout, so both conversions raise
  // platform::Exception.
  short_table.FieldDefs().Add("ID", platform::TFieldType::ftInteger);
  short_table.Open();
  AddRow(short_table, {{"ID", Variant(1)}});
  EXPECT_THROW(ConvertBillItemRows(short_table, b.bill120, b.zmqf),
               platform::Exception);
  EXPECT_THROW(ConvertSpecialItemRows(short_table, b.txb120, b.zmqf),
               platform::Exception);
}

}  // namespace
}  // namespace container_upgrade
