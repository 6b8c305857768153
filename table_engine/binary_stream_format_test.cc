#include "table_engine/binary_stream_format.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "platform/ansi_text.h"
#include "platform/field.h"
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
  WriteToStreamWith(t, s, f);
  return std::string(s.Bytes());
}

std::string Save(TmtMemTable& t) {
  TmtBinaryStreamFormat f;
  return Save(t, f);
}

void Load(TmtMemTable& t, const std::string& bytes) {
  TReadOnlyMemoryStream s(bytes);
  TmtBinaryStreamFormat f;
  ReadFromStreamWith(t, s, f);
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
      f.sfDeltas.Include(TsfDeltas::sfSaveDeltas);
      f.sfDontFilterDeltas.Include(TsfDontFilterDeltas::sfSaveDontFilterDeltas);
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
  f.sfDef.Exclude(TsfDef::sfLoadDef);
  try {
    ReadFromStreamWith(t, s, f);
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
  EXPECT_FALSE(f.SavedCompletely());
  EXPECT_EQ(f.SavedCount(), 10);
  TmtMemTable u;
  u.SetLoadLimit(5);
  TReadOnlyMemoryStream s(ten);
  TmtBinaryStreamFormat g;
  ReadFromStreamWith(u, s, g);
  EXPECT_EQ(u.RecordCount(), 5);
  EXPECT_FALSE(g.LoadedCompletely());
}

TEST(BinaryStreamFormatTest, TwoTablesInOneStream) {
  const std::string a = Fixture("mixed"), b = Fixture("minimal");
  const std::string both = a + b;
  TReadOnlyMemoryStream s(both);
  TmtMemTable t1, t2;
  TmtBinaryStreamFormat f;
  f.sfFromStart.Exclude(TsfFromStart::sfLoadFromStart);
  ReadFromStreamWith(t1, s, f);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(a.size()));
  ReadFromStreamWith(t2, s, f);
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
  f.sfData.Exclude(TsfData::sfSaveData);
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

// Loading more records into a filled table never lowers the
// auto-increment counter.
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
  f.sfDef.Exclude(TsfDef::sfLoadDef);
  ReadFromStreamWith(t, s, f);
  EXPECT_EQ(t.Store()->LastAutoInc(), 4);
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
  EXPECT_THROW(WriteToStreamWith(t, s, f), platform::EStreamError);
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
  f.sfDef.Exclude(TsfDef::sfLoadDef);
  ReadFromStreamWith(t, s, f);  // records added
  EXPECT_EQ(t.RecordCount(), 4);
}

// A failed load keeps the records read before the failure and no part of
// the record being read.
TEST(BinaryStreamFormatTest, FailedLoadKeepsCompleteRecordsOnly) {
  const std::string bytes = Fixture("old_251");
  const std::string head = bytes.substr(0, bytes.size() - 6);
  TmtMemTable t;
  EXPECT_THROW(Load(t, head), platform::EReadError);
  EXPECT_TRUE(t.Active());
  EXPECT_EQ(t.RecordCount(), 1);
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

}  // namespace
}  // namespace table_engine
