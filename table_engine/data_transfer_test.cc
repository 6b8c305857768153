/*
 * Tests the whole-table operations of data_transfer.h on in-memory tables: file and persistent
 * saves through a memory file system with injected faults, imports and exports between tables,
 * structure and field-property copies, merges, sorting and key searches. The helpers build a
 * three-field table (auto-increment ID, NAME, QTY), append rows and render the table as one
 * "ID:NAME:QTY," string, so most expectations compare a single string. Every test builds its own
 * tables, formats and envs, so no state passes from one test to another.
 */
#include "table_engine/data_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "table_engine/errors.h"
#include "table_engine/field_list.h"
#include "table_engine/internal/index_golden_test_support.h"
#include "table_engine/internal/table_checks_test_support.h"
#include "table_engine/stream_format_test_format.h"
#include "testing/fault_injection_env.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace table_engine {
namespace {

using platform::TField;
using platform::TFieldType;
using platform::Variant;
using test_support::FaultInjectionEnv;
using test_support::FaultKind;
using test_support::MemoryEnv;

// Defines ID, NAME (20 characters) and QTY. Pass open=false when transfer settings such as the
// persistent file must be in place before Open, so that loading on open can be observed.
void MakeTable(TmtMemTable& t, bool open = true) {
  t.FieldDefs().Add("ID", TFieldType::ftAutoInc);
  t.FieldDefs().Add("NAME", TFieldType::ftString, 20);
  t.FieldDefs().Add("QTY", TFieldType::ftInteger);
  // The first appended row gets ID 1 because of this; every "1:x:1," style expectation depends on
  // it.
  t.SetAutoIncMinValue(1);
  if (open) t.Open();
}

// Appends and posts one row; ID is not set and is filled by the auto-increment.
void AddRow(TmtMemTable& t, const std::string& name, int32_t qty) {
  t.Append();
  t.FieldByName("NAME")->SetAsString(name);
  t.FieldByName("QTY")->SetAsInteger(qty);
  t.Post();
}

// Walks from First to Eof in the current index, so after a sort the text follows the sort order.
// Each record ends with a comma: two rows give "1:b:1,2:a:2,".
std::string Rows(TmtMemTable& t) {
  std::string out;
  for (t.First(); !t.Eof(); t.Next())
    out += t.FieldByName("ID")->AsString() + ":" +
           t.FieldByName("NAME")->AsString() + ":" +
           t.FieldByName("QTY")->AsString() + ",";
  return out;
}

// A failed read returns "<missing>" instead of throwing, so a missing file simply makes the
// comparison fail.
std::string FileText(platform::Env* env, const std::string& path) {
  auto r = platform::ReadFileContents(env, path);
  return r.ok() ? *r : std::string("<missing>");
}

// ClearRecords sets the unsaved flag only when it actually removed records; a second call on the
// already empty table leaves the flag false.
TEST(DataTransferTest, ClearRecordsSetsUnsavedFlagOnlyWithRecords) {
  TmtMemTable t;
  MakeTable(t);
  AddRow(t, "a", 1);
  // Resets the flag so that the checks below see only what ClearRecords itself does.
  t.SetUnsavedChanges(false);
  t.ClearRecords();
  EXPECT_EQ(t.RecordCount(), 0);
  EXPECT_TRUE(t.GetUnsavedChanges());
  t.ClearRecords();
  EXPECT_FALSE(t.GetUnsavedChanges());
}

// Saves a, reads the file back into b, then saves again with sfSaveAppend, which keeps the old
// text in front of the new one.
TEST(DataTransferTest, SaveToFileRoundTripAndAppend) {
  MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/d").ok());
  TmtMemTable a, b;
  MakeTable(a);
  MakeTable(b);
  a.Transfer().FileEnv = &env;
  b.Transfer().FileEnv = &env;
  AddRow(a, "x", 1);
  TestStreamFormat f;
  a.SetDefaultFormat(&f);
  b.SetDefaultFormat(&f);
  SaveToFile(a, "/d/t.txt");
  // The expected text is exactly what TestStreamFormat writes for the single row 1/x/1.
  EXPECT_EQ(FileText(&env, "/d/t.txt"), "TF\n1\tx\t1\n");
  LoadFromFile(b, "/d/t.txt");
  EXPECT_EQ(Rows(b), "1:x:1,");
  // From here on the format appends, so the next save doubles the text in the file.
  f.SetsfAppend({TmtSfAppend::sfSaveAppend});
  SaveToFile(a, "/d/t.txt");
  EXPECT_EQ(FileText(&env, "/d/t.txt"), "TF\n1\tx\t1\nTF\n1\tx\t1\n");
  // The failed load raises EFOpenError and leaves b's earlier record in place.
  EXPECT_THROW(LoadFromFile(b, "/d/missing.txt"), platform::EFOpenError);
  EXPECT_EQ(Rows(b), "1:x:1,");
}

// For each fault kind, fails the first, second and third occurrence of that call during a save.
// The file must always end up as one whole version, and the folder must never keep a temporary
// file.
TEST(DataTransferTest, FailedFileSaveLeavesOldFileByteIdentical) {
  MemoryEnv base;
  ASSERT_TRUE(base.CreateDirectories("/d").ok());
  ASSERT_TRUE(platform::ReplaceFileContents(&base, "/d/t.txt", "OLD").ok());
  FaultInjectionEnv env(&base);
  TmtMemTable t;
  MakeTable(t);
  t.Transfer().FileEnv = &env;
  AddRow(t, "x", 1);
  TestStreamFormat f;
  const FaultKind kinds[] = {FaultKind::kOpen, FaultKind::kWrite,
                             FaultKind::kSync, FaultKind::kRename};
  for (FaultKind kind : kinds) {
    int failures = 0;
    // n selects which occurrence of the fault fails; a save that makes fewer than n such calls
    // finishes normally.
    for (int n = 1; n <= 3; ++n) {
      // The trace value combines the fault kind and n, so a failing case can be identified in the
      // output.
      SCOPED_TRACE(static_cast<int>(kind) * 10 + n);
      // Removes the faults of the previous round and restores "OLD", so every round starts from
      // the same file.
      env.ClearAll();
      ASSERT_TRUE(platform::ReplaceFileContents(&base, "/d/t.txt", "OLD").ok());
      env.FailNth(kind, n);
      bool failed = false;
      try {
        SaveToFileWith(t, "/d/t.txt", &f);
      } catch (const platform::Exception&) {
        failed = true;
      }
      // The file is always one whole version: the old one byte for byte, or
      // the new one (a failed folder sync after the rename reports failure
      // with the new content in place).
      const std::string text = FileText(&base, "/d/t.txt");
      // New content together with a reported failure is accepted only for kSync, the case the
      // comment above describes.
      EXPECT_TRUE(text == "OLD" || (text == "TF\n1\tx\t1\n" &&
                                    (!failed || kind == FaultKind::kSync)))
          << text;
      // For write, sync and rename, failing the first such call must leave the old file untouched.
      // Open faults are left out of this stricter check.
      if (n == 1 && kind != FaultKind::kOpen) {
        EXPECT_EQ(text, "OLD");
      }
      failures += failed;
      auto children = base.GetChildren("/d");
      ASSERT_TRUE(children.ok());
      // Exactly one entry in /d: the save removes its temporary file whether it succeeded or
      // failed.
      EXPECT_EQ(children->size(), 1u);  // no temporary file left behind
    }
    // At least one of the three rounds must really fail, which shows the save reached this kind of
    // call.
    EXPECT_GT(failures, 0);
  }
  // Without faults the same table and format save normally, so the failed attempts left both
  // usable.
  env.ClearAll();
  SaveToFileWith(t, "/d/t.txt", &f);
  EXPECT_EQ(FileText(&base, "/d/t.txt"), "TF\n1\tx\t1\n");
}

// Covers persistent saving with a backup while a rename fails, then loading the persistent file
// into a second table.
TEST(DataTransferTest, PersistentSaveKeepsBackupAndNeverLosesTheFile) {
  MemoryEnv base;
  ASSERT_TRUE(base.CreateDirectories("/p").ok());
  ASSERT_TRUE(platform::ReplaceFileContents(&base, "/p/t.dat", "OLD").ok());
  FaultInjectionEnv env(&base);
  TmtMemTable t;
  MakeTable(t);
  TestStreamFormat f;
  TmtTransferSettings& s = t.Transfer();
  s.FileEnv = &env;
  s.PersistentFormat = &f;
  s.PersistentFile = "/p/t.dat";
  s.PersistentBackup = true;
  s.PersistentBackupExt = ".bak";
  s.Persistent = true;
  AddRow(t, "x", 1);
  // The failed rename makes SavePersistent throw and keeps "OLD". PersistentSaved stays false, so
  // the following SavePersistent writes the file again instead of skipping it.
  env.FailNth(FaultKind::kRename, 1);
  EXPECT_THROW(SavePersistent(t), platform::Exception);
  EXPECT_EQ(FileText(&base, "/p/t.dat"), "OLD");
  EXPECT_FALSE(s.PersistentSaved);
  env.ClearAll();
  // With the fault cleared the save goes through: t.dat holds the new text and t.bak the old one,
  // its name being t.dat with the extension replaced by ".bak".
  SavePersistent(t);
  EXPECT_EQ(FileText(&base, "/p/t.dat"), "TF\n1\tx\t1\n");
  EXPECT_EQ(FileText(&base, "/p/t.bak"), "OLD");
  EXPECT_TRUE(s.PersistentSaved);

  // A second table with the same format and file reads the records back. LoadPersistent leaves
  // Persistent on and marks the period as not yet saved.
  TmtMemTable u;
  MakeTable(u);
  u.Transfer().FileEnv = &env;
  u.Transfer().PersistentFormat = &f;
  u.Transfer().PersistentFile = "/p/t.dat";
  u.SetPersistent(true);
  LoadPersistent(u);
  EXPECT_TRUE(u.Persistent());
  EXPECT_FALSE(u.Transfer().PersistentSaved);
  EXPECT_EQ(Rows(u), "1:x:1,");
}

// The backup extension is empty after construction: the backup is the
// persistent file's name without its extension. A file without extension
// would be its own backup; it is then replaced without one.
TEST(DataTransferTest, PersistentBackupExtDefaultsToEmpty) {
  TmtMemTable fresh;
  EXPECT_EQ(fresh.PersistentBackupExt(), "");
  EXPECT_FALSE(fresh.PersistentBackup());
  // files counts the entries left in the folder, the persistent file plus its backup when one is
  // written.
  struct Case {
    const char* file;
    const char* ext;
    const char* backup;  // nullptr: no backup written
    const char* folder;
    size_t files;  // in the folder afterwards
  } cases[] = {
      {"/p/t.dat", "", "/p/t", "/p", 2},
      {"/p/t.dat", ".bak", "/p/t.bak", "/p", 2},
      {"/p/t", "", nullptr, "/p", 1},
      {"/p.d/t", ".old", "/p.d/t.old", "/p.d", 2},
  };
  // Each case gets its own MemoryEnv, so the folder counts of one case do not affect another.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.ext);
    MemoryEnv env;
    ASSERT_TRUE(env.CreateDirectories(c.folder).ok());
    // Case three ("/p/t", no extension, empty backup extension) gives a backup name equal to the
    // file name, so only the file itself remains. Case four shows that the dot in the folder name
    // "/p.d" is not treated as an extension.
    ASSERT_TRUE(platform::ReplaceFileContents(&env, c.file, "OLD").ok());
    TmtMemTable t;
    MakeTable(t);
    TestStreamFormat f;
    t.Transfer().FileEnv = &env;
    t.Transfer().PersistentFormat = &f;
    t.Transfer().PersistentFile = c.file;
    t.SetPersistentBackup(true);
    t.SetPersistentBackupExt(c.ext);
    t.SetPersistent(true);
    AddRow(t, "x", 1);
    SavePersistent(t);
    EXPECT_EQ(FileText(&env, c.file), "TF\n1\tx\t1\n");
    if (c.backup) {
      EXPECT_EQ(FileText(&env, c.backup), "OLD");
    }
    auto children = env.GetChildren(c.folder);
    ASSERT_TRUE(children.ok());
    EXPECT_EQ(children->size(), c.files);
  }
}

