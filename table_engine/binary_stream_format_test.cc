#include "table_engine/binary_stream_format.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/class_library/field.h"
#include "platform/text/ansi_text.h"
#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "testing/byte_builder.h"

namespace table_engine {
namespace {

using platform::Ansi;
using platform::TMemoryStream;
using platform::TReadOnlyMemoryStream;
using test_support::ParseHex;
using test_support::ToHex;

std::string Fixture(const std::string& name) {
  const std::string path = std::string(BL_SOURCE_DIR) +
                           "/table_engine/binary_stream_format_testdata/" +
                           name + ".hex";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream text;
  text << in.rdbuf();
  return ParseHex(text.str());
}

std::string Save(TmtMemTable& t, TmtBinaryStreamFormat& f) {
  TMemoryStream s;
  WriteToStreamWith(t, s, &f);
  return std::string(s.Bytes());
}

std::string Save(TmtMemTable& t) {
  TmtBinaryStreamFormat f;
  return Save(t, f);
}

void Load(TmtMemTable& t, const std::string& bytes) {
  TReadOnlyMemoryStream s(bytes);
  TmtBinaryStreamFormat f;
  ReadFromStreamWith(t, s, &f);
}

// A save reads each text into one reused string: the value given is the
// field's text, for every kind of field, null and full-size values too.
TEST(BinaryStreamFormatTest, FieldTextIntoAReusedString) {
  TmtMemTable t;
  t.FieldDefs().Add("S", TFieldType::ftString, 20);
  t.FieldDefs().Add("X", TFieldType::ftFixedChar, 4);
  t.FieldDefs().Add("I", TFieldType::ftInteger);
  t.FieldDefs().Add("M", TFieldType::ftMemo);
  t.Open();
  t.Append();
  t.FieldByName("S")->SetAsString(Ansi(u8"二十个字节的文本内容ab"));
  t.FieldByName("X")->SetAsString("abcd");
  t.FieldByName("I")->SetAsInteger(-7);
  t.FieldByName("M")->SetAsString(std::string(300, 'm'));
  t.Post();
  t.Append();
  t.Post();  // every field null
  std::string reused = "an earlier value longer than any of these texts";
  for (bool first : {true, false}) {
    first ? t.First() : t.Last();
    for (const char* name : {"S", "X", "I", "M"}) {
      SCOPED_TRACE(name);
      const platform::TField* f = t.FieldByName(name);
      f->AsStringTo(&reused);
      EXPECT_EQ(reused, f->AsString());
      EXPECT_EQ(reused.empty(), !first);
    }
  }
}

// The twelve bytes of a record with Integer 1 and String "ab".
TEST(BinaryStreamFormatTest, RecordBytes) {
  TmtMemTable t;
  t.FieldDefs().Add("ID", TFieldType::ftInteger);
  t.FieldDefs().Add("NAME", TFieldType::ftString, 20);
  t.Open();
  t.Append();
  t.FieldByName("ID")->SetAsInteger(1);
  t.FieldByName("NAME")->SetAsString("ab");
  t.Post();
  const std::string bytes = Save(t);
  EXPECT_EQ(ToHex(bytes.substr(bytes.size() - 13, 12)),
            "01 02 00 08 02 01 08 06 02 61 62 00");
  EXPECT_EQ(ToHex(bytes.substr(0, 7)), "54 50 46 30 03 fb 00");
}

// Every golden fixture is read into a table and written back byte for byte.
TEST(BinaryStreamFormatTest, GoldenFixturesThroughTable) {
  for (const char* name :
       {"minimal", "mixed", "integers", "floats", "currency", "dates", "memo",
        "empty", "indexes", "deltas", "old_251"}) {
    SCOPED_TRACE(name);
    const std::string bytes = Fixture(name);
    TmtMemTable t;
    try {
      Load(t, bytes);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    TmtBinaryStreamFormat f;
    if (std::string(name) == "deltas") {
      f.SetsfDeltas(f.sfDeltas().Include(TmtSfDeltas::sfSaveDeltas));
      f.SetsfDontFilterDeltas(f.sfDontFilterDeltas().Include(
          TmtSfDontFilterDeltas::sfSaveDontFilterDeltas));
    }
    std::string want = bytes;
    if (std::string(name) == "deltas") {
      // The record filter hides deleted records, so the deleted one is not
      // written back.
      want = bytes.substr(0, bytes.size() - 15) + '\0';
    }
    EXPECT_EQ(ToHex(Save(t, f)), ToHex(want));
  }
}

TEST(BinaryStreamFormatTest, MixedFieldByField) {
  TmtMemTable t;
  Load(t, Fixture("mixed"));
  ASSERT_EQ(t.Fields().Count(), 8);
  EXPECT_EQ(t.FieldByName("NAME")->DisplayLabel(), Ansi(u8"名称"));
  // The auto-increment counter rises to the largest value read.
  EXPECT_EQ(t.Store()->LastAutoInc(), 3);
  EXPECT_TRUE(t.FieldByName("QTY")->Required());
  EXPECT_TRUE(t.FieldByName("FLAG")->ReadOnly());
  EXPECT_EQ(t.FieldByName("CALC")->FieldKind(), TFieldKind::fkInternalCalc);
  EXPECT_EQ(t.FieldByName("CALC")->DefaultExpression(), "0");
  t.First();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 1);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), Ansi(u8"钢筋混凝土"));
  EXPECT_EQ(t.FieldByName("PRICE")->AsFloat(), 12.5);
  EXPECT_EQ(t.FieldByName("QTY")->AsInteger(), 3);
  EXPECT_EQ(t.FieldByName("MEMO")->AsString(), "plain memo");
  EXPECT_TRUE(t.FieldByName("FLAG")->AsBoolean());
  EXPECT_EQ(t.FieldByName("AMT")->AsCurrency().raw(), 123456);
  t.Next();
  EXPECT_TRUE(t.FieldByName("PRICE")->IsNull());
  EXPECT_TRUE(t.FieldByName("QTY")->IsNull());
  t.Next();
  EXPECT_EQ(t.FieldByName("MEMO")->AsString(), Ansi(u8"备注"));
  EXPECT_EQ(t.FieldByName("AMT")->AsCurrency().raw(), -15000);
}

