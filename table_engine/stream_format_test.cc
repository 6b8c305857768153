/*
 * Tests the stream-format base and the binary and CSV formats by driving whole transfers through
 * WriteToStreamWith and ReadFromStreamWith. The first group uses TestStreamFormat, whose expected
 * bytes are a "TF" header line and then one tab-separated line per record. With it the tests check
 * the option defaults and Assign, the field-map rules, the append and insert modes, the
 * compression events, and that a failure at any step leaves the table and the streams as they
 * were. The second group runs both real formats through the same cases: the shared save loop,
 * record and field events, limits, auto-increment handling, large fields and the full date range.
 */
#include "table_engine/stream_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/class_library/data_source.h"
#include "platform/text/date_time.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/csv_stream_format.h"
#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "table_engine/stream_format_test_format.h"
#include "testing/matchers.h"

namespace table_engine {
namespace {

using platform::TFieldType;
using Step = TestStreamFormat::Step;

// Builds a three-column table: an auto-increment ID, NAME and QTY. The auto-increment minimum is
// 1, so the first appended record gets ID 1, which is where the "1\tx" of the expected bytes comes
// from. With open false the table stays closed, so a load has to open it.
void MakeTable(TmtMemTable& t, bool open = true) {
  t.FieldDefs().Add("ID", TFieldType::ftAutoInc);
  t.FieldDefs().Add("NAME", TFieldType::ftString, 20);
  t.FieldDefs().Add("QTY", TFieldType::ftInteger);
  t.SetAutoIncMinValue(1);
  if (open) t.Open();
}

// Appends one posted record and leaves ID to the auto-increment counter.
void AddRow(TmtMemTable& t, const std::string& name, int32_t qty) {
  t.Append();
  t.FieldByName("NAME")->SetAsString(name);
  t.FieldByName("QTY")->SetAsInteger(qty);
  t.Post();
}

// Walks the table from First to Eof with the cursor, so a filter or a master-detail selection
// limits what it sees, and it moves the cursor. Each name is followed by a comma, and an empty
// table gives "".
std::string Names(TmtMemTable& t) {
  std::string out;
  for (t.First(); !t.Eof(); t.Next())
    out += t.FieldByName("NAME")->AsString() + ",";
  return out;
}

// The version is fixed: setting "7.00" is ignored. Each set's bits count from its first member, so
// sfData with both members is 3, and sfFieldKind and sfFromStart each hold only their first
// member, giving 1.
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

  // Assign copies the option sets from any stream format, here a test descendant. sfLoadData alone
  // and sfSaveInsert alone are each bit 1, which is 2.
  TestStreamFormat other;
  other.SetsfData({TmtSfData::sfLoadData});
  other.SetsfAppend({TmtSfAppend::sfSaveInsert});
  other.SetOnBeforeSave([](platform::TObject*) {});
  base.Assign(&other);
  EXPECT_EQ(base.sfData().Bits(), 2u);
  EXPECT_EQ(base.sfAppend().Bits(), 2u);
  // The event is not copied, so it stays unassigned.
  EXPECT_FALSE(base.OnBeforeSave());  // events are not copied
  // A table is not a stream format, so Assign refuses it with EConvertError.
  TmtMemTable not_a_format;
  EXPECT_THROW(base.Assign(&not_a_format), platform::EConvertError);
}

// The fields are a string A, a memo M and a hidden integer H. The expected maps show that each
// entry is the field's table index or -1. Case 2 keeps only the memo, and it keeps its own index 1
// even though it is the only field saved. Case 3 drops the memo (blobs off) and H (non-visible
// off).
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
    // Packs the three bit values into one decimal number for the trace. For example data 1, blobs
    // 1, non-visible 1 gives 111.
    SCOPED_TRACE(c.data.Bits() * 100 + c.blobs.Bits() * 10 +
                 c.non_visible.Bits());
    // Each case gets a fresh format, so no option of an earlier case carries over.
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
  // After a transfer the driver has cleared both stream references, which the next two checks
  // confirm.
  WriteToStreamWith(a, s, &f);
  EXPECT_TRUE(f.saw_saving);
  EXPECT_EQ(std::string(s.Bytes()), "TF\n1\tx\t1\n2\ty\t2\n");
  EXPECT_EQ(f.WorkStream(), nullptr);
  EXPECT_EQ(f.TargetStream(), nullptr);
  ReadFromStreamWith(b, s, &f);  // b is closed: the format opens it
  EXPECT_TRUE(f.saw_loading);
  // Names ends with the cursor past y. The ID read next is y's stored 2, so the load kept the
  // saved values and did not renumber.
  EXPECT_EQ(Names(b), "x,y,");
  EXPECT_EQ(b.FieldByName("ID")->AsInteger(), 2);