// Shows the persistent cycle through Open and Close alone: the first table saves on Close, the
// second loads on Open.
TEST(DataTransferTest, PersistentTableLoadsOnOpenAndSavesOnClose) {
  MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/p").ok());
  TestStreamFormat f;
  auto setup = [&](TmtMemTable& t) {
    MakeTable(t, false);
    t.Transfer().FileEnv = &env;
    t.Transfer().PersistentFormat = &f;
    t.Transfer().PersistentFile = "/p/t.dat";
    t.SetPersistent(true);
  };
  {
    TmtMemTable t;
    setup(t);
    // No persistent file exists yet, so the table opens empty without an error.
    t.Open();  // no file yet
    AddRow(t, "kept", 4);
    // Close writes the persistent file, whose text is checked after the table has gone out of
    // scope.
    t.Close();
  }
  EXPECT_EQ(FileText(&env, "/p/t.dat"), "TF\n1\tkept\t4\n");
  TmtMemTable u;
  setup(u);
  u.Open();
  EXPECT_EQ(Rows(u), "1:kept:4,");
  EXPECT_TRUE(u.Persistent());
}

// IDs are set explicitly to 10, 20 … 50, different from what the auto-increment would give, so the
// import tests can tell whether source IDs were kept.
void FiveRows(TmtMemTable& src) {
  MakeTable(src);
  for (int i = 1; i <= 5; ++i) {
    src.Append();
    src.FieldByName("ID")->SetAsInteger(10 * i);
    src.FieldByName("NAME")->SetAsString("n" + std::to_string(i));
    src.FieldByName("QTY")->SetAsInteger(i);
    src.Post();
  }
}