TEST(BinaryStreamFormatTest, OlderVersionsLoadLikeCurrent) {
  const std::string current = Fixture("old_251");
  for (int v : {100, 230, 249, 250}) {
    SCOPED_TRACE(v);
    TmtMemTable t;
    Load(t, Fixture("old_" + std::to_string(v)));
    EXPECT_EQ(ToHex(Save(t)), ToHex(current));
  }
}

TEST(BinaryStreamFormatTest, TruncationAtEveryOffsetFails) {
  const std::string bytes = Fixture("mixed");
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string head = bytes.substr(0, cut);
    TmtMemTable t;
    try {
      Load(t, head);
      ADD_FAILURE() << "loaded";
    } catch (const platform::EReadError& e) {
      EXPECT_EQ(e.Message(), platform::kSReadError);
    }
  }
}

TEST(BinaryStreamFormatTest, MismatchedDefinitionsWithoutLoadDefRaise) {
  TmtMemTable t;
  t.FieldDefs().Add("A", TFieldType::ftString, 10);
  t.Open();
  const std::string bytes = Fixture("minimal");
  TReadOnlyMemoryStream s(bytes);
  TmtBinaryStreamFormat f;
  f.SetsfDef(f.sfDef().Exclude(TmtSfDef::sfLoadDef));
  try {
    ReadFromStreamWith(t, s, &f);
    ADD_FAILURE() << "loaded";
  } catch (const platform::EReadError& e) {
    EXPECT_EQ(e.Message(), platform::kSInvalidPropertyValue);
  }
}

TEST(BinaryStreamFormatTest, LoadLimitAndSaveLimit) {
  TmtMemTable t;
  Load(t, Fixture("integers"));
  EXPECT_EQ(t.RecordCount(), 16);
  t.SetSaveLimit(10);
  TmtBinaryStreamFormat f;
  const std::string ten = Save(t, f);
  EXPECT_FALSE(t.SavedCompletely());
  EXPECT_EQ(t.Transfer().SaveCount, 10);
  TmtMemTable u;
  u.SetLoadLimit(5);
  TReadOnlyMemoryStream s(ten);
  TmtBinaryStreamFormat g;
  ReadFromStreamWith(u, s, &g);
  EXPECT_EQ(u.RecordCount(), 5);
  EXPECT_FALSE(u.LoadedCompletely());
}