  // A transfer without a format is refused in both directions with EMemTableError.
  try {
    WriteToStreamWith(a, s, nullptr);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "No format specified.");
  }
  EXPECT_THROW(ReadFromStreamWith(b, s, nullptr), EMemTableError);
  // Saving a closed table raises EDatabaseError before any byte is written, so the stream keeps
  // its old content "keep".
  TmtMemTable closed;
  closed.FieldDefs().Add("A", TFieldType::ftInteger);
  platform::TMemoryStream untouched("keep");
  EXPECT_THROW(WriteToStreamWith(closed, untouched, &f),
               platform::EDatabaseError);
  EXPECT_EQ(std::string(untouched.Bytes()), "keep");
}

// The stream holds "abcd" and its position is 2. With no option the stream is replaced entirely.
// sfSaveAppend writes after the existing end whatever the position, giving "abcd"+data.
// sfSaveInsert writes at the position and drops the rest, giving "ab"+data.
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

// Without sfLoadFromStart the read begins at the current position 4, past "junk". With it the read
// begins at 0, hits "junk", and fails with EMemTableError; the table then still holds only q.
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

// Only b passes the filter (QTY 2). The default sfSaveFiltered switches the filter off for the
// save, so a and b are both written, and the filter is back on afterwards, still showing only b.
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

// Each event copies all of its input into its output reversed. The compress event rereads its
// input from 0. The decompress event reads from the position it is handed to the end, so only the
// stored form after that position is turned back.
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
  // The stored bytes are the plain form "TF\n1\tx\t1\n" reversed, which shows that OnCompress
  // produced what reached the target.
  EXPECT_EQ(std::string(s.Bytes()), "\n1\tx\t1\nFT");
  ReadFromStreamWith(b, s, &f);
  EXPECT_EQ(Names(b), "x,");
}

// The table's transfer-relevant state, compared before and after.
struct TableState {
  // The defaulted == compares every flag plus the visible names. StateOf moves the cursor through
  // Names, so the comparison covers the visible set and not the cursor position.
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

// Each case makes TestStreamFormat throw std::runtime_error at one step, including OnAfterSave and
// FinishSaving itself. Every case runs with master-detail off and on. The filter and master-detail
// flags, the locks and the visible records must come back unchanged, and both stream references
// must be cleared.
TEST(StreamFormatTest, SaveRestoresStateWhenAnyStepThrows) {
  const Step steps[] = {Step::kStartSaving, Step::kWriteDefinitions,
                        Step::kWriteRecords, Step::kAfterSave,
                        Step::kFinishSaving};
  for (bool master_detail : {false, true}) {
    for (Step step : steps) {
      // Trace value: the step times 10 plus the master-detail flag.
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

// FinishSaving restores the value it remembered and does not force master-detail on. A table that
// had it off keeps it off, and one that had it on gets it back on.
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
  // Each flag starts at the opposite of what the event should see, so a check passes only if the
  // event actually ran and read the table.
  bool md = true, busy = false, controls = false, ignore_ro = false,
       persistent = true, indexes = true;
  f.SetOnBeforeSave([&](platform::TObject*) {
    md = t.MasterDetailEnabled();
    busy = t.Store()->StoreBusy();
    controls = t.ControlsDisabled();
  });
  // The load runs into a Persistent table, so the test sees Persistent switched off during the
  // load and restored afterwards, along with EnableIndexes.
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

// The cursor sits on b before the load. The load adds record 7 to the two present, giving 3, and
// AutoReposition returns the cursor to b rather than leaving it elsewhere.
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

// Each case fails at one load step; kReadRecordsAfterTwo fails after two of the three records are
// read, and those two must not stay. Persistent and EnableIndexes are set to opposite values so
// that restoring each of them is checked on its own.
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

// An empty stream, a header cut short, and a second row cut short each raise EMemTableError. In
// the last case the complete first row is not kept either, so the table stays empty.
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

// A load keeps the stored auto-increment values, into a filled table too;
// the counter never falls below a value present, so records appended
// afterwards get new numbers.
TEST(StreamFormatTest, LoadKeepsStoredAutoIncValuesAndTheCounterAboveThem) {
  // IDs 1 and 2 are present, and the load adds records whose stored IDs are also 1 and 2.
  // Duplicates are kept, and they appear after the existing ones in cursor order. The counter
  // stands at the largest value present, 2, so the next append gets 3.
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
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 1, 2}));
  AddRow(t, "z", 5);
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 3);

