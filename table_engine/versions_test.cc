/*
 * Tests version chains and the delta handler on small two-field tables built by MakeTable and
 * edited with AddRow and EditQty. Each test picks whether versioning is on and which mode, makes
 * edits, then either checks chain length and ChangeState through OlderVersionCount and
 * OldestVersion, or runs a RecordingHandler. That handler logs one letter per visit operation plus
 * the oldest version's QTY, so a visit string shows both the chosen state and which version
 * FirstVersion points at. Other tests cover the DeltaHandler property, transaction rules and
 * leak-checked freeing of chains.
 */
#include "table_engine/versions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "table_engine/errors.h"

namespace table_engine {
namespace {

using platform::TFieldType;
using platform::TUpdateStatus;

std::unique_ptr<TmtMemTable> MakeTable(bool versioning,
                                       TmtVersioningMode mode) {
  // Versioning options are set before Open, so when versioning is true even the first appended row
  // is versioned.
  auto t = std::make_unique<TmtMemTable>();
  t->FieldDefs().Add("NAME", TFieldType::ftString, 20);
  t->FieldDefs().Add("QTY", TFieldType::ftInteger);
  t->SetEnableVersioning(versioning);
  t->SetVersioningMode(mode);
  t->Open();
  return t;
}

void AddRow(TmtMemTable& t, const std::string& name, int32_t qty) {
  t.Append();
  t.FieldByName("NAME")->SetAsString(name);
  t.FieldByName("QTY")->SetAsInteger(qty);
  t.Post();
}

void EditQty(TmtMemTable& t, int32_t qty) {
  t.Edit();
  t.FieldByName("QTY")->SetAsInteger(qty);
  t.Post();
}

// Slots can be null, so the first non-null one is taken; an empty store gives nullptr.
TmtRecord* OnlyRecord(TmtMemTable& t) {
  for (TmtRecord* r : t.Store()->RecordSlots())
    if (r) return r;
  return nullptr;
}

// Records every visit: state and the oldest version's NAME/QTY.
class RecordingHandler : public TmtCustomDeltaHandler {
 public:
  std::vector<std::string> visits;
  void VisitInserted(bool&, TUpdateStatus&) override { Note("I"); }
  void VisitDeleted(bool&, TUpdateStatus&) override { Note("D"); }
  void VisitModified(bool& retry, TUpdateStatus& state) override {
    Note("M");
    if (turn_modified_into_inserted) {
      turn_modified_into_inserted = false;
      // The flag is consumed first, so only one modified record is turned into an inserted one;
      // the retry then calls VisitInserted for that same record.
      state = TUpdateStatus::usInserted;
      retry = true;
    }
  }
  void VisitUnmodified(bool&, TUpdateStatus&) override { Note("U"); }
  bool turn_modified_into_inserted = false;