TEST(BinaryStreamFormatTest, TwoTablesInOneStream) {
  const std::string a = Fixture("mixed"), b = Fixture("minimal");
  const std::string both = a + b;
  TReadOnlyMemoryStream s(both);
  TmtMemTable t1, t2;
  TmtBinaryStreamFormat f;
  f.SetsfFromStart(f.sfFromStart().Exclude(TmtSfFromStart::sfLoadFromStart));
  ReadFromStreamWith(t1, s, &f);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(a.size()));
  ReadFromStreamWith(t2, s, &f);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(both.size()));
  EXPECT_EQ(t1.RecordCount(), 3);
  EXPECT_EQ(t2.RecordCount(), 1);
}

std::string Header() { return ParseHex("54 50 46 30 03 fb 00"); }

// A field definition in the current layout.
std::string FieldDefHex(const std::string& name, const std::string& type,
                        int size) {
  std::string s;
  auto str = [&s](const std::string& x) {
    s += '\x06';
    s += static_cast<char>(x.size());
    s += x;
  };
  str(name);
  str(type);
  s += '\x02';
  s += static_cast<char>(size);
  str(name);
  str("");
  s += ParseHex("02 0a 08 08");
  str("Data");
  str("");
  return s;
}

TEST(BinaryStreamFormatTest, EmptyTableAndNullBytes) {
  TmtMemTable t;
  t.FieldDefs().Add("ID", TFieldType::ftInteger);
  t.Open();
  std::string bytes = Save(t);
  EXPECT_EQ(ToHex(bytes),
            ToHex(Header() + "\x01" + FieldDefHex("ID", "Integer", 0) +
                  ParseHex("00 01 00 01 00")));
  t.Append();
  t.Post();  // ID stays null
  bytes = Save(t);
  EXPECT_EQ(ToHex(bytes.substr(bytes.size() - 6)), "01 02 00 09 00 00");
  EXPECT_EQ(bytes.back(), '\0');
}

TEST(BinaryStreamFormatTest, ZeroDateAndMidnightLoadAsNull) {
  const std::string bytes = Header() + "\x01" + FieldDefHex("D", "Date", 0) +
                            FieldDefHex("T", "Time", 0) +
                            ParseHex(
                                "00 01 00 01 01 02 00"
                                "08 05 00 00 00 00 00 00 00 00 00 00"
                                "08 05 00 00 00 00 00 00 00 00 00 00 00 00");
  TmtMemTable t;
  Load(t, bytes);
  t.First();
  EXPECT_TRUE(t.FieldByName("D")->IsNull());
  EXPECT_TRUE(t.FieldByName("T")->IsNull());
}

TEST(BinaryStreamFormatTest, UnknownTypeKeepsEarlierFieldsAndReopens) {
  for (const char* bad : {"WideString", "Variant", "string"}) {
    SCOPED_TRACE(bad);
    const std::string bytes =
        Header() + "\x01" + FieldDefHex("ID", "Integer", 0) +
        FieldDefHex("X", bad, 0) + ParseHex("00 01 00 01 00");
    TmtMemTable t;
    try {
      Load(t, bytes);
      ADD_FAILURE() << "loaded";
    } catch (const EMemTableError& e) {
      EXPECT_EQ(e.Message(), std::string("Unknown field type (") + bad + ")");
    }
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(t.Fields().Count(), 1);
  }
}

TEST(BinaryStreamFormatTest, DuplicateFieldNameIsRefused) {
  const std::string bytes =
      Header() + "\x01" + FieldDefHex("ID", "Integer", 0) +
      FieldDefHex("id", "Date", 0) + ParseHex("00 01 00 01 00");
  TmtMemTable t;
  try {
    Load(t, bytes);
    ADD_FAILURE() << "loaded";
  } catch (const platform::EReadError& e) {
    EXPECT_EQ(e.Message(), platform::kSInvalidPropertyValue);
  }
  EXPECT_EQ(t.Fields().Count(), 1);
}

// Without sfSaveData only changed records travel, and of the data fields
// only the blob one (sfSaveBlobs admits it on its own).
TEST(BinaryStreamFormatTest, WithoutSaveDataOnlyChangedRecords) {
  TmtMemTable t;
  Load(t, Fixture("mixed"));  // statuses 0, 2, 1
  TmtBinaryStreamFormat f;
  f.SetsfData(f.sfData().Exclude(TmtSfData::sfSaveData));
  const std::string bytes = Save(t, f);
  EXPECT_EQ(ToHex(bytes),
            ToHex(Header() + "\x01" + FieldDefHex("MEMO", "Memo", 0) +
                  ParseHex("00 01 00 01"
                           "01 02 02 09 00"  // inserted, memo null
                           "01 02 01 08 14 06 00 00 00 e5 a4 87 e6 b3 a8 00"
                           "00")));
}