// Limit 2 imports two records and reports an incomplete load. Limit -1 means no limit, and a limit
// equal to the source's five records still counts as complete. LoadCount always equals the number
// imported.
TEST(DataTransferTest, ImportHonoursLoadLimit) {
  TmtMemTable src;
  FiveRows(src);
  struct Case {
    int32_t limit, count;
    bool complete;
  } cases[] = {{2, 2, false}, {-1, 5, true}, {5, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    TmtMemTable t;
    MakeTable(t);
    t.SetLoadLimit(c.limit);
    ImportFromDataSet(t, &src, 0);
    EXPECT_EQ(t.RecordCount(), c.count);
    EXPECT_EQ(t.LoadCount(), c.count);
    EXPECT_EQ(t.LoadedCompletely(), c.complete);
    // IgnoreReadOnly is false after every import.
    EXPECT_FALSE(t.IgnoreReadOnly());
  }
}

// Into an empty table the source IDs 10 … 50 are kept. Into a table that already has a row, with
// kImportAppend, new IDs continue from 2 to 6.
TEST(DataTransferTest, ImportKeepsAutoIncOnlyIntoEmptyTable) {
  TmtMemTable src;
  FiveRows(src);
  TmtMemTable empty;
  MakeTable(empty);
  ImportFromDataSet(empty, &src, 0);
  EXPECT_EQ(Rows(empty), "10:n1:1,20:n2:2,30:n3:3,40:n4:4,50:n5:5,");

  TmtMemTable filled;
  MakeTable(filled);
  AddRow(filled, "own", 0);
  // CopyRecords copies from the source's position to its end, so the source is rewound here to
  // copy all five records again.
  src.First();
  ImportFromDataSet(filled, &src, kImportAppend);
  EXPECT_EQ(Rows(filled), "1:own:0,2:n1:1,3:n2:2,4:n3:3,5:n4:4,6:n5:5,");
}

// 33 is kImportAppend with kImportStructure and 36 is kImportAppend with kImportProperties; both
// are refused with the same message before anything changes, and the table stays open with its one
// row.
TEST(DataTransferTest, ImportFlagsAppendWithStructureRefused) {
  TmtMemTable src;
  FiveRows(src);
  TmtMemTable t;
  MakeTable(t);
  AddRow(t, "keep", 1);
  for (uint8_t flags : {33, 36}) {
    SCOPED_TRACE(flags);
    try {
      ImportFromDataSet(t, &src, flags);
      FAIL();
    } catch (const EMemTableError& e) {
      EXPECT_STREQ(e.what(), "Cannot both append and copy structure.");
    }
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(Rows(t), "1:keep:1,");
  }
}

// The structure copy replaces the table's OTHER definition with the source's fields, keeps NAME's
// size of 20, fills in the five records, and returns the source to browse state.
TEST(DataTransferTest, ImportWithStructureCopiesDefinitions) {
  TmtMemTable src;
  FiveRows(src);
  TmtMemTable t;
  t.FieldDefs().Add("OTHER", TFieldType::ftInteger);
  t.Open();
  ImportFromDataSet(t, &src, kImportStructure | kImportProperties);
  ASSERT_NE(t.FindField("NAME"), nullptr);
  EXPECT_EQ(t.FindField("NAME")->Size(), 20);
  EXPECT_EQ(t.FindField("OTHER"), nullptr);
  EXPECT_EQ(t.RecordCount(), 5);
  EXPECT_EQ(src.State(), platform::TDataSetState::dsBrowse);
}

// After an import every open table of the store has its indexes in order
// and in line with its index definitions, the attached tables included.
TEST(DataTransferTest, ImportRefreshesEveryTablesIndexes) {
  // Three tables share one store: t owns it, attached is open and closed stays closed. It checks
  // which index definitions are turned into indexes by an import and by RefreshAllIndexes.
  TmtMemTable src;
  FiveRows(src);
  TmtMemTable t, attached, closed;
  // Set before opening so that the two tables below can attach to t's store.
  t.SetAttachMaxCount(3);
  MakeTable(t);
  t.DefineIndex("BYNAME", "NAME", {});
  attached.SetAttachedTo(&t);
  closed.SetAttachedTo(&t);
  attached.Open();
  // Definitions added without their index yet.
  t.IndexDefs().Add("BYQTY", "QTY", {});
  attached.IndexDefs().Add("ABYQTY", "QTY", {});
  closed.IndexDefs().Add("CBYQTY", "QTY", {});
  ImportFromDataSet(t, &src, kImportAppend);
  // Every index of both open tables must be in order and hold all five imported records.
  for (TmtMemTable* table : {&t, &attached}) {
    for (int32_t i = 0; i < table->Indexes().Count(); ++i) {
      SCOPED_TRACE(table->Indexes().Items(i)->IdxName());
      EXPECT_TRUE(table->Indexes().Items(i)->InOrder());
      EXPECT_EQ(table->Indexes().Items(i)->Count(), 5);
    }
  }
  ASSERT_NE(t.Indexes().IndexByName("BYQTY"), nullptr);
  ASSERT_NE(attached.Indexes().IndexByName("ABYQTY"), nullptr);
  // The closed table's definition gets no index, because only open tables are refreshed.
  EXPECT_EQ(closed.Indexes().IndexByName("CBYQTY"), nullptr);
  t.SetIndexName("BYQTY");
  // QTY rises 1 … 5 in the same order as the source rows, so BYQTY shows the plain source order.
  EXPECT_EQ(Rows(t), "10:n1:1,20:n2:2,30:n3:3,40:n4:4,50:n5:5,");
  // The store operation itself.
  t.IndexDefs().Add("BYID", "ID", {});
  // RefreshAllIndexes builds indexes for definitions added since the last refresh and removes
  // indexes whose definition was deleted, as the two checks below show.
  t.Store()->RefreshAllIndexes();
  ASSERT_NE(t.Indexes().IndexByName("BYID"), nullptr);
  EXPECT_TRUE(t.Indexes().IndexByName("BYID")->InOrder());
  t.IndexDefs().Delete(t.IndexDefs().IndexOf("BYNAME"));
  t.Store()->RefreshAllIndexes();
  EXPECT_EQ(t.Indexes().IndexByName("BYNAME"), nullptr);
  // A definition that cannot be built raises; the store stays usable.
  t.IndexDefs().Add("BAD", "NOPE", {});
  // A definition naming a missing field makes the refresh raise. After the definition is deleted,
  // a posted row still reaches the attached table (six records), so the store keeps working.
  EXPECT_THROW(t.Store()->RefreshAllIndexes(), platform::EDatabaseError);
  t.IndexDefs().Delete(t.IndexDefs().IndexOf("BAD"));
  AddRow(t, "after", 6);
  EXPECT_EQ(attached.RecordCount(), 6);
}

// A source with persistent fields: A (data), C (calculated), B (data),
// L (lookup).
void PersistentSource(TmtMemTable& src, TmtMemTable& lookup_target) {
  // Fields are created directly, so the source has persistent fields, in the order A, C, B, L at
  // positions 0 to 3.
  auto add = [&](const char* name, TFieldType type, platform::TFieldKind kind) {
    TField* f = src.Fields().Add(platform::CreateFieldOfType(type));
    f->SetFieldName(name);
    f->SetFieldKind(kind);
    return f;
  };
  add("A", TFieldType::ftInteger, platform::TFieldKind::fkData);
  add("C", TFieldType::ftInteger, platform::TFieldKind::fkCalculated);
  add("B", TFieldType::ftString, platform::TFieldKind::fkData)->SetSize(8);
  TField* l = add("L", TFieldType::ftString, platform::TFieldKind::fkLookup);
  l->SetSize(12);
  l->SetKeyFields("A");
  l->SetLookupDataSet(&lookup_target);
  l->SetLookupKeyFields("ID");
  l->SetLookupResultField("NAME");
  // The source's handler doubles A, while the target below uses A + 100, which shows whose handler
  // fills the copied calculated field.
  src.SetOnCalcFields([](platform::TDataSet* ds) {
    ds->FieldByName("C")->SetAsInteger(ds->FieldByName("A")->AsInteger() * 2);
  });
  src.Open();
  for (int a : {1, 2}) {
    src.Append();
    src.FieldByName("A")->SetAsInteger(a);
    src.FieldByName("B")->SetAsString("b" + std::to_string(a));
    src.Post();
  }
}

// Lists field names in field order, marking calculated fields with "(c)" and lookup fields with
// "(l)", each name followed by a space.
std::string FieldLayout(platform::TDataSet& t) {
  std::string out;
  for (int32_t i = 0; i < t.FieldCount(); ++i) {
    TField* f = t.Fields()[i];
    out += f->FieldName();
    switch (f->FieldKind()) {
      case platform::TFieldKind::fkCalculated:
        out += "(c)";
        break;
      case platform::TFieldKind::fkLookup:
        out += "(l)";
        break;
      default:
        break;
    }
    out += " ";
  }
  return out;
}

// The structure copy replaces the table's fields (persistent ones too);
// lookup (8) and calculated (16) fields get twins, at the source's
// positions with 64.
TEST(DataTransferTest, CopyStructureRecreatesLookupAndCalculatedFields) {
  // Covers each combination of the structure, lookup (8), calculated (16) and position (64) flags
  // against a source with persistent fields.
  TmtMemTable lookup_target;
  TmtMemTable src;
  PersistentSource(src, lookup_target);
  struct Case {
    uint8_t flags;
    std::string layout;
  } cases[] = {
      {1, "A B "},
      {1 | 16, "A B C(c) "},
      {1 | 8, "A B L(l) "},
      {1 | 8 | 16, "A B C(c) L(l) "},
      {1 | 16 | 64, "A C(c) B "},
      {1 | 8 | 16 | 64, "A C(c) B L(l) "},
      {1 | 8 | 64, "A B L(l) "},  // L's position 3 is past the end: last
  };
  // Each case starts with a fresh open table whose only field is OLD; the layouts show that the
  // import removed it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    TmtMemTable t;
    TField* old =
        t.Fields().Add(platform::CreateFieldOfType(TFieldType::ftDate));
    old->SetFieldName("OLD");
    t.Open();
    // FindField is used because C exists only when kImportCalculatedFields was given.
    t.SetOnCalcFields([](platform::TDataSet* ds) {
      if (TField* calc = ds->FindField("C"))
        calc->SetAsInteger(ds->FieldByName("A")->AsInteger() + 100);
    });
    ImportFromDataSet(t, &src, c.flags);
    EXPECT_EQ(FieldLayout(t), c.layout);
    EXPECT_TRUE(t.Active());
    // Only the two data fields become field definitions; the twins of the lookup and calculated
    // fields are fields only.
    EXPECT_EQ(t.FieldDefs().Count(), 2);
    EXPECT_EQ(t.RecordCount(), 2);
    t.First();
    EXPECT_EQ(t.FieldByName("B")->AsString(), "b1");
    if (TField* calc = t.FindField("C")) {
      // Row 1 has A = 1, so 101 comes from the table's own handler; the source's handler would
      // have given 2.
      EXPECT_EQ(calc->AsInteger(), 101);  // computed by the table's handler
    }
    if (TField* l = t.FindField("L")) {
      EXPECT_EQ(l->Size(), 12);
      EXPECT_EQ(l->KeyFields(), "A");
      EXPECT_EQ(l->LookupDataSet(), &lookup_target);
      EXPECT_EQ(l->LookupKeyFields(), "ID");
      EXPECT_EQ(l->LookupResultField(), "NAME");
    }
  }
}