  // An empty table keeps the stored values.
  TmtMemTable e;
  // The counter rises with the values read, 7 and then 9, so the next append gets 10.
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

// --- both stream formats ----------------------------------------------------

enum class Fmt { kBinary, kCsv };

const char* FmtName(Fmt f) { return f == Fmt::kBinary ? "binary" : "csv"; }

// Returns a binary or CSV format with its default options.
std::unique_ptr<TmtCustomStreamFormat> MakeFormat(Fmt f) {
  if (f == Fmt::kBinary) return std::make_unique<TmtBinaryStreamFormat>();
  return std::make_unique<TmtCSVStreamFormat>();
}

// A format whose load keeps the table's own fields (the binary stream
// still carries its definitions, which must then match the table's).
std::unique_ptr<TmtCustomStreamFormat> MakeFieldKeepingFormat(Fmt f) {
  // The binary format keeps only sfSaveDef: it writes its definitions but does not replace the
  // table's on load. The CSV format gets an empty sfDef.
  auto format = MakeFormat(f);
  format->SetsfDef(f == Fmt::kBinary ? TmtSfDefSet{TmtSfDef::sfSaveDef}
                                     : TmtSfDefSet{});
  return format;
}

// Saves with the format and loads the bytes into a fresh table (the
// definitions travel), returning the loaded names in order.
std::string SavedNames(TmtMemTable& t, TmtCustomStreamFormat& f, Fmt fmt) {
  // The load goes through a second format with default options into a table without fields, so
  // that table gets its fields from the definitions in the stream.
  platform::TMemoryStream s;
  WriteToStreamWith(t, s, &f);
  TmtMemTable u;
  auto g = MakeFormat(fmt);
  ReadFromStreamWith(u, s, g.get());
  return Names(u);
}

// A save leaves the table as it found it: the cursor, the state and a
// pending edit stay, and no scroll event fires, whatever the save switches
// off for its length (filter, master-detail selection).
TEST(StreamFormatsTest, SaveLeavesTheTableAsItFoundIt) {
  enum class Setup {
    kPlain,
    kFiltered,        // the filter is switched off for the save
    kFilterKept,      // sfFiltered empty: only the visible records
    kDetail,          // the master-detail selection is switched off
    kDetailKept,      // sfIgnoreMasterDetail empty: the master's records
    kDetailDisabled,  // the table's selection was off already
  };
  struct Case {
    Setup setup;
    const char* written;
  } cases[] = {
      {Setup::kPlain, "a,b,c,d,"},  {Setup::kFiltered, "a,b,c,d,"},
      {Setup::kFilterKept, "b,d,"}, {Setup::kDetail, "a,b,c,d,"},
      {Setup::kDetailKept, "b,d,"}, {Setup::kDetailDisabled, "a,b,c,d,"},
  };
  // QTY runs 1,2,1,2 for a,b,c,d. The filter (QTY 2) and the detail link on master key 2 each
  // select b and d, which is what the "Kept" cases expect to be written.
  for (Fmt fmt : {Fmt::kBinary, Fmt::kCsv}) {
    for (bool edit : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(FmtName(fmt)) +
                     (edit ? " edit " : " browse ") +
                     std::to_string(static_cast<int>(c.setup)));
        TmtMemTable master;
        master.FieldDefs().Add("K", TFieldType::ftInteger);
        master.Open();
        // The master gets keys 1 and 2, and Last leaves it on 2, so the detail shows the records
        // with QTY 2.
        for (int k : {1, 2}) {
          master.Append();
          master.FieldByName("K")->SetAsInteger(k);
          master.Post();
        }
        master.Last();  // key 2
        platform::TDataSource src;
        src.SetDataSet(&master);

        TmtMemTable t;
        MakeTable(t);
        for (auto [name, qty] : {std::pair{"a", 1}, std::pair{"b", 2},
                                 std::pair{"c", 1}, std::pair{"d", 2}})
          AddRow(t, name, qty);
        auto f = MakeFormat(fmt);
        switch (c.setup) {
          case Setup::kPlain:
            break;
          case Setup::kFiltered:
          case Setup::kFilterKept:
            t.SetOnFilterRecord([](platform::TDataSet* ds, bool& accept) {
              accept = ds->FieldByName("QTY")->AsInteger() == 2;
            });
            t.SetFiltered(true);
            if (c.setup == Setup::kFilterKept) f->SetsfFiltered({});
            break;
          case Setup::kDetail:
          case Setup::kDetailKept:
          case Setup::kDetailDisabled:
            t.SetMasterSource(&src);
            t.SetMasterFields("K");
            t.SetDetailFields("QTY");
            if (c.setup == Setup::kDetailKept) f->SetsfIgnoreMasterDetail({});
            if (c.setup == Setup::kDetailDisabled)
              t.SetMasterDetailEnabled(false);
            break;
        }
        // On the second visible record, maybe with an edit pending.
        t.First();
        t.Next();
        const std::string stored = t.FieldByName("NAME")->AsString();
        if (edit) {
          t.Edit();
          t.FieldByName("NAME")->SetAsString("zz");
        }
        const int32_t rec_no = t.RecNo();
        const platform::TDataSetState state = t.State();
        const bool md = t.MasterDetailEnabled();
        const bool filtered = t.Filtered();
        int scrolls = 0;
        // Any scroll during the save would raise this count, and it has to stay 0.
        t.SetBeforeScroll([&](platform::TDataSet*) { ++scrolls; });
        t.SetAfterScroll([&](platform::TDataSet*) { ++scrolls; });

        EXPECT_EQ(SavedNames(t, *f, fmt), c.written);
        EXPECT_EQ(t.RecNo(), rec_no);
        EXPECT_EQ(t.State(), state);
        EXPECT_EQ(scrolls, 0);
        EXPECT_EQ(t.MasterDetailEnabled(), md);
        EXPECT_EQ(t.Filtered(), filtered);
        // The name still reads "zz" and Modified stays true, so the save kept the edit buffer.
        // Cancel then brings back the stored name, which shows the edit was never posted.
        EXPECT_EQ(t.FieldByName("NAME")->AsString(), edit ? "zz" : stored);
        EXPECT_EQ(t.Modified(), edit);
        if (edit) {
          t.Cancel();  // the edit was still pending, not posted
          EXPECT_EQ(t.FieldByName("NAME")->AsString(), stored);
        }
      }
    }
  }
}