TEST(BinaryStreamFormatTest, DeltasKeepVersionsAndCountDeleted) {
  TmtMemTable t;
  Load(t, Fixture("deltas"));
  EXPECT_EQ(t.Store()->MarkedDeletedCount(), 1);
  TmtRecord* r = t.Store()->RecordSlots()[0];
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ChangeState, 1);
  ASSERT_NE(r->OlderVersion, nullptr);
  EXPECT_EQ(r->OlderVersion->ChangeState, 0);
  EXPECT_EQ(t.Store()->RecordSlots()[1]->ChangeState, 3);
}

// Loading more records into a filled table keeps the stored
// auto-increment values (as the CSV text does) and never lowers the
// counter, so the next new record gets a number above all present.
TEST(BinaryStreamFormatTest, AutoIncCounterNeverFallsBelowExistingRecords) {
  const std::string bytes = Fixture("mixed");  // AutoInc ID 1..3
  TmtMemTable t;
  Load(t, bytes);
  t.Append();
  t.FieldByName("QTY")->SetAsInteger(1);  // required
  t.Post();                               // ID 4
  EXPECT_EQ(t.Store()->LastAutoInc(), 4);
  TReadOnlyMemoryStream s(bytes);
  TmtBinaryStreamFormat f;
  f.SetsfDef(f.sfDef().Exclude(TmtSfDef::sfLoadDef));
  ReadFromStreamWith(t, s, &f);
  EXPECT_EQ(t.Store()->LastAutoInc(), 4);
  std::vector<int32_t> ids;
  for (t.First(); !t.Eof(); t.Next())
    ids.push_back(t.FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 1, 2, 3}));
  t.Append();
  t.FieldByName("QTY")->SetAsInteger(1);
  t.Post();
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 5);
}

// Loaded records go to new slots after the last one: slots freed by
// deletions are not reused, so the loaded records follow the table's own
// in row order.
TEST(BinaryStreamFormatTest, LoadedRecordsFollowInNewSlots) {
  TmtMemTable src;
  src.FieldDefs().Add("NAME", TFieldType::ftString, 10);
  src.Open();
  for (const char* name : {"L1", "L2"}) {
    src.Append();
    src.FieldByName("NAME")->SetAsString(name);
    src.Post();
  }
  const std::string bytes = Save(src);

  TmtMemTable t;
  t.FieldDefs().Add("NAME", TFieldType::ftString, 10);
  t.Open();
  for (const char* name : {"r0", "r1", "r2"}) {
    t.Append();
    t.FieldByName("NAME")->SetAsString(name);
    t.Post();
  }
  t.First();
  t.Next();
  t.Delete();  // r1: slot 1 is free
  TReadOnlyMemoryStream s(bytes);
  TmtBinaryStreamFormat f;
  f.SetsfDef(f.sfDef().Exclude(TmtSfDef::sfLoadDef));
  ReadFromStreamWith(t, s, &f);
  std::string names;
  for (t.First(); !t.Eof(); t.Next())
    names += t.FieldByName("NAME")->AsString() + " ";
  EXPECT_EQ(names, "r0 r2 L1 L2 ");
  ASSERT_EQ(t.Store()->RecordSlots().size(), 5u);
  EXPECT_EQ(t.Store()->RecordSlots()[1], nullptr);
  EXPECT_EQ(t.Store()->FreeSlots(), std::vector<int32_t>{1});
}

// Without sfLoadDef a closed table whose definitions match the stream is
// opened once the stream's definitions have been read.
TEST(BinaryStreamFormatTest, ClosedTableOpensWithoutLoadDef) {
  const std::string bytes = Fixture("old_251");
  TmtMemTable src;
  Load(src, bytes);
  TmtMemTable t;
  for (int32_t i = 0; i < src.FieldDefs().Count(); ++i) {
    const platform::TFieldDef& d = src.FieldDefs().Items(i);
    t.FieldDefs().Add(d.Name(), d.DataType(), d.Size(), d.Required());
  }
  ASSERT_FALSE(t.Active());
  TReadOnlyMemoryStream s(bytes);
  TmtBinaryStreamFormat f;
  f.SetsfDef(f.sfDef().Exclude(TmtSfDef::sfLoadDef));
  ReadFromStreamWith(t, s, &f);
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.RecordCount(), 2);
  t.First();
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "first");
}