// CreateFieldLike: the type's class (WideString and Guid as String), size,
// kind, name, lookup settings and BCD precision; refused on an open table
// and for a name the table has.
TEST(DataTransferTest, CreateFieldLike) {
  // The target type ftUnknown marks a type the table refuses: ftVariant returns null and adds no
  // field.
  struct Case {
    TFieldType type;
    int32_t size, precision;
    TFieldType made;  // ftUnknown: nothing made
  } cases[] = {
      {TFieldType::ftString, 30, 0, TFieldType::ftString},
      {TFieldType::ftGuid, 38, 0, TFieldType::ftString},
      {TFieldType::ftWideString, 10, 0, TFieldType::ftString},
      {TFieldType::ftInteger, 0, 0, TFieldType::ftInteger},
      {TFieldType::ftFloat, 0, 0, TFieldType::ftFloat},
      {TFieldType::ftBCD, 4, 12, TFieldType::ftBCD},
      {TFieldType::ftMemo, 0, 0, TFieldType::ftMemo},
      {TFieldType::ftVariant, 0, 0, TFieldType::ftUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    std::unique_ptr<TField> from = platform::CreateFieldOfType(c.type);
    from->SetFieldName("X");
    from->SetSize(c.size);
    from->SetPrecision(c.precision);
    // The source is marked calculated so the check below can show that the kind is copied.
    from->SetFieldKind(platform::TFieldKind::fkCalculated);
    // A fresh closed table for each case, because an open table refuses new fields.
    TmtMemTable t;
    TField* made = CreateFieldLike(t, from.get());
    if (c.made == TFieldType::ftUnknown) {
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(t.FieldCount(), 0);
      continue;
    }
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(t.FindField("X"), made);
    EXPECT_EQ(made->DataSet(), &t);
    EXPECT_EQ(made->DataType(), c.made);
    EXPECT_EQ(made->Size(), c.size);
    EXPECT_EQ(made->FieldKind(), platform::TFieldKind::fkCalculated);
    if (c.type == TFieldType::ftBCD) {
      EXPECT_EQ(made->Precision(), 12);
    }
    // The same name a second time raises the duplicate error and adds no second field.
    ASSERT_THROW_MESSAGE(CreateFieldLike(t, from.get()),
                         platform::EDatabaseError, "Duplicate field name 'X'");
    EXPECT_EQ(t.FieldCount(), 1);
  }
  TmtMemTable open;
  MakeTable(open);
  std::unique_ptr<TField> n =
      platform::CreateFieldOfType(TFieldType::ftInteger);
  n->SetFieldName("N");
  // On an open table the call raises and adds nothing; a null field returns null without raising.
  EXPECT_THROW(CreateFieldLike(open, n.get()), platform::EDatabaseError);
  EXPECT_EQ(open.FindField("N"), nullptr);
  EXPECT_EQ(CreateFieldLike(open, nullptr), nullptr);
}

// CopyFieldProperties copies the common settings between any two fields
// and the settings of their kind when both are of it; OnSetupFieldProperties
// sees the target.
TEST(DataTransferTest, CopyFieldPropertiesCopiesEverySetting) {
  using platform::TAlignment;
  using platform::TProviderFlag;
  // Sets every setting shared by all field kinds, so each case also checks the copy of the common
  // part.
  auto common = [](TField& f) {
    f.SetEditMask("999;0");
    f.SetDisplayWidth(33);
    f.SetDisplayLabel("Label");
    f.SetRequired(true);
    f.SetReadOnly(true);
    f.SetVisible(false);
    f.SetDefaultExpression("7");
    f.SetAlignment(TAlignment::taCenter);
    f.SetProviderFlags({TProviderFlag::pfInKey});
  };
  auto expect_common = [](const TField& f) {
    EXPECT_EQ(f.EditMask(), "999;0");
    EXPECT_EQ(f.DisplayWidth(), 33);
    EXPECT_EQ(f.DisplayLabel(), "Label");
    EXPECT_TRUE(f.Required());
    EXPECT_TRUE(f.ReadOnly());
    EXPECT_FALSE(f.Visible());
    EXPECT_EQ(f.DefaultExpression(), "7");
    EXPECT_EQ(f.Alignment(), TAlignment::taCenter);
    EXPECT_EQ(f.ProviderFlags(),
              platform::TProviderFlags{TProviderFlag::pfInKey});
  };
  struct Case {
    TFieldType from, to;
    std::function<void(TField&)> set;
    std::function<void(const TField&)> expect;  // on to
  };
  // Each case pairs two field types, sets kind-specific settings on the source field and checks
  // them on the target. The last case uses different kinds, so only the common settings may pass.
  const Case cases[] = {
      {TFieldType::ftInteger, TFieldType::ftSmallint,
       [](TField& f) {
         auto& i = static_cast<platform::TIntegerField&>(f);
         i.SetDisplayFormat("#,0");
         i.SetEditFormat("0");
         i.SetMinValue(-3);
         i.SetMaxValue(9);
       },
       [](const TField& f) {
         auto& i = static_cast<const platform::TIntegerField&>(f);
         EXPECT_EQ(i.DisplayFormat(), "#,0");
         EXPECT_EQ(i.EditFormat(), "0");
         EXPECT_EQ(i.MinValue(), -3);
         EXPECT_EQ(i.MaxValue(), 9);
       }},
      {TFieldType::ftFloat, TFieldType::ftCurrency,
       [](TField& f) {
         auto& x = static_cast<platform::TFloatField&>(f);
         x.SetDisplayFormat("0.00");
         x.SetMinValue(-1.5);
         x.SetMaxValue(2.5);
         x.SetPrecision(9);
       },
       [](const TField& f) {
         auto& x = static_cast<const platform::TFloatField&>(f);
         EXPECT_EQ(x.DisplayFormat(), "0.00");
         EXPECT_EQ(x.MinValue(), -1.5);
         EXPECT_EQ(x.MaxValue(), 2.5);
         EXPECT_EQ(x.Precision(), 9);
         // The target is ftCurrency, yet its currency flag ends up false, matching the float
         // source.
         EXPECT_FALSE(x.Currency());  // taken from the float field
       }},
      {TFieldType::ftBCD, TFieldType::ftBCD,
       [](TField& f) {
         auto& b = static_cast<platform::TBCDField&>(f);
         b.SetMinValue(platform::Currency::FromInt(-2));
         b.SetMaxValue(platform::Currency::FromInt(5));
         b.SetCurrency(true);
         // BCD precision is a storage setting and is not copied: the target keeps its own value.
         b.SetPrecision(14);  // storage: not copied
       },
       [](const TField& f) {
         auto& b = static_cast<const platform::TBCDField&>(f);
         EXPECT_EQ(b.MinValue(), platform::Currency::FromInt(-2));
         EXPECT_EQ(b.MaxValue(), platform::Currency::FromInt(5));
         EXPECT_TRUE(b.Currency());
         EXPECT_NE(b.Precision(), 14);
       }},
      {TFieldType::ftDateTime, TFieldType::ftDate,
       [](TField& f) {
         static_cast<platform::TDateTimeField&>(f).SetDisplayFormat("yyyy");
       },
       [](const TField& f) {
         EXPECT_EQ(
             static_cast<const platform::TDateTimeField&>(f).DisplayFormat(),
             "yyyy");
       }},
      {TFieldType::ftBoolean, TFieldType::ftBoolean,
       [](TField& f) {
         static_cast<platform::TBooleanField&>(f).SetDisplayValues("Y;N");
       },
       [](const TField& f) {
         EXPECT_EQ(
             static_cast<const platform::TBooleanField&>(f).DisplayValues(),
             "Y;N");
       }},
      {TFieldType::ftString, TFieldType::ftFixedChar,
       [](TField& f) {
         static_cast<platform::TStringField&>(f).SetTransliterate(false);
       },
       [](const TField& f) {
         EXPECT_FALSE(
             static_cast<const platform::TStringField&>(f).Transliterate());
       }},
      {TFieldType::ftMemo, TFieldType::ftBlob,
       [](TField& f) {
         auto& b = static_cast<platform::TBlobField&>(f);
         b.SetBlobType(TFieldType::ftFmtMemo);
         b.SetTransliterate(true);
       },
       [](const TField& f) {
         auto& b = static_cast<const platform::TBlobField&>(f);
         EXPECT_EQ(b.BlobType(), TFieldType::ftFmtMemo);
         // BlobType is copied as a setting, while the target's DataType stays ftBlob.
         EXPECT_EQ(b.DataType(), TFieldType::ftBlob);  // storage unchanged
         EXPECT_TRUE(b.Transliterate());
       }},
      // Different kinds: only the common settings.
      {TFieldType::ftInteger, TFieldType::ftString,
       [](TField& f) {
         // The integer range cannot pass to a string field; the string field's Transliterate stays
         // true.
         static_cast<platform::TIntegerField&>(f).SetMaxValue(9);
       },
       [](const TField& f) {
         EXPECT_TRUE(
             static_cast<const platform::TStringField&>(f).Transliterate());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.from)) + " to " +
                 std::to_string(static_cast<int>(c.to)));
    TmtMemTable t;
    std::vector<TField*> seen;
    // Records every field the handler is called for, so the test can count the calls.
    t.Transfer().OnSetupFieldProperties = [&](platform::TDataSet* ds,
                                              TField* f) {
      EXPECT_EQ(ds, &t);
      seen.push_back(f);
    };
    std::unique_ptr<TField> from = platform::CreateFieldOfType(c.from);
    std::unique_ptr<TField> to = platform::CreateFieldOfType(c.to);
    common(*from);
    c.set(*from);
    CopyFieldProperties(t, from.get(), to.get());
    expect_common(*to);
    c.expect(*to);
    EXPECT_EQ(seen, std::vector<TField*>{to.get()});
    // A null target, or a field copied onto itself, is ignored and raises no handler call, so seen
    // still holds only one field.
    CopyFieldProperties(t, from.get(), nullptr);
    CopyFieldProperties(t, to.get(), to.get());
    EXPECT_EQ(seen.size(), 1u);
  }
}

