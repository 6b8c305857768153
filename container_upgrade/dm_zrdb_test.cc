/*
 * Tests the base data module on an in-memory Env: the component names and stream-format option
 * sets as constructed, an Open on a never-opened database that ignores the name yet runs the
 * hooks, and an Open that switches an already opened database to another container. The last test
 * also checks that Reopen keeps the same file system object and that Save runs only the
 * before-save hook. HookedModule records each hook's name so the order of calls can be compared as
 * a list.
 */
#include "container_upgrade/dm_zrdb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/cfs_database.h"
#include "container/cfs_mem_table.h"
#include "container_upgrade/internal/project_writer.h"
#include "table_engine/binary_stream_format.h"
#include "testing/memory_env.h"

namespace container_upgrade {
namespace {

using table_engine::TmtSfData;

// Records the hooks in order.
class HookedModule : public TdmZRDB {
 public:
  using TdmZRDB::TdmZRDB;
  // Each override appends its own name, so the vector holds the hooks in the order the module
  // called them.
  std::vector<std::string> hooks;
  void DoAfterOpen() override { hooks.push_back("AfterOpen"); }
  void DoAfterLoad() override { hooks.push_back("AfterLoad"); }
  void DoBeforeSave() override { hooks.push_back("BeforeSave"); }
};

TEST(DataModuleTest, ComponentsAsTheFormDeclares) {
  test_support::MemoryEnv env;
  TdmZRDB dm(nullptr, &env);
  EXPECT_EQ(dm.ZRDB->Name(), "ZRDB");
  EXPECT_EQ(dm.ZRDB->DataPath(), "\\");
  EXPECT_EQ(dm.ZRDB->Token(), "");
  EXPECT_FALSE(dm.ZRDB->UseWorkingCopy());
  EXPECT_FALSE(dm.ZRDB->Opened());
  EXPECT_EQ(dm.BinFormat->Name(), "BinFormat");
  EXPECT_EQ(dm.BinFormat->Version(), "3.00");
  EXPECT_EQ(dm.BinFormat->BufferSize(), 16384);
  EXPECT_EQ(dm.BinFormat->sfData(),
            (table_engine::TmtSfDataSet{TmtSfData::sfSaveData,
                                        TmtSfData::sfLoadData}));
  EXPECT_TRUE(dm.BinFormat->sfCalculated().Empty());
  EXPECT_TRUE(dm.BinFormat->sfDeltas().Empty());
  EXPECT_TRUE(dm.BinFormat->sfFieldKind().Contains(
      table_engine::TmtSfFieldKind::sfSaveFieldKind));
  // Field kind is written to the stream but not read back, so only the save flag is present.
  EXPECT_FALSE(dm.BinFormat->sfFieldKind().Contains(
      table_engine::TmtSfFieldKind::sfLoadFieldKind));
  EXPECT_TRUE(dm.BinFormat->sfFromStart().Contains(
      table_engine::TmtSfFromStart::sfLoadFromStart));
  EXPECT_EQ(dm.DefaultCode(), -1);
  EXPECT_EQ(&dm.GetProfile(), &dm.ZRDB->Profile());
}

TEST(DataModuleTest, OpenOnANeverOpenedDatabaseIgnoresTheName) {
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/p").ok());
  HookedModule dm(nullptr, &env);
  // No container was ever opened, so nothing is created at the path and the database name stays
  // empty.
  dm.Open("/p/a.RMWT");
  EXPECT_EQ(dm.hooks, (std::vector<std::string>{"AfterLoad", "AfterOpen"}));
  EXPECT_FALSE(dm.ZRDB->Opened());
  EXPECT_FALSE(env.FileExists("/p/a.RMWT"));
  EXPECT_EQ(dm.GetDataBaseName(), "");
}

TEST(DataModuleTest, OpenSwitchesAndReopenKeepsTheContainer) {
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/p").ok());
  {
    internal::ProjectFile f(&env, "/p/b.RMWT");
    f.Put("\\", "T", {{"A", platform::TFieldType::ftInteger}}, {{"4"}});
  }
  HookedModule dm(nullptr, &env);
  // The table is owned by the module and bound to ZRDB with BinFormat, so loading b.RMWT fills it
  // from the "T" stream written above.
  container::TcfsMemTable table(&dm);
  table.SetTableName("T");
  table.SetDefaultFormat(dm.BinFormat);
  table.SetDatabase(dm.ZRDB);
  // Opening a first container makes ZRDB report Opened, which is what lets dm.Open switch files
  // through the direct open.
  dm.ZRDB->Open("/p/a.RMWT");  // creates a first container
  dm.Open("/p/b.RMWT");
  EXPECT_EQ(dm.GetDataBaseName(), "/p/b.RMWT");
  ASSERT_TRUE(table.Active());
  EXPECT_EQ(table.FieldByName("A")->AsInteger(), 4);
  // The file system pointer is kept to show that Reopen reuses it rather than building a new one.
  container::Tk4FileSystem* fs = dm.ZRDB->FileSystem();
  dm.hooks.clear();
  dm.Reopen();
  EXPECT_EQ(dm.ZRDB->FileSystem(), fs);
  EXPECT_EQ(dm.hooks, (std::vector<std::string>{"AfterLoad", "AfterOpen"}));
  dm.hooks.clear();
  EXPECT_TRUE(dm.Save());
  EXPECT_EQ(dm.hooks, std::vector<std::string>{"BeforeSave"});
  table.SetDatabase(nullptr);
}

}  // namespace
}  // namespace container_upgrade