// Index definitions read with sfLoadDef replace the table's index objects
// at the end of the load, also when the stream holds no field definitions
// (the table is not reopened then).
TEST(BinaryStreamFormatTest, LoadedIndexDefinitionsReplaceTheIndexes) {
  TmtMemTable src;
  src.FieldDefs().Add("ID", TFieldType::ftInteger);
  src.FieldDefs().Add("NAME", TFieldType::ftString, 10);
  src.Open();
  src.DefineIndex("BYNAME", "NAME", {});
  TmtBinaryStreamFormat no_fields;
  no_fields.SetsfDef({TmtSfDef::sfLoadDef});  // index definitions only
  const std::string bytes = Save(src, no_fields);

  TmtMemTable t;
  t.FieldDefs().Add("ID", TFieldType::ftInteger);
  t.FieldDefs().Add("NAME", TFieldType::ftString, 10);
  t.Open();
  t.DefineIndex("BYID", "ID", {});
  Load(t, bytes);
  ASSERT_EQ(t.IndexDefs().Count(), 1);
  EXPECT_EQ(t.IndexDefs().Items(0).Name(), "BYNAME");
  EXPECT_NE(t.Indexes().IndexByName("BYNAME"), nullptr);
  EXPECT_EQ(t.Indexes().IndexByName("BYID"), nullptr);
}