// ClearStructure closes every table of the store and destroys the fields;
// the definitions stay, so the table opens again with default fields.
TEST(DataTransferTest, ClearStructureClosesSharingTablesAndDropsFields) {
  // An owner with one persistent field A and an attached table; it checks what clearing either of
  // them closes and destroys.
  TmtMemTable t, attached;
  t.SetAttachMaxCount(2);
  TField* a =
      t.Fields().Add(platform::CreateFieldOfType(TFieldType::ftInteger));
  a->SetFieldName("A");
  t.Open();
  attached.SetAttachedTo(&t);
  attached.Open();
  // Clearing the attached table closes both tables of the store and removes only the attached
  // table's fields; the owner keeps A.
  ClearStructure(attached);
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(attached.Active());
  EXPECT_EQ(attached.FieldCount(), 0);
  EXPECT_EQ(t.FieldCount(), 1);  // the owner keeps its own fields
  ClearStructure(t);
  EXPECT_EQ(t.FieldCount(), 0);
  ASSERT_EQ(t.FieldDefs().Count(), 1);
  // The field definition survives ClearStructure, so reopening builds a default field A from it.
  t.Open();
  EXPECT_TRUE(t.DefaultFields());
  EXPECT_NE(t.FindField("A"), nullptr);
}

// Exports 250 rows, collecting only the copy progress codes, then exports again with a save limit.
TEST(DataTransferTest, ExportHonoursSaveLimitAndReportsProgress) {
  TmtMemTable src;
  MakeTable(src);
  for (int i = 0; i < 250; ++i) AddRow(src, "r", i);
  std::vector<int32_t> progress;
  src.SetOnProgress([&](platform::TDataSet*, int32_t pct, TmtProgressCode c) {
    if (c == TmtProgressCode::mtpcCopy) progress.push_back(pct);
  });
  TmtMemTable dest;
  MakeTable(dest, false);
  // dest starts closed: the export opens it and closes it again afterwards.
  ExportToDataSet(src, &dest);  // opens dest and closes it again
  EXPECT_FALSE(dest.Active());
  EXPECT_EQ(src.SaveCount(), 250);
  EXPECT_TRUE(src.SavedCompletely());
  // The percentages fit a report at the start, after 100 records (100/250 = 40), after 200 (80)
  // and at the end.
  EXPECT_EQ(progress, (std::vector<int32_t>{0, 40, 80, 100}));

  TmtMemTable open_dest;
  MakeTable(open_dest);
  // With limit 3 only three records reach the open destination and the save counts as incomplete.
  // Controls are enabled again on both tables afterwards.
  src.SetSaveLimit(3);
  ExportToDataSet(src, &open_dest);
  EXPECT_EQ(open_dest.RecordCount(), 3);
  EXPECT_EQ(src.SaveCount(), 3);
  EXPECT_FALSE(src.SavedCompletely());
  EXPECT_FALSE(src.ControlsDisabled());
  EXPECT_FALSE(open_dest.ControlsDisabled());
}