// A save writes every stored record even while the table keeps no index
// up to date (EnableIndexes off leaves the current index stale).
TEST(StreamFormatsTest, SaveWithIndexesOffWritesEveryRecord) {
  struct Case {
    Fmt fmt;
    bool using_index;
    const char* index;
  } cases[] = {
      {Fmt::kBinary, true, ""},  {Fmt::kBinary, false, ""},
      {Fmt::kCsv, true, ""},     {Fmt::kBinary, true, "NAME"},
      {Fmt::kCsv, true, "NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FmtName(c.fmt)) + c.index +
                 (c.using_index ? "" : " store order"));
    TmtMemTable t;
    MakeTable(t);
    if (*c.index != '\0') {
      t.DefineIndex("IX", c.index, {});
      t.SetIndexName("IX");
    }
    // c is added while indexes are enabled. b and a come after EnableIndexes is turned off, so the
    // current index holds only c and is out of date.
    AddRow(t, "c", 1);
    t.SetEnableIndexes(false);
    AddRow(t, "b", 2);
    AddRow(t, "a", 3);
    EXPECT_EQ(t.Store()->RecordCount(), 3);
    auto f = MakeFormat(c.fmt);
    if (!c.using_index)
      static_cast<TmtBinaryStreamFormat*>(f.get())->SetsfUsingIndex({});
    // Only a NAME index that is actually used sorts the rebuilt copy to a,b,c. Otherwise the
    // records go out in store order, c,b,a.
    const bool sorted = c.using_index && *c.index != '\0';
    EXPECT_EQ(SavedNames(t, *f, c.fmt), sorted ? "a,b,c," : "c,b,a,");
  }
}