// The index objects made from loaded index definitions are filled once, by
// the finish step's rebuild of every index: each record passes the index
// filter once per index, with or without the table reopened by field
// definitions. An index without a definition in the stream goes, the
// current one included.
TEST(BinaryStreamFormatTest, LoadedIndexDefinitionsAreBuiltOnce) {
  TmtMemTable src;
  src.FieldDefs().Add("ID", TFieldType::ftInteger);
  src.FieldDefs().Add("NAME", TFieldType::ftString, 10);
  src.Open();
  src.DefineIndex("BYNAME", "NAME", {});
  int id = 0;
  for (const char* name : {"d", "b", "e", "a", "c"}) {
    src.Append();
    src.FieldByName("ID")->SetAsInteger(++id);
    src.FieldByName("NAME")->SetAsString(name);
    src.Post();
  }
  for (bool field_defs : {true, false}) {
    SCOPED_TRACE(field_defs);
    TmtBinaryStreamFormat saver;
    if (!field_defs) saver.SetsfDef({TmtSfDef::sfLoadDef});
    const std::string bytes = Save(src, saver);
    TmtMemTable t;
    t.FieldDefs().Add("ID", TFieldType::ftInteger);
    t.FieldDefs().Add("NAME", TFieldType::ftString, 10);
    t.Open();
    // The current index has no definition in the stream: the table falls
    // back to row order.
    t.DefineIndex("BYID", "ID", {});
    t.SetIndexName("BYID");
    int admitted = 0;
    t.SetOnFilterIndex([&](platform::TDataSet*, TmtIndex* index, bool&) {
      if (index->IdxName() == "BYNAME") ++admitted;
    });
    Load(t, bytes);
    EXPECT_EQ(admitted, 5);
    EXPECT_EQ(t.Indexes().IndexByName("BYID"), nullptr);
    EXPECT_EQ(t.CurrentIndex(), t.Indexes().RowOrderIndex());
    auto names = [&t] {
      std::string out;
      for (t.First(); !t.Eof(); t.Next())
        out += t.FieldByName("NAME")->AsString();
      return out;
    };
    EXPECT_EQ(names(), "dbeac");
    t.SetIndexName("BYNAME");
    EXPECT_EQ(names(), "abcde");
  }
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Raw-byte fields pass through the text rule: bytes that are code page 936
// text and convert back exactly travel as the text types write them (7-bit
// bytes with tag 6, other text as UTF-8 with tag 20); any other bytes stay
// raw with tag 6 or 12. Every value reads back byte for byte.
TEST(BinaryStreamFormatTest, RawByteFieldsFollowTheTextRule) {
  struct Case {
    TFieldType type;
    std::string bytes;
    std::string written;  // hex of the value after its null flag
  } cases[] = {
      {TFieldType::ftBlob, "abc", "06 03 61 62 63"},
      {TFieldType::ftBlob, Ansi(u8"中文"), "14 06 00 00 00 e4 b8 ad e6 96 87"},
      {TFieldType::ftGraphic, Ansi(u8"中"), "14 03 00 00 00 e4 b8 ad"},
      {TFieldType::ftTypedBinary, std::string("\x81\x00\xd6", 3),
       "06 03 81 00 d6"},
      {TFieldType::ftParadoxOle, std::string("\xd6\xd0\x00\xff", 4),
       "14 07 00 00 00 e4 b8 ad 00 ef a3 b5"},
      {TFieldType::ftOraBlob, Repeat("\x81\x7f", 150),
       "0c 2c 01 00 00 " + ToHex(Repeat("\x81\x7f", 150))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written.substr(0, 20));
    TmtMemTable t;
    t.FieldDefs().Add("B", c.type);
    t.Open();
    t.Append();
    t.FieldByName("B")->SetAsString(c.bytes);
    t.Post();
    const std::string bytes = Save(t);
    EXPECT_NE(ToHex(bytes).find("01 02 00 08 " + c.written + " 00"),
              std::string::npos)
        << ToHex(bytes);
    TmtMemTable u;
    Load(u, bytes);
    u.First();
    EXPECT_EQ(u.FieldByName("B")->AsString(), c.bytes);
  }
}

// A blob field's size is not a byte count of the record: a memo of size
// 10000 is written and read back.
TEST(BinaryStreamFormatTest, BlobSizeHasNoTextLimit) {
  TmtMemTable t;
  t.FieldDefs().Add("M", TFieldType::ftMemo, 10000);
  t.FieldDefs().Add("HC", TFieldType::ftOraClob, 100000);
  t.Open();
  t.Append();
  t.FieldByName("M")->SetAsString(std::string(12000, 'm'));
  t.Post();
  TmtMemTable u;
  Load(u, Save(t));
  EXPECT_EQ(u.FieldByName("M")->Size(), 10000);
  EXPECT_EQ(u.FieldByName("HC")->Size(), 100000);
  u.First();
  EXPECT_EQ(u.FieldByName("M")->AsString(), std::string(12000, 'm'));
}

// A text longer than its field is cut on a character boundary.
TEST(BinaryStreamFormatTest, TruncationKeepsDoubleByteCharactersWhole) {
  const std::string text = Ansi(u8"ab中文");  // 6 bytes
  std::string bytes = Header() + "\x01" + FieldDefHex("S", "String", 5) +
                      ParseHex("00 01 00 01 01 02 00 08 06 06") + text +
                      ParseHex("00 00");
  TmtMemTable t;
  Load(t, bytes);
  t.First();
  EXPECT_EQ(t.FieldByName("S")->AsString(), Ansi(u8"ab中"));
}

// Fields declared in code write the defaults of the field classes:
// DisplayWidth 20 for a String(20), 5 for a Boolean, 10 for a BCD without
// precision, 18 for a DateTime; not required, not read-only.
TEST(BinaryStreamFormatTest, FieldsDeclaredInCodeWriteTheDefaults) {
  TmtMemTable t;
  t.FieldDefs().Add("NAME", TFieldType::ftString, 20);
  t.FieldDefs().Add("B", TFieldType::ftBoolean);
  t.FieldDefs().Add("C", TFieldType::ftBCD, 4);
  t.FieldDefs().Add("D", TFieldType::ftDateTime);
  t.Open();
  const std::string def_list = ParseHex(
      "01"
      "06 04 4e 41 4d 45 06 06 53 74 72 69 6e 67 02 14 06 04 4e 41 4d 45"
      "06 00 02 14 08 08 06 04 44 61 74 61 06 00"
      "06 01 42 06 07 42 6f 6f 6c 65 61 6e 02 00 06 01 42"
      "06 00 02 05 08 08 06 04 44 61 74 61 06 00"
      "06 01 43 06 03 42 43 44 02 04 06 01 43"
      "06 00 02 0a 08 08 06 04 44 61 74 61 06 00"
      "06 01 44 06 08 44 61 74 65 54 69 6d 65 02 00 06 01 44"
      "06 00 02 12 08 08 06 04 44 61 74 61 06 00"
      "00");
  EXPECT_EQ(ToHex(Save(t)),
            ToHex(Header() + def_list + ParseHex("01 00 01 00")));
}

// A table that cannot be opened again after a failed read (here a Lookup
// field without its lookup settings) reports the read error, not a crash.
TEST(BinaryStreamFormatTest, ReopenFailureAfterReadErrorIsContained) {
  // Version 250: the kind name "Lookup" ends the definition; the next
  // byte is no tag.
  const std::string bytes = ParseHex(
      "54 50 46 30 03 fa 00 01 06 02 49 44 06 07 49 6e 74 65 67 65 72 02 00"
      "06 02 49 44 06 00 02 0a 08 08 06 06 4c 6f 6f 6b 75 70 74");
  TmtMemTable t;
  try {
    Load(t, bytes);
    ADD_FAILURE() << "loaded";
  } catch (const platform::EReadError& e) {
    EXPECT_EQ(e.Message(), platform::kSInvalidPropertyValue);
  }
}

// A save into a stream that refuses to be emptied fails and leaves the
// table usable (store unlocked, controls enabled).
TEST(BinaryStreamFormatTest, FailedStartOfSaveRestoresTheTable) {
  TmtMemTable t;
  t.FieldDefs().Add("ID", TFieldType::ftInteger);
  t.Open();
  const std::string bytes = "xyz";
  TReadOnlyMemoryStream s(bytes);
  TmtBinaryStreamFormat f;
  EXPECT_THROW(WriteToStreamWith(t, s, &f), platform::EStreamError);
  EXPECT_FALSE(t.ControlsDisabled());
  t.Append();
  t.FieldByName("ID")->SetAsInteger(5);
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST(BinaryStreamFormatTest, LoadingTwice) {
  const std::string bytes = Fixture("old_251");
  TmtMemTable t;
  Load(t, bytes);
  Load(t, bytes);  // definitions replace the table: records replaced
  EXPECT_EQ(t.RecordCount(), 2);
  TReadOnlyMemoryStream s(bytes);
  TmtBinaryStreamFormat f;
  f.SetsfDef(f.sfDef().Exclude(TmtSfDef::sfLoadDef));
  ReadFromStreamWith(t, s, &f);  // records added
  EXPECT_EQ(t.RecordCount(), 4);
}

// A failed load leaves no record of the failed stream behind (a later
// save must not write a partial table back); records the table held
// before a load that adds to it stay.
TEST(BinaryStreamFormatTest, FailedLoadLeavesNoPartialRecords) {
  const std::string bytes = Fixture("old_251");
  const std::string head = bytes.substr(0, bytes.size() - 6);
  TmtMemTable t;
  EXPECT_THROW(Load(t, head), platform::EReadError);
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.RecordCount(), 0);

  Load(t, bytes);
  ASSERT_EQ(t.RecordCount(), 2);
  TReadOnlyMemoryStream s(head);
  TmtBinaryStreamFormat f;
  f.SetsfDef(f.sfDef().Exclude(TmtSfDef::sfLoadDef));
  EXPECT_THROW(ReadFromStreamWith(t, s, &f), platform::EReadError);
  EXPECT_EQ(t.RecordCount(), 2);
  t.First();
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "first");
}