TEST(DataTransferTest, TooManyFieldDefs) {
  TmtMemTable src;
  // Adds kMaxFields + 1 definitions (0 to kMaxFields inclusive), one more than allowed.
  for (int i = 0; i <= kMaxFields; ++i)
    src.FieldDefs().Add("F" + std::to_string(i), TFieldType::ftInteger);
  TmtMemTable t;
  try {
    CopyStructure(t, &src, 0);
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(),
                 "Too many fielddefs. Please raise MT_MAX_FIELDS value.");
  }
}

// Flag 1 only updates matching names: a and b take 10 and 20, and c is dropped. Flag 2 only
// appends: c gets ID 3 and a and b keep their values. Flag 3 does both.
TEST(DataTransferTest, MergeFlags) {
  struct Case {
    uint8_t flags;
    std::string expect;
  } cases[] = {
      {1, "1:a:10,2:b:20,"},
      {2, "1:a:1,2:b:2,3:c:30,"},
      {3, "1:a:10,2:b:20,3:c:30,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    TmtMemTable src, dest;
    MakeTable(src);
    MakeTable(dest);
    AddRow(dest, "a", 1);
    AddRow(dest, "b", 2);
    AddRow(src, "a", 10);
    AddRow(src, "b", 20);
    AddRow(src, "c", 30);
    MergeIntoDataSet(src, &dest, "NAME", c.flags);
    EXPECT_EQ(Rows(dest), c.expect);
  }
}

TEST(DataTransferTest, LocateAndLookup) {
  TmtMemTable t;
  t.FieldDefs().Add("CODE", TFieldType::ftString, 10);
  t.FieldDefs().Add("QTY", TFieldType::ftInteger);
  t.Open();
  for (auto [code, qty] : std::vector<std::pair<std::string, int>>{
           {"XYZ", 1}, {"ABC", 2}, {"ABD", 3}}) {
    t.Append();
    t.FieldByName("CODE")->SetAsString(code);
    t.FieldByName("QTY")->SetAsInteger(qty);
    t.Post();
  }
  t.First();
  // A case-sensitive exact search for "ab" finds nothing, and the cursor stays on XYZ.
  EXPECT_FALSE(Locate(t, "CODE", Variant(std::string("ab")), {}));
  EXPECT_EQ(t.FieldByName("CODE")->AsString(), "XYZ");
  // Case-insensitive and partial together match ABC first, because it comes before ABD in row
  // order.
  EXPECT_TRUE(
      Locate(t, "CODE", Variant(std::string("ab")),
             {TLocateOption::loCaseInsensitive, TLocateOption::loPartialKey}));
  EXPECT_EQ(t.FieldByName("CODE")->AsString(), "ABC");
  // Two key fields take an array with one value per field.
  EXPECT_TRUE(Locate(
      t, "CODE;QTY",
      platform::VarArrayOf({Variant(std::string("ABD")), Variant(int32_t{3})}),
      {}));
  EXPECT_EQ(t.FieldByName("QTY")->AsInteger(), 3);
  // Key values take the field's type through the scratch key record.
  EXPECT_TRUE(Locate(t, "QTY", Variant(std::string("2")), {}));
  EXPECT_EQ(t.FieldByName("CODE")->AsString(), "ABC");
  try {
    // Two key fields with one non-array value raise the error in the message.
    Locate(t, "CODE;QTY", Variant(std::string("ABC")), {});
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "More fields than values");
  }

  t.First();
  // A miss returns null and a hit returns ABD's QTY 3. In both cases the cursor stays on XYZ.
  Variant miss = Lookup(t, "CODE", Variant(std::string("NOPE")), "QTY");
  EXPECT_TRUE(miss.IsNull());
  EXPECT_EQ(t.FieldByName("CODE")->AsString(), "XYZ");
  Variant hit = Lookup(t, "CODE", Variant(std::string("ABD")), "QTY");
  EXPECT_EQ(hit.AsInteger(), 3);
  EXPECT_EQ(t.FieldByName("CODE")->AsString(), "XYZ");  // cursor stays
}