// Both formats call the table's record and field events, keep the saved
// and loaded counts and stop at the limits; calculated fields are computed
// before a record is written.
TEST(StreamFormatsTest, EventsAndCountsWithLimits) {
  // There are five records a..e. OnSaveRecord refuses c, so at most 4 are written. On load
  // OnLoadRecord refuses b, which still counts as read, so read is loaded plus 1 while the limit
  // cuts the load short. With limit 4 the loops end because the records run out, so both
  // completion flags stay true; with limit 3 the save stops before e and the load stops before e.
  struct Case {
    int32_t limit;
    int32_t saved;
    bool saved_completely;
    int32_t loaded;
    bool loaded_completely;
    int read;  // records read (handed to OnLoadRecord)
  } cases[] = {
      {-1, 4, true, 4, true, 5},
      {2, 2, false, 2, false, 3},
      {4, 4, true, 4, true, 5},
      {3, 3, false, 3, false, 4},
  };
  for (Fmt fmt : {Fmt::kBinary, Fmt::kCsv}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(FmtName(fmt)) + " limit " +
                   std::to_string(c.limit));
      // Persistent fields, the last one calculated.
      TmtMemTable t;
      const std::pair<const char*, TFieldType> defs[] = {
          {"ID", TFieldType::ftAutoInc},
          {"NAME", TFieldType::ftString},
          {"QTY", TFieldType::ftInteger},
          {"DBL", TFieldType::ftInteger}};
      for (const auto& [name, type] : defs) {
        platform::TField* fld =
            t.Fields().Add(platform::CreateFieldOfType(type));
        fld->SetFieldName(name);
        if (type == TFieldType::ftString) fld->SetSize(20);
      }
      t.FieldByName("DBL")->SetFieldKind(platform::TFieldKind::fkCalculated);
      t.SetAutoIncMinValue(1);
      int factor = 2;
      t.SetOnCalcFields([&factor](platform::TDataSet* ds) {
        ds->FieldByName("DBL")->SetAsInteger(
            ds->FieldByName("QTY")->AsInteger() * factor);
      });
      t.Open();
      int qty = 1;
      for (const char* name : {"a", "b", "c", "d", "e"}) AddRow(t, name, qty++);
      // The records were calculated with factor 2. The save loop recomputes calculated fields, so
      // each written DBL must equal QTY*3, which is what doubles records for each record.
      factor = 3;  // what the records hold now is out of date

      // Save: "c" refused by OnSaveRecord; every written field seen by
      // OnSaveField with its index and, for DBL, its computed value.
      auto f = MakeFormat(fmt);
      f->SetsfCalculated({TmtSfCalculated::sfSaveCalculated});
      t.SetSaveLimit(c.limit);
      int save_record_calls = 0;
      t.Transfer().OnSaveRecord = [&](platform::TDataSet* ds, bool& accept) {
        ++save_record_calls;
        accept = ds->FieldByName("NAME")->AsString() != "c";
      };
      std::vector<int32_t> field_nos;
      std::string doubles;
      t.Transfer().OnSaveField = [&](platform::TDataSet* ds, int32_t no,
                                     platform::TField* field) {
        field_nos.push_back(no);
        if (field->FieldName() == "DBL")
          doubles += std::to_string(field->AsInteger()) + "=" +
                     std::to_string(ds->FieldByName("QTY")->AsInteger() * 3) +
                     ",";
      };
      platform::TMemoryStream s;
      WriteToStreamWith(t, s, f.get());
      EXPECT_EQ(t.SaveCount(), c.saved);
      EXPECT_EQ(t.SavedCompletely(), c.saved_completely);
      // sfSaveCalculated adds DBL, so each written record passes four fields, numbered 0 to 3, to
      // OnSaveField.
      EXPECT_EQ(field_nos.size(), static_cast<size_t>(c.saved) * 4);
      if (field_nos.size() >= 4) {
        EXPECT_EQ(field_nos[0], 0);
        EXPECT_EQ(field_nos[3], 3);
      }
      std::string want;
      for (int i = 0; i < c.saved; ++i) {
        // The written QTY values are 1,2,4,5 because c (3) is skipped. For example i=2 gives q=4,
        // so the entry is "12=12,".
        const int q = i < 2 ? i + 1 : i + 2;  // c (3) is skipped
        want += std::to_string(q * 3) + "=" + std::to_string(q * 3) + ",";
      }
      EXPECT_EQ(doubles, want);

      // Load five records: "b" refused by OnLoadRecord, each read field
      // of the newest version seen by OnLoadField.
      t.Transfer().OnSaveRecord = nullptr;
      t.Transfer().OnSaveField = nullptr;
      t.SetSaveLimit(-1);
      auto plain = MakeFormat(fmt);
      platform::TMemoryStream all;
      // The plain format leaves sfCalculated empty, so this stream carries only ID, NAME and QTY
      // for all five records.
      WriteToStreamWith(t, all, plain.get());
      TmtMemTable u;
      u.SetLoadLimit(c.limit);
      int load_record_calls = 0, load_field_calls = 0;
      u.Transfer().OnLoadRecord = [&](platform::TDataSet* ds, bool& accept) {
        ++load_record_calls;
        accept = ds->FieldByName("NAME")->AsString() != "b";
      };
      u.Transfer().OnLoadField = [&](platform::TDataSet*, int32_t no,
                                     platform::TField* field) {
        ++load_field_calls;
        EXPECT_EQ(u.Fields()[no], field);
      };
      ReadFromStreamWith(u, all, plain.get());
      EXPECT_EQ(u.LoadCount(), c.loaded);
      EXPECT_EQ(u.LoadedCompletely(), c.loaded_completely);
      EXPECT_EQ(u.RecordCount(), c.loaded);
      EXPECT_EQ(load_record_calls, c.read);
      // Three fields are handed to OnLoadField for each record read, including the refused b.
      EXPECT_EQ(load_field_calls, c.read * 3);
    }
  }
}