TEST(BinaryStreamFormatTest, SettingsAndRounding) {
  TmtBinaryStreamFormat f;
  EXPECT_EQ(f.Version(), "3.00");
  f.SetVersion("9.99");
  EXPECT_EQ(f.Version(), "3.00");
  EXPECT_EQ(f.BufferSize(), 16384);
  f.SetBufferSize(100);
  EXPECT_EQ(f.BufferSize(), 16384);
  f.SetBufferSize(65536);
  EXPECT_EQ(f.BufferSize(), 65536);

  TmtMemTable t;
  t.FieldDefs().Add("L", TFieldType::ftLargeint);
  t.Open();
  t.Append();
  t.FieldByName("L")->SetAsLargeInt((int64_t{1} << 53) + 1);
  t.Post();
  TmtMemTable u;
  Load(u, Save(t));
  u.First();
  EXPECT_EQ(u.FieldByName("L")->AsLargeInt(), int64_t{1} << 53);
}

TEST(BinaryStreamFormatTest, StatusOutOfRangeIsRefused) {
  std::string bytes = Fixture("minimal");
  bytes[47] = '\x07';  // status 0 -> 7
  TmtMemTable t;
  try {
    Load(t, bytes);
    ADD_FAILURE() << "loaded";
  } catch (const platform::EReadError& e) {
    EXPECT_EQ(e.Message(), platform::kSInvalidPropertyValue);
  }
  EXPECT_EQ(t.RecordCount(), 0);
}