 private:
  void Note(const char* kind) {
    // The oldest version's QTY, read through the table's store layout.
    int32_t qty = -1;
    // QTY is read from FirstVersion, not from the current row, so the logged number shows which
    // version the walk exposed.
    DataSet()->GetIntegerByNumber(
        FirstVersion(), DataSet()->FieldByName("QTY")->FieldNo(), &qty);
    visits.push_back(std::string(kind) + std::to_string(qty));
  }
};

TEST(VersionsTest, AllSinceCheckPointKeepsEveryVersion) {
  auto t = MakeTable(true, TmtVersioningMode::mtvmAllSinceCheckPoint);
  AddRow(*t, "a", 1);
  EditQty(*t, 2);
  EditQty(*t, 3);
  TmtRecord* r = OnlyRecord(*t);
  // Two edits after the insert leave two older versions, with the inserted QTY 1 at the oldest
  // end. The visit is therefore I, and the logged QTY is 1.
  EXPECT_EQ(OlderVersionCount(r), 2);
  EXPECT_EQ(r->ChangeState, static_cast<uint8_t>(TUpdateStatus::usModified));
  EXPECT_EQ(OldestVersion(r)->ChangeState,
            static_cast<uint8_t>(TUpdateStatus::usInserted));
  RecordingHandler h;
  h.SetDataSet(t.get());
  h.VisitChanges();
  EXPECT_EQ(h.visits, (std::vector<std::string>{"I1"}));
}

TEST(VersionsTest, OneSinceCheckPointKeepsInsertedInPlace) {
  auto t = MakeTable(true, TmtVersioningMode::mtvm1SinceCheckPoint);
  AddRow(*t, "a", 1);
  EditQty(*t, 2);
  EditQty(*t, 3);
  TmtRecord* r = OnlyRecord(*t);
  // In single-version mode, edits to a row inserted since the checkpoint change it in place: no
  // chain is kept and it stays inserted.
  EXPECT_EQ(OlderVersionCount(r), 0);
  EXPECT_EQ(r->ChangeState, static_cast<uint8_t>(TUpdateStatus::usInserted));
}

TEST(VersionsTest, OneSinceCheckPointVersionsAnUnmodifiedRecordOnce) {
  // A record loaded clean (versioning switched on afterwards).
  auto t = MakeTable(false, TmtVersioningMode::mtvm1SinceCheckPoint);
  AddRow(*t, "a", 1);
  t->SetEnableVersioning(true);
  EditQty(*t, 2);
  EditQty(*t, 3);
  TmtRecord* r = OnlyRecord(*t);
  // The clean row gets one older version (QTY 1) at the first edit and none at the second, so the
  // visit is M1.
  EXPECT_EQ(OlderVersionCount(r), 1);
  EXPECT_EQ(r->ChangeState, static_cast<uint8_t>(TUpdateStatus::usModified));
  RecordingHandler h;
  h.SetDataSet(t.get());
  h.VisitChanges();
  EXPECT_EQ(h.visits, (std::vector<std::string>{"M1"}));
}

TEST(VersionsTest, VisitStatesOfDeletedRecords) {
  auto t = MakeTable(false, TmtVersioningMode::mtvmAllSinceCheckPoint);
  AddRow(*t, "clean", 7);
  t->SetEnableVersioning(true);
  AddRow(*t, "new", 8);
  t->Last();
  t->Delete();  // inserted, then deleted
  t->First();
  t->Delete();  // clean, then deleted
  RecordingHandler h;
  h.SetDataSet(t.get());
  h.VisitChanges();
  // Visits follow slot order. The clean row has oldest clean and newest deleted, giving D7. The
  // inserted-then-deleted row gives U8. Deleted rows stay in slots but are not counted.
  EXPECT_EQ(h.visits, (std::vector<std::string>{"D7", "U8"}));
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_TRUE(t->AttachedAutoRefresh());
}

TEST(VersionsTest, RetryCallsTheOperationOfTheNewState) {
  auto t = MakeTable(false, TmtVersioningMode::mtvmAllSinceCheckPoint);
  AddRow(*t, "a", 1);
  t->SetEnableVersioning(true);
  EditQty(*t, 2);
  RecordingHandler h;
  h.turn_modified_into_inserted = true;
  h.SetDataSet(t.get());
  h.VisitChanges();
  // The first pass logs M1 and switches to usInserted; the retry logs I1 for the same record,
  // whose oldest QTY is still 1.
  EXPECT_EQ(h.visits, (std::vector<std::string>{"M1", "I1"}));
}

TEST(VersionsTest, VisitErrorRestoresAutoRefresh) {
  auto t = MakeTable(true, TmtVersioningMode::mtvmAllSinceCheckPoint);
  AddRow(*t, "a", 1);
  struct Throwing : TmtCustomDeltaHandler {
    void VisitInserted(bool&, TUpdateStatus&) override {
      throw EMemTableError("stop");
    }
  } h;
  h.SetDataSet(t.get());
  EXPECT_THROW(h.VisitChanges(), EMemTableError);
  EXPECT_TRUE(t->AttachedAutoRefresh());
  // The thrown error passes through both guards: auto-refresh is back on and the current version
  // pointers are cleared.
  EXPECT_EQ(h.LatestVersion(), nullptr);
}

TEST(VersionsTest, HandlerOfAFreedTableIsUnassigned) {
  RecordingHandler h;
  {
    auto t = MakeTable(true, TmtVersioningMode::mtvmAllSinceCheckPoint);
    h.SetDataSet(t.get());
  }
  // Freeing the table in the inner scope reaches the handler through its free notification.
  EXPECT_EQ(h.DataSet(), nullptr);
  try {
    h.VisitChanges();
    FAIL();
  } catch (const EMemTableError& e) {
    EXPECT_STREQ(e.what(),
                 "Delta handler is not assigned to any memorytables.");
  }
}

// The table's DeltaHandler property: setting it hands the table to the
// handler and takes it from the previous one; the table forgets a handler
// that goes away or serves another table.
TEST(VersionsTest, DeltaHandlerPropertyFollowsItsHandler) {
  auto t = MakeTable(true, TmtVersioningMode::mtvmAllSinceCheckPoint);
  auto u = MakeTable(true, TmtVersioningMode::mtvmAllSinceCheckPoint);
  EXPECT_EQ(t->DeltaHandler(), nullptr);
  RecordingHandler h1, h2;
  t->SetDeltaHandler(&h1);
  EXPECT_EQ(t->DeltaHandler(), &h1);
  EXPECT_EQ(h1.DataSet(), t.get());
  AddRow(*t, "a", 1);
  h1.VisitChanges();
  EXPECT_EQ(h1.visits, std::vector<std::string>{"I1"});
  // Another handler: the first one loses the table.
  t->SetDeltaHandler(&h2);
  EXPECT_EQ(h1.DataSet(), nullptr);
  EXPECT_EQ(h2.DataSet(), t.get());
  // The handler given to another table is forgotten by the first.
  u->SetDeltaHandler(&h2);
  EXPECT_EQ(t->DeltaHandler(), nullptr);
  EXPECT_EQ(u->DeltaHandler(), &h2);
  EXPECT_EQ(h2.DataSet(), u.get());
  h2.SetDataSet(t.get());
  EXPECT_EQ(u->DeltaHandler(), nullptr);
  // Setting the handler's DataSet directly makes u forget h2, but it does not make t name h2.
  EXPECT_EQ(t->DeltaHandler(), nullptr);  // set directly: not named by t
  // Clearing the property clears the handler's table.
  u->SetDeltaHandler(&h1);
  u->SetDeltaHandler(nullptr);
  EXPECT_EQ(h1.DataSet(), nullptr);
  // A handler going away, with or without a common owner, is forgotten.
  {
    RecordingHandler gone;
    t->SetDeltaHandler(&gone);
  }
  EXPECT_EQ(t->DeltaHandler(), nullptr);
  platform::TComponent owner(nullptr);
  auto* owned_table = new TmtMemTable(&owner);
  auto* owned_handler = new RecordingHandler();
  owner.InsertComponent(owned_handler);
  owned_table->SetDeltaHandler(owned_handler);
  // The handler is deleted while its owner still lists it; the table still forgets it.
  delete owned_handler;
  EXPECT_EQ(owned_table->DeltaHandler(), nullptr);
  // A table going away leaves its handler without a table.
  owned_handler = new RecordingHandler();
  owner.InsertComponent(owned_handler);
  owned_table->SetDeltaHandler(owned_handler);
  delete owned_table;
  EXPECT_EQ(owned_handler->DataSet(), nullptr);
  // Deleting the table clears the handler's DataSet, so a visit then fails its assignment check.
  EXPECT_THROW(owned_handler->VisitChanges(), EMemTableError);
}

TEST(VersionsTest, TransactionsNeedMultiversionVersioning) {
  struct Case {
    bool versioning;
    TmtVersioningMode mode;
  } cases[] = {{false, TmtVersioningMode::mtvmAllSinceCheckPoint},
               {true, TmtVersioningMode::mtvm1SinceCheckPoint}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versioning);
    auto t = MakeTable(c.versioning, c.mode);
    try {
      t->BeginTransaction();
      FAIL();
    } catch (const EMemTableError& e) {
      EXPECT_STREQ(e.what(),
                   "Transactioning requires multiversion versioning.");
    }
  }
}

TEST(VersionsTest, CommitAndRollbackAtDepthOne) {
  auto t = MakeTable(false, TmtVersioningMode::mtvmAllSinceCheckPoint);
  AddRow(*t, "a", 1);
  t->SetEnableVersioning(true);

  t->BeginTransaction();
  EditQty(*t, 2);
  AddRow(*t, "b", 5);
  // Rollback undoes both the edit and the appended row, leaving one row with QTY 1.
  t->RollbackTransaction();
  EXPECT_EQ(t->TransactionDepth(), 0);
  EXPECT_EQ(t->RecordCount(), 1);
  t->First();
  EXPECT_EQ(t->FieldByName("QTY")->AsInteger(), 1);

  t->BeginTransaction();
  EditQty(*t, 3);
  t->CommitTransaction();
  TmtRecord* r = OnlyRecord(*t);
  // Committing at depth one keeps the row modified but drops its older versions, with QTY 3
  // current.
  EXPECT_EQ(OlderVersionCount(r), 0);
  EXPECT_EQ(r->ChangeState, static_cast<uint8_t>(TUpdateStatus::usModified));
  t->First();
  EXPECT_EQ(t->FieldByName("QTY")->AsInteger(), 3);
}

TEST(VersionsTest, VersioningOffDeleteFreesAtOnce) {
  auto t = MakeTable(false, TmtVersioningMode::mtvmAllSinceCheckPoint);
  AddRow(*t, "a", 1);
  AddRow(*t, "b", 2);
  t->First();
  t->Delete();
  EXPECT_EQ(t->RecordCount(), 1);
  // Without versioning, nothing stays marked deleted and no record filter is needed to hide it.
  EXPECT_EQ(t->Store()->MarkedDeletedCount(), 0);
  EXPECT_FALSE(t->RecordFilterNeeded());
}

TEST(VersionsTest, ChainsAreFreedWithTheirRecords) {
  // Run under the leak checkers: every older version belongs to its record.
  auto t = MakeTable(true, TmtVersioningMode::mtvmAllSinceCheckPoint);
  for (int i = 0; i < 5; ++i) AddRow(*t, "r" + std::to_string(i), i);
  for (t->First(); !t->Eof(); t->Next()) EditQty(*t, 100);
  t->First();
  t->Delete();
  // Each row carries a chain from its edit, and the first is also marked deleted; ClearRecords
  // must free all of them, and the table stays usable afterwards.
  t->ClearRecords();
  EXPECT_EQ(t->RecordCount(), 0);
  AddRow(*t, "again", 1);
  EditQty(*t, 2);
}

}  // namespace
}  // namespace table_engine