// HugeBlob and HugeClob fields are blob fields in both field maps.
TEST(StreamFormatsTest, HugeBlobAndHugeClobAreBlobFieldsInTheMaps) {
  // The fields are an integer, a HugeBlob (ftOraBlob), a HugeClob (ftOraClob) and a memo. Each
  // blob field is mapped in the save map only with sfSaveBlobs and in the load map only with
  // sfLoadBlobs; the integer is always mapped.
  TmtMemTable t;
  t.FieldDefs().Add("ID", TFieldType::ftInteger);
  t.FieldDefs().Add("HB", TFieldType::ftOraBlob);
  t.FieldDefs().Add("HC", TFieldType::ftOraClob);
  t.FieldDefs().Add("M", TFieldType::ftMemo);
  t.Open();
  struct Case {
    TmtSfBlobsSet blobs;
    std::vector<int32_t> save, load;
  } cases[] = {
      {{}, {0, -1, -1, -1}, {0, -1, -1, -1}},
      {{TmtSfBlobs::sfSaveBlobs}, {0, 1, 2, 3}, {0, -1, -1, -1}},
      {{TmtSfBlobs::sfLoadBlobs}, {0, -1, -1, -1}, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blobs.Bits());
    TmtBinaryStreamFormat f;
    f.SetsfBlobs(c.blobs);
    f.BuildSaveFieldMap(&t);
    EXPECT_EQ(f.SaveFieldMap(), c.save);
    // With from_stream false the load map is built from the table's own field names.
    f.BuildLoadFieldMap(&t, false);
    EXPECT_EQ(f.LoadFieldMap(), c.load);
  }
}

// A table made by MakeTable holding one record for each of ids (name "s"),
// saved through fmt and loaded into t.
void LoadIds(Fmt fmt, const std::vector<int32_t>& ids, TmtMemTable& t) {
  // IDs are set explicitly, so the source holds exactly these values whatever its counter says.
  // The same field-keeping format writes and reads, so t keeps its own fields.
  TmtMemTable src;
  MakeTable(src);
  for (int32_t id : ids) {
    src.Append();
    src.FieldByName("ID")->SetAsInteger(id);
    src.FieldByName("NAME")->SetAsString("s");
    src.Post();
  }
  auto f = MakeFieldKeepingFormat(fmt);
  platform::TMemoryStream s;
  WriteToStreamWith(src, s, f.get());
  ReadFromStreamWith(t, s, f.get());
}

// A load into a table that holds records keeps the stored auto-increment
// values in both formats; the counter stays above every value present.
TEST(StreamFormatsTest, LoadKeepsStoredAutoIncValues) {
  // The table already holds IDs 1..4. Loading 2 and 9 gives the sorted list 1,2,2,3,4,9, and the
  // next ID is 10, one above the largest value present. Loading 2 and 3 leaves 4 as the largest
  // value, so the next is 5.
  struct Case {
    std::vector<int32_t> stored;
    const char* ids;
    int32_t next;
  } cases[] = {
      {{2, 9}, "1,2,2,3,4,9,", 10},
      {{2, 3}, "1,2,2,3,3,4,", 5},
  };
  for (Fmt fmt : {Fmt::kBinary, Fmt::kCsv}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(FmtName(fmt)) + " " + c.ids);
      TmtMemTable t;
      MakeTable(t);
      for (const char* name : {"a", "b", "c", "d"}) AddRow(t, name, 0);
      LoadIds(fmt, c.stored, t);
      std::vector<int32_t> ids;
      for (t.First(); !t.Eof(); t.Next())
        ids.push_back(t.FieldByName("ID")->AsInteger());
      std::sort(ids.begin(), ids.end());
      std::string text;
      for (int32_t id : ids) text += std::to_string(id) + ",";
      EXPECT_EQ(text, c.ids);
      AddRow(t, "n", 0);
      EXPECT_EQ(t.FieldByName("ID")->AsInteger(), c.next);
    }
  }
}