// What the shared base brings: compression through OnCompress /
// OnDeCompress (the writer's buffer reaches the work stream before it is
// compressed), the table's record events, Assign.
TEST(BinaryStreamFormatTest, BaseEventsAndAssign) {
  TmtMemTable t;
  Load(t, Fixture("integers"));
  ASSERT_EQ(t.RecordCount(), 16);
  const std::string plain = Save(t);

  auto reverse = [](platform::TDataSet*, platform::TStream& from,
                    platform::TStream& to) {
    from.SetPosition(0);
    std::string bytes(static_cast<size_t>(from.Size()), '\0');
    from.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    std::string rev(bytes.rbegin(), bytes.rend());
    to.WriteBuffer(rev.data(), static_cast<int32_t>(rev.size()));
  };
  TmtBinaryStreamFormat c;
  c.SetOnCompress(reverse);
  c.SetOnDeCompress(reverse);
  TMemoryStream packed;
  WriteToStreamWith(t, packed, &c);
  const std::string stored(packed.Bytes());
  EXPECT_EQ(stored, std::string(plain.rbegin(), plain.rend()));
  TmtMemTable u;
  ReadFromStreamWith(u, packed, &c);
  EXPECT_EQ(ToHex(Save(u)), ToHex(plain));

  // Every other record rejected on save, every other one on load.
  int seen = 0;
  t.Transfer().OnSaveRecord = [&seen](platform::TDataSet*, bool& accept) {
    accept = (seen++ % 2) == 0;
  };
  const std::string half = Save(t);
  EXPECT_EQ(t.Transfer().SaveCount, 8);
  EXPECT_TRUE(t.SavedCompletely());
  TmtMemTable v;
  int loaded = 0;
  v.Transfer().OnLoadRecord = [&loaded](platform::TDataSet*, bool& accept) {
    accept = (loaded++ % 2) == 0;
  };
  Load(v, half);
  EXPECT_EQ(v.RecordCount(), 4);
  EXPECT_EQ(v.Transfer().LoadCount, 4);

  // Assign copies the fifteen option sets and nothing else: the binary
  // format's own sfUsingIndex and BufferSize stay.
  TmtBinaryStreamFormat a, b;
  a.SetsfUsingIndex({});
  a.SetBufferSize(65536);
  a.SetsfDeltas(a.sfDeltas().Include(TmtSfDeltas::sfSaveDeltas));
  b.Assign(&a);
  EXPECT_TRUE(b.sfUsingIndex().Contains(TsfUsingIndex::sfSaveUsingIndex));
  EXPECT_EQ(b.BufferSize(), 16384);
  EXPECT_TRUE(b.sfDeltas().Contains(TmtSfDeltas::sfSaveDeltas));
}

TEST(BinaryStreamFormatTest, LoadBreakingAUniqueIndexFailsAndLeavesTable) {
  TmtMemTable src;
  src.FieldDefs().Add("ID", platform::TFieldType::ftInteger);
  src.Open();
  for (int id : {1, 2, 2}) {
    src.Append();
    src.FieldByName("ID")->SetAsInteger(id);
    src.Post();
  }
  const std::string bytes = Save(src);

  TmtMemTable dst;
  dst.FieldDefs().Add("ID", platform::TFieldType::ftInteger);
  dst.Open();
  dst.DefineIndex("U", "ID", {platform::TIndexOption::ixUnique});
  dst.Append();
  dst.FieldByName("ID")->SetAsInteger(7);
  dst.Post();

  TReadOnlyMemoryStream s(bytes);
  TmtBinaryStreamFormat f;
  f.SetsfDef(f.sfDef().Exclude(TmtSfDef::sfLoadDef));  // keep the index
  EXPECT_THROW(ReadFromStreamWith(dst, s, &f), EMemTableDupKey);
  // The earlier record stays; none of the loaded ones does.
  EXPECT_EQ(dst.RecordCount(), 1);
  dst.First();
  EXPECT_EQ(dst.FieldByName("ID")->AsInteger(), 7);
  EXPECT_TRUE(dst.Indexes().IndexByName("U")->InOrder());
}

}  // namespace
}  // namespace table_engine