// Key names may carry option letters after ":" wherever they pass through
// the field-list builder: the letters apply to the comparison and the name
// before the colon is the field.
TEST(DataTransferTest, KeyNamesWithOptionLetters) {
  // Builds the table CODE/QTY with XYZ/1, ABC/2 and ABD/3 and leaves the cursor on XYZ.
  auto make = [](TmtMemTable& t) {
    t.FieldDefs().Add("CODE", TFieldType::ftString, 10);
    t.FieldDefs().Add("QTY", TFieldType::ftInteger);
    t.Open();
    for (auto [code, qty] : std::vector<std::pair<std::string, int>>{
             {"XYZ", 1}, {"ABC", 2}, {"ABD", 3}}) {
      t.Append();
      t.FieldByName("CODE")->SetAsString(code);
      t.FieldByName("QTY")->SetAsInteger(qty);
      t.Post();
    }
    t.First();
  };
  struct Case {
    const char* keys;
    Variant values;
    int32_t found_qty;  // -1: no record
  };
  // C or c makes CODE case-insensitive and P makes it partial; spaces around the name are ignored.
  // The last case finds nothing because ABD's QTY is 3, not 2.
  const Case cases[] = {
      {"CODE:C", Variant(std::string("abd")), 3},
      {"CODE:c", Variant(std::string("abd")), 3},
      {"CODE", Variant(std::string("abd")), -1},
      {"CODE:P", Variant(std::string("AB")), 2},
      {"CODE:CP", Variant(std::string("ab")), 2},
      {" CODE :C", Variant(std::string("xyz")), 1},
      {"CODE:C;QTY",
       platform::VarArrayOf({Variant(std::string("abd")), Variant(int32_t{3})}),
       3},
      {"CODE:C;QTY:D",
       platform::VarArrayOf({Variant(std::string("abd")), Variant(int32_t{2})}),
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    TmtMemTable t;
    make(t);
    EXPECT_EQ(Locate(t, c.keys, c.values, {}), c.found_qty >= 0);
    // When nothing is found the cursor stays on XYZ, whose QTY is 1.
    EXPECT_EQ(t.FieldByName("QTY")->AsInteger(),
              c.found_qty >= 0 ? c.found_qty : 1);
    t.First();
    const Variant got = Lookup(t, c.keys, c.values, "QTY");
    if (c.found_qty < 0) {
      EXPECT_TRUE(got.IsNull());
    } else {
      EXPECT_EQ(got.AsInteger(), c.found_qty);
    }
    EXPECT_EQ(t.FieldByName("QTY")->AsInteger(), 1);  // Lookup stays put
    // The scratch record takes the values at the named fields.
    TmtRecord* key = t.Store()->NewRecord();
    t.SetRecordFieldValues(key, c.keys, c.values);
    TmtFieldList list;
    BuildFieldList(&t, list, c.keys);
    EXPECT_EQ(list.Fields(0)->FieldName(), "CODE");
    // A nonzero byte at CODE's offset shows that the value was written into the scratch record.
    EXPECT_NE(key->ValueArea[list.FieldOffsets(0)], 0);
    // The scratch record comes from the store and is handed back to it here.
    t.Store()->FreeRecord(key, true, false);
  }
  // Unknown names still raise the field's own error, without the letters.
  TmtMemTable t;
  make(t);
  try {
    // The error names the field as 'NOPE', without ":C".
    Locate(t, "NOPE:C", Variant(std::string("x")), {});
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("'NOPE'"), std::string::npos)
        << e.what();
  }
}