// A load starts the auto-increment counter again from the table's minimum
// and then keeps it above every value the table holds, loaded or present:
// numbers of deleted records are handed out again, present ones never.
TEST(StreamFormatsTest, LoadRestartsTheAutoIncCounterAbovePresentValues) {
  // For example, with records 1..3 kept and a record 1000 added and deleted, the reload of 5 and 6
  // starts the counter again from the minimum. 1000 is no longer present, so the next ID is 7 and
  // not 1001. In "1..10 kept" the largest present value is 10, so the next is 11.
  struct Case {
    const char* name;
    int32_t kept;     // records 1..kept stay
    int32_t deleted;  // then records kept+1..kept+deleted, deleted again
    int32_t high;     // and one record of this number, deleted again
    std::vector<int32_t> loaded;
    int32_t next;
  } cases[] = {
      {"1..3 kept, 1000 deleted", 3, 0, 1000, {5, 6}, 7},
      {"50 deleted", 0, 50, 0, {1, 2}, 3},
      {"1..10 kept", 10, 0, 0, {5, 6}, 11},
      {"1..3 kept, 4..20 deleted", 3, 17, 0, {5, 6}, 7},
  };
  for (Fmt fmt : {Fmt::kBinary, Fmt::kCsv}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(FmtName(fmt)) + " " + c.name);
      TmtMemTable t;
      MakeTable(t);
      for (int32_t i = 0; i < c.kept + c.deleted; ++i) AddRow(t, "r", 0);
      if (c.high) {
        t.Append();
        t.FieldByName("ID")->SetAsInteger(c.high);
        t.Post();
      }
      // With no index, Last is the most recently appended record, so the high record is deleted
      // first, then the rest down to the kept ones.
      while (t.RecordCount() > c.kept) {
        t.Last();
        t.Delete();
      }
      LoadIds(fmt, c.loaded, t);
      // The kept records plus the two loaded ones.
      EXPECT_EQ(t.RecordCount(), c.kept + 2);
      AddRow(t, "n", 0);
      EXPECT_EQ(t.FieldByName("ID")->AsInteger(), c.next);
    }
  }
}

// Text and byte fields beyond 8192 bytes, up to the largest size a table
// lays out, are written and read back in both formats, definitions
// included.
TEST(StreamFormatsTest, LargeTextAndByteFieldsLoadBack) {
  for (Fmt fmt : {Fmt::kBinary, Fmt::kCsv}) {
    // The sizes are 9000 and the largest string size a table lays out. Each field kind is filled
    // with its own letter, so a mix-up between columns would show in the comparison.
    for (int32_t size : {9000, kMaxStringFieldSize}) {
      SCOPED_TRACE(std::string(FmtName(fmt)) + " " + std::to_string(size));
      const struct {
        const char* name;
        TFieldType type;
        char fill;
      } fields[] = {{"S", TFieldType::ftString, 's'},
                    {"B", TFieldType::ftBytes, 'b'},
                    {"V", TFieldType::ftVarBytes, 'v'}};
      TmtMemTable t;
      for (const auto& f : fields) t.FieldDefs().Add(f.name, f.type, size);
      t.Open();
      t.Append();
      for (const auto& f : fields)
        t.FieldByName(f.name)->SetAsString(
            std::string(static_cast<size_t>(size), f.fill));
      t.Post();
      auto format = MakeFormat(fmt);
      platform::TMemoryStream s;
      WriteToStreamWith(t, s, format.get());
      TmtMemTable u;
      // u has no fields, so the sizes checked below come from the definitions in the stream.
      ReadFromStreamWith(u, s, format.get());
      ASSERT_EQ(u.RecordCount(), 1);
      for (const auto& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(u.FieldByName(f.name)->Size(), size);
        EXPECT_EQ(u.FieldByName(f.name)->AsString(),
                  t.FieldByName(f.name)->AsString());
      }
    }
  }
}

