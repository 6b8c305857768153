// The bill-item and special-item steps of TdmUpgrade on small containers
// built in memory with the store's own writers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container/cfs_database.h"
#include "container_upgrade/bill_item_upgrade.h"
#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/upgrade_error.h"
#include "platform/class_library/stream.h"
#include "platform/class_library/variant.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/csv_stream_format.h"
#include "table_engine/hb_mt_table.h"
#include "table_engine/mem_table.h"
#include "testing/memory_env.h"

namespace container_upgrade {
namespace {

using platform::Variant;
using table_engine::TmtMemTable;
using Values = std::vector<std::pair<const char*, Variant>>;

// Data path of the unit whose tables the tests store, upgrade and read back.
constexpr char kUnit[] = "\\17\\";

// Appends one row and sets only the named fields from their variants; every other field is left as
// Append gives it.
void AddRow(TmtMemTable& t, const Values& values) {
  t.Append();
  for (const auto& [name, value] : values) {
    t.FieldByName(name)->SetAsVariant(value);
  }
  t.Post();
}

// A fresh upgrade module over a new container file in memory.
class StepTest : public testing::Test {
 protected:
  // The directory /p is created in the in-memory environment before the container file /p/b.rxm is
  // opened in it.
  StepTest() {
    EXPECT_TRUE(env_.CreateDirectories("/p").ok());
    dm_ = std::make_unique<TdmUpgrade>(nullptr, &env_);
    dm_->ZRDB->Open("/p/b.rxm");
  }

  container::TcfsDatabase& db() { return *dm_->ZRDB; }

  // Stores a table as path + name.
  void Store(const std::string& path, const std::string& name, TmtMemTable& t) {
    db().SetDataPath(path);
    ASSERT_TRUE(db().SaveTableByName(name, &t));
  }
  void StoreBytes(const std::string& path, const std::string& name,
                  const std::string& bytes) {
    // Writes raw bytes under path + name without a table format, so the stored entry need not be a
    // readable table; the directory is forced first.
    platform::TMemoryStream m(bytes);
    db().SetDataPath(path);
    db().FileSystem()->ForceDirectories(path);
    db().WriteStreamData(name, &m);
  }
  bool Exists(const std::string& path, const std::string& name) {
    // Asks the container's file system directly, so it sees an entry whether or not it would load
    // as a table.
    return db().FileSystem()->FileExists(path + name);
  }
  // Loads path + name into t (fields from the stored table); false when
  // it is not there.
  bool Load(const std::string& path, const std::string& name, TmtMemTable& t) {
    t.SetDefaultFormat(dm_->BinFormat);
    db().SetDataPath(path);
    return db().LoadTableByName(name, &t);
  }

  // A CSV text of the memo work table given.
  std::string MemoText(void (*define)(table_engine::TmtCustomMemTable&),
                       const std::vector<Values>& rows) {
    // Uses the module's csvFormat, so the text is in the format the rebuild and remap steps parse
    // back.
    TmtMemTable t;
    define(t);
    t.SetDefaultFormat(dm_->csvFormat);
    t.Open();
    for (const Values& v : rows) AddRow(t, v);
    std::string text;
    table_engine::TableToText(&t, text);
    return text;
  }

  // The old bill table of the unit: a bill row and a quota item.
  void StoreOldBills(const std::string& name) {
    // Row 1 is a bill row with code 00101, serial 7, quantity 2, f3 of 10 and both memo tables;
    // row 2, node type 5, is checked as a quota item with quantity 4, 8 in dergf, a jdlb whose
    // twin bit the j2 check expects, and a fee memo with fyid 14.
    TmtMemTable t;
    DefineOldBillItemTable(t);
    t.SetDefaultFormat(dm_->BinFormat);
    t.Open();
    AddRow(t,
           {{"ID", Variant(1)},
            {"nodetype", Variant(3)},
            {"bm", Variant("00101")},
            {"lsm", Variant(7)},
            {"gcl", Variant(2.0)},
            {"f3", Variant(10.0)},
            {"gcnrzy", Variant(MemoText(
                           DefineGcnrzyTable,
                           {{{"Mc", Variant("A")}, {"XZ", Variant(true)}},
                            {{"Mc", Variant("B")}, {"XZ", Variant(false)}}}))},
            {"xmtzzy",
             Variant(MemoText(DefineXmtzzyTable, {{{"TZMC", Variant("k")},
                                                   {"TZZ", Variant("v")}}}))}});
    AddRow(t, {{"ID", Variant(2)},
               {"nodetype", Variant(5)},
               {"gcl", Variant(4.0)},
               {"dergf", Variant(8.0)},
               {"jdlb", Variant(0x100)},
               {"qfcx", Variant(MemoText(
                            DefineZmqf120Table,
                            {{{"xh", Variant(1)}, {"fyid", Variant(14)}}}))}});
    Store(kUnit, name, t);
  }