namespace table_engine {
namespace {

TEST(VersionsTest, AdoptedVersionsAreFreedWithTheirRecord) {
  // Under LeakSanitizer / valgrind: no version of an adopted chain leaks.
  auto t = MakeTable(true, TmtVersioningMode::mtvmAllSinceCheckPoint);
  AddRow(*t, "a", 1);
  TmtCommon* store = t->Store();
  TmtRecord* r = OnlyRecord(*t);
  TmtRecord* v1 = store->DuplicateRecord(r, true);
  TmtRecord* v2 = store->DuplicateRecord(r, true);
  v1->StoreFlags = 0;
  v2->StoreFlags = 0;
  AppendOlderVersion(v1, v2);
  // This builds r -> v1 -> v2. The flags are zeroed first, so bit 0 on the copies comes only from
  // AppendOlderVersion.
  AppendOlderVersion(r, v1);
  EXPECT_EQ(OlderVersionCount(r), 2);
  EXPECT_EQ(OldestVersion(r), v2);
  t->ClearRecords();
  AddRow(*t, "b", 2);
  AppendOlderVersion(OnlyRecord(*t),
                     store->DuplicateRecord(OnlyRecord(*t), true));
  t->Close();  // closing frees the record and its chain
}

// A field's OldValue is the oldest kept version of its stored record; the
// current value is the edited one. Without a kept version both agree.
TEST(VersionsTest, OldValueReadsTheOldestVersion) {
  struct Case {
    bool versioning;
    int32_t old_qty;
  };
  for (const Case c : {Case{true, 1}, Case{false, 3}}) {
    SCOPED_TRACE(c.versioning);
    auto t = MakeTable(c.versioning, TmtVersioningMode::mtvmAllSinceCheckPoint);
    AddRow(*t, "a", 1);
    EditQty(*t, 2);
    EditQty(*t, 3);
    platform::TField* qty = t->FieldByName("QTY");
    EXPECT_EQ(qty->AsInteger(), 3);
    EXPECT_EQ(qty->CurValue().AsInteger(), 3);
    // With versioning, OldValue reads QTY 1 from the oldest kept version; without it, no version
    // is kept, so it equals the current 3. NAME never changes, so it stays "a".
    EXPECT_EQ(qty->OldValue().AsInteger(), c.old_qty);
    EXPECT_EQ(t->FieldByName("NAME")->OldValue().AsString(), "a");
    EXPECT_EQ(t->State(), platform::TDataSetState::dsBrowse);
  }
}

}  // namespace
}  // namespace table_engine