// Merging matches keys through the field list too: "NAME:C" updates the
// record whose name differs only in case (the source's ID goes along).
TEST(DataTransferTest, MergeKeysWithOptionLetters) {
  // With "NAME" the case-sensitive keys do not match, so A and c are appended with their source
  // IDs 1 and 2. With "NAME:C", A overwrites a, ID included. Adding QTY as a key makes both rows
  // differ again.
  struct Case {
    const char* keys;
    std::string expect;
  } cases[] = {
      {"NAME", "1:a:1,2:b:2,1:A:10,2:c:30,"},
      {"NAME:C", "1:A:10,2:b:2,2:c:30,"},
      {"NAME:C;QTY", "1:a:1,2:b:2,1:A:10,2:c:30,"},
      {"NAME:C;QTY:D", "1:a:1,2:b:2,1:A:10,2:c:30,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    TmtMemTable src, dest;
    MakeTable(src);
    MakeTable(dest);
    AddRow(dest, "a", 1);
    AddRow(dest, "b", 2);
    AddRow(src, "A", 10);
    AddRow(src, "c", 30);
    MergeIntoDataSet(src, &dest, c.keys, kMergeUpdate | kMergeAppend);
    EXPECT_EQ(Rows(dest), c.expect);
  }
}

// Lookup reads the matching record's values, including the calculated field, without moving the
// cursor or leaving the table in another state.
TEST(DataTransferTest, LookupComputesCalculatedFields) {
  TmtMemTable t;
  checks::AddDoubledField(t);
  TField* a = t.FieldByName("A");
  TField* c = t.FieldByName("C");
  t.Open();
  for (int v : {3, 4}) {
    t.Append();
    a->SetAsInteger(v);
    t.Post();
  }
  t.First();
  // Two result fields give an array: A and C of the record whose A is 4.
  Variant got = Lookup(t, "A", Variant(int32_t{4}), "A;C");
  ASSERT_TRUE(got.IsArray());
  EXPECT_EQ(got.Element(0).AsInteger(), 4);
  EXPECT_EQ(got.Element(1).AsInteger(), 8);
  // The current record still shows A 3 and C 6, so the lookup did not overwrite the cursor's field
  // values.
  EXPECT_EQ(a->AsInteger(), 3);
  EXPECT_EQ(c->AsInteger(), 6);
  EXPECT_EQ(t.State(), platform::TDataSetState::dsBrowse);
}

// A memo field cannot be sorted on; the failed sort still removes the earlier sort index and
// returns to row order. Blank text does the same.
TEST(DataTransferTest, SortByFieldsRejectsBlobAndBlankReturnsToRowOrder) {
  TmtMemTable t;
  t.FieldDefs().Add("NAME", TFieldType::ftString, 10);
  t.FieldDefs().Add("M", TFieldType::ftMemo);
  t.Open();
  SortByFields(t, "NAME");
  ASSERT_NE(t.SortIndex(), nullptr);
  EXPECT_EQ(t.CurrentIndex(), t.SortIndex());
  try {
    SortByFields(t, "M");
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Can't index on field M");
  }
  // The failed sort dropped the old sort index and left row order.
  EXPECT_EQ(t.SortIndex(), nullptr);
  EXPECT_EQ(t.Indexes().IndexByName(kSortIndexName), nullptr);
  EXPECT_EQ(t.CurrentIndex(), t.Indexes().RowOrderIndex());
  SortByFields(t, "NAME");
  SortByFields(t, "  ");
  EXPECT_EQ(t.SortIndex(), nullptr);
  EXPECT_EQ(t.Indexes().IndexByName(kSortIndexName), nullptr);
  EXPECT_EQ(t.CurrentIndex(), t.Indexes().RowOrderIndex());
}

// SortFields and SortOptions are a stored sort request: empty after
// construction, kept across close and open, and they select no index.
TEST(DataTransferTest, SortFieldsAndSortOptionsAreAStoredRequest) {
  // SortFields and SortOptions are only stored: opening builds no sort index, rows stay in
  // insertion order, and both values survive close and open.
  TmtMemTable t;
  EXPECT_EQ(t.SortFields(), "");
  EXPECT_TRUE(t.SortOptions().Empty());
  MakeTable(t, /*open=*/false);
  t.SetSortFields("NAME;QTY:D");
  t.SetSortOptions({TmtMemTableCompareOption::mtcoCaseInsensitive});
  t.Open();
  AddRow(t, "b", 1);
  AddRow(t, "a", 2);
  EXPECT_EQ(t.SortIndex(), nullptr);
  EXPECT_EQ(Rows(t), "1:b:1,2:a:2,");
  t.Close();
  t.Open();
  EXPECT_EQ(t.SortFields(), "NAME;QTY:D");
  EXPECT_EQ(
      t.SortOptions(),
      TmtMemTableCompareOptions{TmtMemTableCompareOption::mtcoCaseInsensitive});
}

// Sorting a closed table raises EDatabaseError.
TEST(DataTransferTest, SortByFieldsNeedsAnOpenTable) {
  TmtMemTable t;
  MakeTable(t, /*open=*/false);
  EXPECT_THROW(SortByFields(t, "NAME"), platform::EDatabaseError);
}

// Sorts by NAME and descending QTY, then by both fields with descending applied to all, then
// removes the sort.
TEST(DataTransferTest, SortByFieldsOrdersByNameThenQtyDescending) {
  TmtMemTable t;
  MakeTable(t);
  AddRow(t, "b", 1);
  AddRow(t, "a", 1);
  AddRow(t, "a", 2);
  t.First();
  // Before the sort the cursor is on ID 1, and it is still there after the sort.
  SortByFields(t, "NAME;QTY:D");
  // The cursor stays on its record.
  EXPECT_EQ(t.FieldByName("ID")->AsInteger(), 1);
  EXPECT_EQ(t.SortIndex()->IdxName(), kSortIndexName);
  EXPECT_EQ(t.CurrentIndex(), t.SortIndex());
  EXPECT_EQ(Rows(t), "3:a:2,2:a:1,1:b:1,");
  const int32_t index_count = t.Indexes().Count();
  // A new sort replaces the old index; the options apply to every field.
  SortByFields(t, "NAME;QTY", {TmtMemTableCompareOption::mtcoDescending});
  // A second sort replaces the sort index instead of adding one, so the number of indexes stays
  // the same.
  EXPECT_EQ(t.Indexes().Count(), index_count);
  EXPECT_EQ(Rows(t), "1:b:1,3:a:2,2:a:1,");
  // Records posted later go to their sorted place.
  AddRow(t, "c", 5);
  // c/5 goes first, because the whole order is descending.
  EXPECT_EQ(Rows(t), "4:c:5,1:b:1,3:a:2,2:a:1,");
  // Empty text removes the sort index: one index less, and the rows return to row order.
  SortByFields(t, "");
  EXPECT_EQ(Rows(t), "1:b:1,2:a:1,3:a:2,4:c:5,");
  EXPECT_EQ(t.Indexes().Count(), index_count - 1);
}

// Past 20 records the key search goes through a covering index; positions
// are those of the current (sorted) index, filtered records are skipped.
TEST(DataTransferTest, FindByValuesSearchesTheCurrentSortOrder) {
  TmtMemTable t;
  MakeTable(t);
  // NAME is C00 … C29 with QTY 0 … 29; the zero for i < 10 keeps all names two digits long. Sorted
  // by descending QTY, a record's position is 29 − QTY: C05 is at 24 and C29 at 0.
  for (int32_t i = 0; i < 30; ++i)
    AddRow(t, std::string("C") + (i < 10 ? "0" : "") + std::to_string(i), i);
  SortByFields(t, "QTY:D");
  struct Case {
    const char* code;
    TLocateOptions options;
    int32_t pos;
  };
  // c07 matches only case-insensitively, at 22. The partial key "C1" covers C10 … C19, and C19
  // comes first in descending QTY order, at 10.
  const Case cases[] = {
      {"C05", {}, 24},
      {"C29", {}, 0},
      {"c07", {}, -1},
      {"c07", {TLocateOption::loCaseInsensitive}, 22},
      {"C1", {}, -1},
      {"C1", {TLocateOption::loPartialKey}, 10},  // C19 comes first
      {"NOPE", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(FindByValues(t, "NAME", Variant(std::string(c.code)), c.options),
              c.pos);
  }
  // The sort index's own key (searched by halving), then two key fields.
  EXPECT_EQ(FindByValues(t, "QTY", Variant(int32_t{3}), {}), 26);
  EXPECT_EQ(FindByValues(t, "QTY;NAME",
                         platform::VarArrayOf({Variant(int32_t{3}),
                                               Variant(std::string("C03"))}),
                         {}),
            26);
  EXPECT_EQ(FindByValues(t, "QTY;NAME",
                         platform::VarArrayOf({Variant(int32_t{3}),
                                               Variant(std::string("C04"))}),
                         {}),
            -1);
  try {
    FindByValues(t, "QTY;NAME", platform::VarArrayOf({Variant(int32_t{3})}),
                 {});
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(), "More fields than values");
  }

  ASSERT_TRUE(Locate(t, "NAME", Variant(std::string("C05")), {}));
  EXPECT_EQ(t.FieldByName("QTY")->AsInteger(), 5);

  // With QTY > 10 only QTY 29 … 11 stay visible, so C05 is not found and C15 is at 29 − 15 = 14
  // among the visible records.
  t.SetFilter("QTY > 10");
  t.SetFiltered(true);
  EXPECT_FALSE(Locate(t, "NAME", Variant(std::string("C05")), {}));
  EXPECT_EQ(FindByValues(t, "NAME", Variant(std::string("C15")), {}), 14);
  ASSERT_TRUE(Locate(t, "NAME", Variant(std::string("C15")), {}));
  EXPECT_EQ(t.FieldByName("QTY")->AsInteger(), 15);
  t.SetFiltered(false);

  // With AutoAddIndexes a field no index covers gets a helping index.
  t.SetAutoAddIndexes(true);
  ASSERT_TRUE(Locate(t, "NAME", Variant(std::string("C07")), {}));
  EXPECT_EQ(t.FieldByName("QTY")->AsInteger(), 7);
  EXPECT_NE(t.Indexes().IndexByName("__MT__AUTO_NAME"), nullptr);
  EXPECT_EQ(t.CurrentIndex(), t.SortIndex());
}

// N of every record as the cursor walks the table.
std::vector<int32_t> CursorTags(TmtMemTable& t) {
  // Reads N from each record, from First to Eof in the current index.
  std::vector<int32_t> out;
  for (t.First(); !t.Eof(); t.Next())
    out.push_back(t.FieldByName("N")->AsInteger());
  return out;
}

// Sorting by K ascending must give the golden ascending order. "K:D" and the descending option
// must both give the golden descending order, including the order of records with equal keys.
TEST(DataTransferTest, SortByFieldsKeepsTheGoldenOrderOfEqualKeys) {
  TmtMemTable t;
  golden::BuildTable(t);
  // Checks the built input first, so an order failure below points at the sort and not at the test
  // data.
  ASSERT_EQ(golden::DumpInput(t), golden::ExpectedInput());

  const std::vector<int32_t> asc = golden::Ascending();
  const std::vector<int32_t> desc = golden::Descending();
  SortByFields(t, "K");
  EXPECT_EQ(CursorTags(t), asc);
  SortByFields(t, "K:D");
  EXPECT_EQ(CursorTags(t), desc);
  SortByFields(t, "K", {TmtMemTableCompareOption::mtcoDescending});
  EXPECT_EQ(CursorTags(t), desc);
}

}  // namespace
}  // namespace table_engine