  test_support::MemoryEnv env_;
  std::unique_ptr<TdmUpgrade> dm_;  // after env_, which it uses
};

TEST_F(StepTest, UpgradeFBFXBySourceVersion) {
  // Only 0, 100 and 110 are converted, and only 0 and 100 rebuild codes and memo texts.
  struct Case {
    int32_t version;
    bool converted;
    bool rebuilt;  // codes and memo texts rebuilt
  };
  const Case cases[] = {{0, true, true},
                        {100, true, true},
                        {110, true, false},
                        {120, false, false},
                        {130, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Each case gets a fresh module and its own container file, so no case sees a table left by
    // another.
    dm_ = std::make_unique<TdmUpgrade>(nullptr, &env_);
    dm_->ZRDB->Open("/p/v" + std::to_string(c.version) + ".rxm");
    StoreOldBills("qst_CSXM4");
    dm_->SourceVersion = c.version;
    // With width 3, code 00101 and serial 7 rebuild as 101 + 00 + 7, giving 101007.
    dm_->CodeWidth = 3;
    dm_->UpgradeFBFX(kUnit, "qst_CSXM4", "qstCSXM120");
    EXPECT_EQ(Exists(kUnit, "qstCSXM120"), c.converted);
    EXPECT_EQ(Exists(kUnit, "qst_CSXM4"), !c.converted);
    if (!c.converted) continue;
    TmtMemTable n;
    ASSERT_TRUE(Load(kUnit, "qstCSXM120", n));
    // 13 head fields, f1..f26, j1..j26 and 26 tail fields make 91.
    ASSERT_EQ(n.FieldCount(), 91);
    ASSERT_EQ(n.RecordCount(), 2);
    n.First();
    EXPECT_EQ(n.FieldByName("bm")->AsString(), c.rebuilt ? "101007" : "00101");
    // A rebuilt gcnrzy is one line per name with ! before the one whose XZ is true; not rebuilt,
    // it stays CSV text and differs.
    EXPECT_EQ(n.FieldByName("gcnrzy")->AsString() == "!A\r\nB\r\n", c.rebuilt);
    EXPECT_EQ(n.FieldByName("xmtzzy")->AsString() == "k=v\r\n", c.rebuilt);
    // Division by quantity applies on every converted version: 10 / 2 = 5 for the bill row, and 8
    // / 4 = 2 for j1 and its twin j2 below.
    EXPECT_DOUBLE_EQ(n.FieldByName("f3")->AsFloat(), 5.0);
    n.Next();
    EXPECT_DOUBLE_EQ(n.FieldByName("j1")->AsFloat(), 2.0);
    EXPECT_DOUBLE_EQ(n.FieldByName("j2")->AsFloat(), 2.0);
    // fyid 14 of the quota item's fee memo is remapped to 11, which the CSV text holds in quotes.
    EXPECT_NE(n.FieldByName("zmqf")->AsString().find("\"11\""),
              std::string::npos);
  }
}

// No qst_FBFX4 is stored here, yet version 110 still writes a new table with the 120 layout and no
// rows.
TEST_F(StepTest, UpgradeFBFXWithoutOldTableWritesAnEmptyTable) {
  dm_->SourceVersion = 110;
  dm_->UpgradeFBFX(kUnit, "qst_FBFX4", "qstFBFX120");
  TmtMemTable n;
  ASSERT_TRUE(Load(kUnit, "qstFBFX120", n));
  EXPECT_EQ(n.RecordCount(), 0);
  EXPECT_EQ(n.FieldCount(), 91);
}

TEST_F(StepTest, ExistingNewTableGetsTwinColumnsOnlyFrom120) {
  // A stored qstFBFX120 makes UpgradeFBFX skip conversion for every version; only a 120 source
  // then copies j1 into j2, and only in the row whose jdlb is 0x80.
  for (int32_t version : {110, 120, 130}) {
    SCOPED_TRACE(version);
    TmtMemTable t;
    DefineBillItem120Table(t);
    t.SetDefaultFormat(dm_->BinFormat);
    t.Open();
    AddRow(t, {{"jdlb", Variant(0x80)}, {"j1", Variant(3.0)}});
    AddRow(t, {{"jdlb", Variant(0)}, {"j1", Variant(4.0)}});
    Store(kUnit, "qstFBFX120", t);
    StoreOldBills("qst_FBFX4");
    dm_->SourceVersion = version;
    dm_->UpgradeFBFX(kUnit, "qst_FBFX4", "qstFBFX120");
    EXPECT_TRUE(Exists(kUnit, "qst_FBFX4"));  // the old table is left
    TmtMemTable n;
    ASSERT_TRUE(Load(kUnit, "qstFBFX120", n));
    ASSERT_EQ(n.RecordCount(), 2);
    n.First();
    EXPECT_EQ(n.FieldByName("j2")->IsNull(), version != 120);
    if (version == 120) {
      EXPECT_DOUBLE_EQ(n.FieldByName("j2")->AsFloat(), 3.0);
    }
    n.Next();
    EXPECT_TRUE(n.FieldByName("j2")->IsNull());
  }
}

// Raw bytes that are not a table are expected to make both steps throw EUpgradeError before
// anything is saved, so the old entry stays and no new one appears.
TEST_F(StepTest, UnreadableOldTableStopsAndKeepsIt) {
  const std::string garbage = "not a table";
  struct Case {
    const char* old_name;
    const char* new_name;
    bool special;
  };
  const Case cases[] = {{"qst_FBFX4", "qstFBFX120", false},
                        {"qst_TXB11", "qstTXB120", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_name);
    StoreBytes(kUnit, c.old_name, garbage);
    // Version 0 converts in both steps, so the load of the old table is reached.
    dm_->SourceVersion = 0;
    if (c.special) {
      EXPECT_THROW(dm_->UpgradeTXB(kUnit, c.old_name, c.new_name),
                   EUpgradeError);
    } else {
      EXPECT_THROW(dm_->UpgradeFBFX(kUnit, c.old_name, c.new_name),
                   EUpgradeError);
    }
    EXPECT_TRUE(Exists(kUnit, c.old_name));
    EXPECT_FALSE(Exists(kUnit, c.new_name));
  }
}

TEST_F(StepTest, UpgradeTXBBySourceVersion) {
  // Every version up to 110 converts the special-item table; 120 and 130 leave it as stored.
  for (int32_t version : {0, 100, 110, 120, 130}) {
    SCOPED_TRACE(version);
    dm_ = std::make_unique<TdmUpgrade>(nullptr, &env_);
    dm_->ZRDB->Open("/p/t" + std::to_string(version) + ".rxm");
    TmtMemTable t;
    DefineTxb0Table(t);
    t.SetDefaultFormat(dm_->BinFormat);
    t.Open();
    AddRow(t, {{"ID", Variant(4)},
               {"TXH", Variant("T1")},
               {"f20", Variant(2.0)},
               {"qf", Variant(MemoText(
                          DefineZmqf120Table,
                          {{{"xh", Variant(1)}, {"fyid", Variant(72)}}}))}});
    Store(kUnit, "qst_TXB11", t);
    dm_->SourceVersion = version;
    dm_->UpgradeTXB(kUnit, "qst_TXB11", "qstTXB120");
    const bool converted = version <= 110;
    EXPECT_EQ(Exists(kUnit, "qstTXB120"), converted);
    EXPECT_EQ(Exists(kUnit, "qst_TXB11"), !converted);
    if (!converted) continue;
    TmtMemTable n;
    ASSERT_TRUE(Load(kUnit, "qstTXB120", n));
    // 6 head fields plus f1..f26 make 32.
    ASSERT_EQ(n.FieldCount(), 32);
    ASSERT_EQ(n.RecordCount(), 1);
    n.First();
    // Position 0 is not copied, so ID stays null, while TXH and f20, positions 1 and 25, are
    // carried over.
    EXPECT_TRUE(n.FieldByName("ID")->IsNull());
    EXPECT_EQ(n.FieldByName("TXH")->AsString(), "T1");
    EXPECT_DOUBLE_EQ(n.FieldByName("f20")->AsFloat(), 2.0);
    // fyid 72 is above 42 and becomes 72 - 30 = 42.
    EXPECT_NE(n.FieldByName("qf")->AsString().find("\"42\""),
              std::string::npos);
  }
}

TEST_F(StepTest, UpgradeTXBKeepsAnExistingNewTableAndWritesAnEmptyOne) {
  // With no old table, version 0 writes an empty qstTXB120; the second call then finds it and
  // leaves the newly stored qst_TXB11 unconverted.
  dm_->SourceVersion = 0;
  dm_->UpgradeTXB(kUnit, "qst_TXB11", "qstTXB120");
  TmtMemTable n;
  ASSERT_TRUE(Load(kUnit, "qstTXB120", n));
  EXPECT_EQ(n.RecordCount(), 0);
  // A second run finds the new table and leaves an old one alone.
  TmtMemTable t;
  DefineTxb0Table(t);
  t.SetDefaultFormat(dm_->BinFormat);
  t.Open();
  AddRow(t, {{"TXH", Variant("T1")}});
  Store(kUnit, "qst_TXB11", t);
  dm_->UpgradeTXB(kUnit, "qst_TXB11", "qstTXB120");
  EXPECT_TRUE(Exists(kUnit, "qst_TXB11"));
  ASSERT_TRUE(Load(kUnit, "qstTXB120", n));
  EXPECT_EQ(n.RecordCount(), 0);
}

// Through the driver: a unit project of version 110 gets every table of
// these steps converted and the header stamped.
TEST_F(StepTest, WholeUpgradeOfAUnitProject) {
  // The writer stores the old tables at the root data path and goes out of scope before Upgrade
  // opens the same file.
  const std::string file = "/p/u.RMWT";
  {
    TdmUpgrade writer(nullptr, &env_);
    writer.ZRDB->Open(file);
    TmtMemTable bills;
    DefineOldBillItemTable(bills);
    bills.SetDefaultFormat(writer.BinFormat);
    bills.Open();
    AddRow(bills, {{"nodetype", Variant(4)},
                   {"gcl", Variant(2.0)},
                   {"f1", Variant(3.0)}});
    writer.ZRDB->SetDataPath("\\");
    ASSERT_TRUE(writer.ZRDB->SaveTableByName("qst_FBFX4", &bills));
    TmtMemTable items;
    DefineTxb0Table(items);
    items.SetDefaultFormat(writer.BinFormat);
    items.Open();
    AddRow(items, {{"TXH", Variant("T")}});
    ASSERT_TRUE(writer.ZRDB->SaveTableByName("qst_TXB11", &items));
  }
  TdmUpgrade upgrade(nullptr, &env_);
  // Upgrading from 110 is expected to stamp user version 140 and to produce qstCSXM120 and
  // st_GLJHZ_4 too, though only qst_FBFX4 and qst_TXB11 were stored.
  ASSERT_TRUE(upgrade.Upgrade(file, 110));

  TdmUpgrade reader(nullptr, &env_);
  reader.ZRDB->Open(file);
  container::Tk4FileSystem* fs = reader.ZRDB->FileSystem();
  EXPECT_EQ(fs->GetUserVersion(), 140);
  for (const char* gone : {"\\qst_FBFX4", "\\qst_TXB11"}) {
    EXPECT_FALSE(fs->FileExists(gone)) << gone;
  }
  for (const char* made :
       {"\\qstFBFX120", "\\qstCSXM120", "\\qstTXB120", "\\st_GLJHZ_4"}) {
    EXPECT_TRUE(fs->FileExists(made)) << made;
  }
  TmtMemTable n;
  n.SetDefaultFormat(reader.BinFormat);
  reader.ZRDB->SetDataPath("\\");
  ASSERT_TRUE(reader.ZRDB->LoadTableByName("qstFBFX120", &n));
  ASSERT_EQ(n.RecordCount(), 1);
  n.First();
  // Node type 4 is above 2, so f1 of 3.0 over quantity 2.0 is stored as 1.5.
  EXPECT_DOUBLE_EQ(n.FieldByName("f1")->AsFloat(), 1.5);
}

}  // namespace
}  // namespace container_upgrade
