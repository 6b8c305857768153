#include "table_engine/stream_format.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "table_engine/stream_format_test_format.h"

namespace table_engine {
namespace {

using platform::TFieldType;
using Step = TestStreamFormat::Step;

void MakeTable(TmtMemTable& t, bool open = true) {
  t.FieldDefs().Add("ID", TFieldType::ftAutoInc);
  t.FieldDefs().Add("NAME", TFieldType::ftString, 20);
  t.FieldDefs().Add("QTY", TFieldType::ftInteger);
  t.SetAutoIncMinValue(1);
  if (open) t.Open();
}

void AddRow(TmtMemTable& t, const std::string& name, int32_t qty) {
  t.Append();
  t.FieldByName("NAME")->SetAsString(name);
  t.FieldByName("QTY")->SetAsInteger(qty);
  t.Post();
}

std::string Names(TmtMemTable& t) {
  std::string out;
  for (t.First(); !t.Eof(); t.Next())
    out += t.FieldByName("NAME")->AsString() + ",";
  return out;
}

TEST(StreamFormatTest, DefaultsVersionAndAssign) {
  TmtCustomStreamFormat base;
  EXPECT_EQ(base.Version(), "1.00");
  base.SetVersion("7.00");
  EXPECT_EQ(base.Version(), "1.00");
  EXPECT_EQ(base.sfData().Bits(), 3u);
  EXPECT_TRUE(base.sfCalculated().Empty());
  EXPECT_EQ(base.sfFieldKind().Bits(), 1u);
  EXPECT_EQ(base.sfFromStart().Bits(), 1u);
  EXPECT_TRUE(base.sfAppend().Empty());

  TestStreamFormat other;
  other.SetsfData({TmtSfData::sfLoadData});
  other.SetsfAppend({TmtSfAppend::sfSaveInsert});
  other.SetOnBeforeSave([](platform::TObject*) {});
  base.Assign(&other);
  EXPECT_EQ(base.sfData().Bits(), 2u);
  EXPECT_EQ(base.sfAppend().Bits(), 2u);
  EXPECT_FALSE(base.OnBeforeSave());  // events are not copied
  TmtMemTable not_a_format;
  EXPECT_THROW(base.Assign(&not_a_format), platform::EConvertError);
}

TEST(StreamFormatTest, SaveFieldMapRules) {
  TmtMemTable t;
  t.FieldDefs().Add("A", TFieldType::ftString, 10);
  t.FieldDefs().Add("M", TFieldType::ftMemo);
  t.FieldDefs().Add("H", TFieldType::ftInteger);
  t.Open();
  t.FieldByName("H")->SetVisible(false);
  struct Case {
    TmtSfDataSet data;
    TmtSfBlobsSet blobs;
    TmtSfNonVisibleSet non_visible;
    std::vector<int32_t> expect;
  } cases[] = {
      {{TmtSfData::sfSaveData},
       {TmtSfBlobs::sfSaveBlobs},
       {TmtSfNonVisible::sfSaveNonVisible},
       {0, 1, 2}},
      {{}, {TmtSfBlobs::sfSaveBlobs}, {}, {-1, 1, -1}},
      {{TmtSfData::sfSaveData}, {}, {}, {0, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.Bits() * 100 + c.blobs.Bits() * 10 +
                 c.non_visible.Bits());
    TmtCustomStreamFormat f;
    f.SetsfData(c.data);
    f.SetsfBlobs(c.blobs);
    f.SetsfNonVisible(c.non_visible);
    f.BuildSaveFieldMap(&t);
    EXPECT_EQ(f.SaveFieldMap(), c.expect);
  }
}

TEST(StreamFormatTest, RoundTripAndNoFormat) {
  TmtMemTable a, b;
  MakeTable(a);
  MakeTable(b, false);
  AddRow(a, "x", 1);
  AddRow(a, "y", 2);
  TestStreamFormat f;
  platform::TMemoryStream s;
  WriteToStreamWith(a, s, &f);
  EXPECT_TRUE(f.saw_saving);
  EXPECT_EQ(std::string(s.Bytes()), "TF\n1\tx\t1\n2\ty\t2\n");
  EXPECT_EQ(f.WorkStream(), nullptr);
  EXPECT_EQ(f.TargetStream(), nullptr);
  ReadFromStreamWith(b, s, &f);  // b is closed: the format opens it
  EXPECT_TRUE(f.saw_loading);
  EXPECT_EQ(Names(b), "x,y,");
  EXPECT_EQ(b.FieldByName("ID")->AsInteger(), 2);

  try {
    WriteToStreamWith(a, s, nullptr);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "No format specified.");
  }
  EXPECT_THROW(ReadFromStreamWith(b, s, nullptr), EMemTableError);
  TmtMemTable closed;
  closed.FieldDefs().Add("A", TFieldType::ftInteger);
  platform::TMemoryStream untouched("keep");
  EXPECT_THROW(WriteToStreamWith(closed, untouched, &f),
               platform::EDatabaseError);
  EXPECT_EQ(std::string(untouched.Bytes()), "keep");
}

TEST(StreamFormatTest, AppendInsertAndTruncate) {
  TmtMemTable a;
  MakeTable(a);
  AddRow(a, "x", 1);
  struct Case {
    TmtSfAppendSet append;
    std::string expect;
  } cases[] = {
      {{}, "TF\n1\tx\t1\n"},
      {{TmtSfAppend::sfSaveAppend}, "abcdTF\n1\tx\t1\n"},
      {{TmtSfAppend::sfSaveInsert}, "abTF\n1\tx\t1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.append.Bits());
    platform::TMemoryStream s("abcd");
    s.SetPosition(2);
    TestStreamFormat f;
    f.SetsfAppend(c.append);
    WriteToStreamWith(a, s, &f);
    EXPECT_EQ(std::string(s.Bytes()), c.expect);
  }
}

TEST(StreamFormatTest, LoadWithoutFromStartBeginsAtPosition) {
  TmtMemTable t;
  MakeTable(t);
  platform::TMemoryStream s("junkTF\n5\tq\t3\n");
  s.SetPosition(4);
  TestStreamFormat f;
  f.SetsfFromStart({});
  ReadFromStreamWith(t, s, &f);
  EXPECT_EQ(Names(t), "q,");
  s.SetPosition(4);
  f.SetsfFromStart({TmtSfFromStart::sfLoadFromStart});
  EXPECT_THROW(ReadFromStreamWith(t, s, &f), EMemTableError);
  EXPECT_EQ(Names(t), "q,");
}

TEST(StreamFormatTest, SavingFilteredTableWritesEveryRecordAndRefilters) {
  TmtMemTable t;
  MakeTable(t);
  AddRow(t, "a", 1);
  AddRow(t, "b", 2);
  t.SetOnFilterRecord([](platform::TDataSet* ds, bool& accept) {
    accept = ds->FieldByName("QTY")->AsInteger() == 2;
  });
  t.SetFiltered(true);
  EXPECT_EQ(Names(t), "b,");
  TestStreamFormat f;
  platform::TMemoryStream s;
  WriteToStreamWith(t, s, &f);
  EXPECT_EQ(std::string(s.Bytes()), "TF\n1\ta\t1\n2\tb\t2\n");
  EXPECT_TRUE(t.Filtered());
  EXPECT_EQ(Names(t), "b,");
}

TEST(StreamFormatTest, CompressionEventsWrapTheWorkStream) {
  TmtMemTable a, b;
  MakeTable(a);
  MakeTable(b);
  AddRow(a, "x", 1);
  TestStreamFormat f;
  // "Compression": the stored form is the plain stream reversed.
  f.SetOnCompress(
      [](platform::TDataSet*, platform::TStream& from, platform::TStream& to) {
        std::string bytes(static_cast<size_t>(from.Size()), '\0');
        from.SetPosition(0);
        from.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        std::string rev(bytes.rbegin(), bytes.rend());
        to.WriteBuffer(rev.data(), static_cast<int32_t>(rev.size()));
      });
  f.SetOnDeCompress([](platform::TDataSet*, platform::TStream& from,
                       platform::TStream& to) {
    std::string bytes(static_cast<size_t>(from.Size() - from.Position()), '\0');
    from.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    std::string rev(bytes.rbegin(), bytes.rend());
    to.WriteBuffer(rev.data(), static_cast<int32_t>(rev.size()));
  });
  platform::TMemoryStream s;
  WriteToStreamWith(a, s, &f);
  EXPECT_EQ(std::string(s.Bytes()), "\n1\tx\t1\nFT");
  ReadFromStreamWith(b, s, &f);
  EXPECT_EQ(Names(b), "x,");
}

// The table's transfer-relevant state, compared before and after.
struct TableState {
  bool filtered, master_detail, persistent, enable_indexes, ignore_read_only,
      ignore_auto_inc, saving, loading, controls_disabled, store_busy;
  std::string names;
  bool operator==(const TableState&) const = default;
};

TableState StateOf(TmtMemTable& t) {
  TableState s{t.Filtered(),
               t.MasterDetailEnabled(),
               t.Persistent(),
               t.EnableIndexes(),
               t.IgnoreReadOnly(),
               t.IgnoreAutoIncPopulation(),
               t.Transfer().Saving,
               t.Transfer().Loading,
               t.ControlsDisabled(),
               t.Store()->StoreBusy(),
               ""};
  s.names = Names(t);
  return s;
}

TEST(StreamFormatTest, SaveRestoresStateWhenAnyStepThrows) {
  const Step steps[] = {Step::kStartSaving, Step::kWriteDefinitions,
                        Step::kWriteRecords, Step::kAfterSave,
                        Step::kFinishSaving};
  for (bool master_detail : {false, true}) {
    for (Step step : steps) {
      SCOPED_TRACE(static_cast<int>(step) * 10 + master_detail);
      TmtMemTable t;
      MakeTable(t);
      AddRow(t, "a", 1);
      AddRow(t, "b", 2);
      t.SetOnFilterRecord([](platform::TDataSet* ds, bool& accept) {
        accept = ds->FieldByName("QTY")->AsInteger() == 2;
      });
      t.SetFiltered(true);
      t.SetMasterDetailEnabled(master_detail);
      const TableState before = StateOf(t);
      TestStreamFormat f;
      f.fail_at = step;
      platform::TMemoryStream s;
      EXPECT_THROW(WriteToStreamWith(t, s, &f), std::runtime_error);
      EXPECT_EQ(StateOf(t), before);
      EXPECT_EQ(f.WorkStream(), nullptr);
      EXPECT_EQ(f.TargetStream(), nullptr);
    }
  }
}

TEST(StreamFormatTest, FinishSavingKeepsMasterDetailOff) {
  TmtMemTable t;
  MakeTable(t);
  t.SetMasterDetailEnabled(false);
  TestStreamFormat f;
  platform::TMemoryStream s;
  WriteToStreamWith(t, s, &f);
  EXPECT_FALSE(t.MasterDetailEnabled());
  t.SetMasterDetailEnabled(true);
  WriteToStreamWith(t, s, &f);
  EXPECT_TRUE(t.MasterDetailEnabled());
}

TEST(StreamFormatTest, StateDuringTransfer) {
  TmtMemTable t;
  MakeTable(t);
  AddRow(t, "a", 1);
  TestStreamFormat f;
  bool md = true, busy = false, controls = false, ignore_ro = false,
       persistent = true, indexes = true;
  f.SetOnBeforeSave([&](platform::TObject*) {
    md = t.MasterDetailEnabled();
    busy = t.Store()->StoreBusy();
    controls = t.ControlsDisabled();
  });
  f.SetOnBeforeLoad([&](platform::TObject*) {
    ignore_ro = t.IgnoreReadOnly();
    persistent = t.Persistent();
    indexes = t.EnableIndexes();
  });
  platform::TMemoryStream s;
  WriteToStreamWith(t, s, &f);
  EXPECT_FALSE(md);
  EXPECT_TRUE(busy);
  EXPECT_TRUE(controls);
  t.SetPersistent(true);
  ReadFromStreamWith(t, s, &f);
  EXPECT_TRUE(ignore_ro);
  EXPECT_FALSE(persistent);
  EXPECT_FALSE(indexes);
  EXPECT_TRUE(t.Persistent());
  EXPECT_TRUE(t.EnableIndexes());
}

TEST(StreamFormatTest, AutoRepositionReturnsToTheRememberedRecord) {
  TmtMemTable t;
  MakeTable(t);
  AddRow(t, "a", 1);
  AddRow(t, "b", 2);
  t.SetAutoReposition(true);
  t.First();
  t.Next();
  TestStreamFormat f;
  platform::TMemoryStream s("TF\n7\tx\t1\n");
  ReadFromStreamWith(t, s, &f);
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "b");
  EXPECT_EQ(t.RecordCount(), 3);
}

TEST(StreamFormatTest, FailedLoadLeavesNoPartialTable) {
  const Step steps[] = {Step::kStartLoading, Step::kReadDefinitions,
                        Step::kReadRecordsAfterTwo, Step::kAfterLoad};
  for (bool persistent : {false, true}) {
    for (Step step : steps) {
      SCOPED_TRACE(static_cast<int>(step) * 10 + persistent);
      TmtMemTable t;
      MakeTable(t);
      AddRow(t, "old", 9);
      t.SetPersistent(persistent);
      t.SetEnableIndexes(!persistent);
      const TableState before = StateOf(t);
      TestStreamFormat f;
      f.fail_at = step;
      platform::TMemoryStream s("TF\n1\ta\t1\n2\tb\t2\n3\tc\t3\n");
      EXPECT_THROW(ReadFromStreamWith(t, s, &f), std::runtime_error);
      EXPECT_EQ(StateOf(t), before);
      EXPECT_EQ(t.RecordCount(), 1);
      EXPECT_EQ(f.WorkStream(), nullptr);
      // A later save writes only what the table held before.
      TestStreamFormat g;
      platform::TMemoryStream out;
      WriteToStreamWith(t, out, &g);
      EXPECT_EQ(std::string(out.Bytes()), "TF\n1\told\t9\n");
    }
  }
}

TEST(StreamFormatTest, TruncatedStreamFailsCleanly) {
  TmtMemTable t;
  MakeTable(t);
  TestStreamFormat f;
  for (std::string bytes : {"", "T", "TF\n1\ta\t1\n2\tb"}) {
    SCOPED_TRACE(bytes);
    platform::TMemoryStream s(bytes);
    EXPECT_THROW(ReadFromStreamWith(t, s, &f), EMemTableError);
    EXPECT_EQ(t.RecordCount(), 0);
  }
}

TEST(StreamFormatTest, LoadIntoFilledTableNeverReusesAutoIncValues) {
  TmtMemTable t;
  MakeTable(t);
  AddRow(t, "a", 1);
  AddRow(t, "b", 2);  // IDs 1 and 2 in use
  TestStreamFormat f;
  platform::TMemoryStream s("TF\n1\tx\t1\n2\ty\t2\n");
  ReadFromStreamWith(t, s, &f);
  std::vector<int32_t> ids;
  for (t.First(); !t.Eof(); t.Next())
    ids.push_back(t.FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
  AddRow(t, "z", 5);
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 5);

  // An empty table keeps the stored values.
  TmtMemTable e;
  MakeTable(e);
  platform::TMemoryStream s2("TF\n7\tx\t1\n9\ty\t2\n");
  ReadFromStreamWith(e, s2, &f);
  e.Last();
  EXPECT_EQ(e.FieldByName("ID")->AsInteger(), 9);
  AddRow(e, "n", 0);
  EXPECT_EQ(e.FieldByName("ID")->AsInteger(), 10);
}

TEST(StreamFormatTest, EmptyLoadMapRaises) {
  TmtMemTable t;
  MakeTable(t);
  TestStreamFormat f;
  // A descendant that lists no columns.
  struct NoColumns : TestStreamFormat {
    void ListFieldNames(platform::TDataSet*, platform::TStringList&,
                        bool) override {}
  } g;
  platform::TMemoryStream s("TF\n");
  try {
    ReadFromStreamWith(t, s, &g);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "Couldnt determine field count for load.");
  }
}

}  // namespace
}  // namespace table_engine