// Every date a Date or DateTime field takes, from the first second of
// 1 January 0001 to the last of 31 December 9999, is written and read back
// in both formats; a value outside those days is refused when it is set,
// since it could be stored but never read back.
TEST(StreamFormatsTest, DatesOfTheWholeCalendarLoadBack) {
  // These values span the first and last days of the calendar. Each is set on both the DateTime
  // and the Date field and has to come back exactly equal after the round trip.
  const double kept[] = {
      platform::EncodeDateTime(1, 1, 1, 0, 0, 1, 0),
      platform::EncodeDateTime(1, 1, 1, 12, 0, 0, 0),  // -693593.5
      platform::EncodeDateTime(1, 1, 1, 23, 59, 59, 0),
      platform::EncodeDateTime(1899, 12, 29, 6, 0, 0, 0),
      platform::EncodeDateTime(2023, 3, 15, 6, 0, 0, 0),
      platform::EncodeDateTime(9999, 12, 31, 0, 0, 0, 0),
      platform::EncodeDateTime(9999, 12, 31, 23, 59, 59, 0),
  };
  for (Fmt fmt : {Fmt::kBinary, Fmt::kCsv}) {
    SCOPED_TRACE(FmtName(fmt));
    TmtMemTable t;
    t.FieldDefs().Add("DT", TFieldType::ftDateTime);
    t.FieldDefs().Add("D", TFieldType::ftDate);
    t.Open();
    for (double v : kept) {
      SCOPED_TRACE(v);
      t.Append();
      t.FieldByName("DT")->SetAsDateTime(v);
      t.FieldByName("D")->SetAsDateTime(v);
      t.Post();
    }
    auto format = MakeFormat(fmt);
    platform::TMemoryStream s;
    WriteToStreamWith(t, s, format.get());
    TmtMemTable u;
    ReadFromStreamWith(u, s, format.get());
    ASSERT_EQ(u.RecordCount(), t.RecordCount());
    for (t.First(), u.First(); !t.Eof(); t.Next(), u.Next()) {
      for (const char* name : {"DT", "D"}) {
        SCOPED_TRACE(std::string(name) + " " +
                     t.FieldByName(name)->AsString());
        EXPECT_EQ(u.FieldByName(name)->AsDateTime(),
                  t.FieldByName(name)->AsDateTime());
      }
    }
  }
  // Both field kinds must refuse every value in this list with kSDateEncodeError and leave the
  // field null. All of them are tried inside one Append, which is cancelled at the end.
  const double refused[] = {-693594.0, -693594.5, -693593.9999999999,
                            2958466.0, 2958466.5,  -1e6,
                            1e7};
  TmtMemTable t;
  t.FieldDefs().Add("DT", TFieldType::ftDateTime);
  t.FieldDefs().Add("D", TFieldType::ftDate);
  t.Open();
  t.Append();
  for (double v : refused) {
    for (const char* name : {"DT", "D"}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(v));
      EXPECT_THROW_MESSAGE(t.FieldByName(name)->SetAsDateTime(v),
                           platform::EConvertError,
                           platform::kSDateEncodeError);
      EXPECT_TRUE(t.FieldByName(name)->IsNull());
    }
  }
  t.Cancel();
}

// An auto-increment value at the top of the 32-bit range loads in both
// formats, whatever follows it; a new record after it is refused with a
// clear error instead of wrapping round to a value that could repeat.
TEST(StreamFormatsTest, AutoIncAtTheTopOfTheRange) {
  for (Fmt fmt : {Fmt::kBinary, Fmt::kCsv}) {
    SCOPED_TRACE(FmtName(fmt));
    // Written in the order of an index on NAME: the top value first.
    TmtMemTable src;
    MakeTable(src);
    src.DefineIndex("IX", "NAME", {});
    src.SetIndexName("IX");
    for (auto [id, name] : {std::pair{5, "b"}, std::pair{INT32_MAX, "a"}}) {
      src.Append();
      src.FieldByName("ID")->SetAsInteger(id);
      src.FieldByName("NAME")->SetAsString(name);
      src.Post();
    }
    auto f = MakeFormat(fmt);
    platform::TMemoryStream s;
    WriteToStreamWith(src, s, f.get());
    // The filled table already holds ID 1 and uses the field-keeping format. The empty table takes
    // its definitions from the stream.
    for (bool filled : {false, true}) {
      SCOPED_TRACE(filled);
      TmtMemTable t;
      MakeTable(t);
      if (filled) AddRow(t, "a", 0);
      auto g = filled ? MakeFieldKeepingFormat(fmt) : MakeFormat(fmt);
      // The same stream is read once for each case, so it is rewound before each load.
      s.SetPosition(0);
      ReadFromStreamWith(t, s, g.get());
      EXPECT_EQ(t.RecordCount(), filled ? 3 : 2);
      // After a load that holds INT32_MAX, Append fails with the range error, the table stays in
      // browse, and the record count is unchanged.
      EXPECT_THROW_MESSAGE(t.Append(), EMemTableError,
                           "Auto-increment value is out of range.");
      EXPECT_EQ(t.State(), platform::TDataSetState::dsBrowse);
      EXPECT_EQ(t.RecordCount(), filled ? 3 : 2);
    }
  }
}

}  // namespace
}  // namespace table_engine
