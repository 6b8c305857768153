/*
 * Tests the data module TdmGcZjf and the TdmZRDB base behaviour it inherits. They cover the
 * settings fixed at construction, the compare-before-set rule of SetDatabaseName, and how
 * SetDataPath stores its text. They also cover the order in which Open, SaveAs and Reopen run the
 * hooks and read or write the archive, and the tables the module declares. Archives are built with
 * the project fixture in an in-memory Env, so no real files are touched. RecordingModule overrides
 * the three protected hooks so each test can check which ran, and in what order.
 */
#include "archive_upgrade/dm_gc_zjf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_upgrade/internal/project_fixture.h"
#include "platform/class_library/field_type.h"
#include "platform/text/ansi_text.h"
#include "testing/memory_env.h"

namespace archive_upgrade {
namespace {

using platform::TFieldType;

// A module that records its hooks.
class RecordingModule : public TdmGcZjf {
 public:
  // The owner is null and env is handed to the base. The base does not own env, so the MemoryEnv
  // of each test must outlive the module.
  explicit RecordingModule(platform::Env* env) : TdmGcZjf(nullptr, env) {}
  // Hook names are appended in the order they run; tests clear it between phases so each check
  // sees one operation only.
  std::vector<std::string> calls;

 protected:
  // The base hooks are empty, so these entries are the only trace of each hook call.
  void DoAfterOpen() override { calls.push_back("AfterOpen"); }
  void DoAfterLoad() override { calls.push_back("AfterLoad"); }
  void DoBeforeSave() override { calls.push_back("BeforeSave"); }
};

// Checks the settings the TdmZRDB constructor fixes, read back through a module built with no
// owner and the default env.
TEST(DmZrdbTest, DatabaseSettings) {
  TdmGcZjf dm(nullptr);
  const archive::TZRDatabase& db = *dm.ZRDB();
  EXPECT_EQ(db.Name(), "ZRDB");
  EXPECT_EQ(dm.BinFormat()->Name(), "BinFormat");
  // Pointer identity: the database streams its tables through the module's own BinFormat, not a
  // copy.
  EXPECT_EQ(db.MemDataFormat(), dm.BinFormat());
  EXPECT_EQ(db.OverwriteTarget(), archive::tOverWriteChoices::Always);
  EXPECT_EQ(db.DefaultExtension(), ".Zrf");
  EXPECT_EQ(db.BackupExtension(), ".Zrbk");
  EXPECT_FALSE(db.AutoBackup());
  EXPECT_EQ(db.AutoBackupTime(), 10);
  EXPECT_EQ(dm.BinFormat()->BufferSize(), 16384);
  EXPECT_EQ(dm.DefaultCode(), -1);
}

// SetDatabaseName compares with the name the database holds, not with the module's stored copy.
TEST(DmZrdbTest, SetDatabaseNameOnlyActsOnADifferentName) {
  TdmGcZjf dm(nullptr);
  dm.SetDatabaseName("/p/a.VHM");
  EXPECT_EQ(dm.StoredDatabaseName(), "/p/a.VHM");
  EXPECT_EQ(dm.ZRDB()->DatabaseName(), "/p/a.VHM");
  // The database is renamed behind the module's back; the same name as the
  // database holds changes nothing, also not the stored copy.
  dm.ZRDB()->SetDatabaseName("/p/b.VHM");
  // This equals ZRDB's current name, so the setter returns early and the stored name stays the
  // earlier one.
  dm.SetDatabaseName("/p/b.VHM");
  EXPECT_EQ(dm.StoredDatabaseName(), "/p/a.VHM");
  dm.SetDatabaseName("/p/A.VHM");  // letter case counts
  EXPECT_EQ(dm.StoredDatabaseName(), "/p/A.VHM");
}

// The stored copy keeps the spaces as given, while the database's copy comes back trimmed and
// ending in a backslash.
TEST(DmZrdbTest, SetDataPathStoresTheGivenText) {
  TdmGcZjf dm(nullptr);
  dm.SetDataPath(" \\sub ");
  EXPECT_EQ(dm.StoredDataPath(), " \\sub ");
  EXPECT_EQ(dm.ZRDB()->DataPath(), "\\sub\\");
}

// Builds an archive with three tables and a profile, opens it, saves it under a new name, then
// reopens that copy from a fresh module.
TEST(DmZrdbTest, OpenLoadsProfileAndRegisteredTablesThenRunsHooks) {
  test_support::MemoryEnv env;
  fixture::WriteProject(
      &env, "/p/a.gcz", "\\00\\",
      {fixture::Table{
           "stModules",
           {{"xh", TFieldType::ftInteger}, {"mc", TFieldType::ftString, 30}},
           {{platform::Variant(1), platform::Variant("m")}}},
       fixture::Table{
           "stGCKK",
           {{"ID", TFieldType::ftInteger}, {"YYH", TFieldType::ftString, 10}},
           {}},
       fixture::Table{"mst_FBFX4", {{"ID", TFieldType::ftInteger}}, {}}},
      "[FILEINFO]\r\nVERSION=16.00\r\n");
  RecordingModule dm(&env);
  // Open returns Load's result, true here because registered tables were found.
  EXPECT_TRUE(dm.Open("/p/a.gcz", "\\00\\"));
  EXPECT_EQ(dm.calls, (std::vector<std::string>{"AfterLoad", "AfterOpen"}));
  EXPECT_EQ(dm.GetProfile().ReadString("FILEINFO", "VERSION", ""), "16.00");
  EXPECT_EQ(dm.stModules()->RecordCount(), 1);
  // The declared stModules has 6 fields (see DeclaredTables); loading replaces that layout with
  // the 2 fields stored in the archive.
  EXPECT_EQ(dm.stModules()->FieldCount(), 2);  // the stored layout
  // Written with no rows, yet active after the load, while the declared stGCKK starts inactive
  // with no fields.
  EXPECT_TRUE(dm.stGCKK()->Active());

  dm.calls.clear();
  dm.GetProfile().WriteString("FILEINFO", "VERSION", "17.00");
  // SaveAs only sets name and path and then calls Save, so only DoBeforeSave is recorded.
  EXPECT_TRUE(dm.SaveAs("/p/b.gcz", "\\00\\"));
  EXPECT_EQ(dm.calls, std::vector<std::string>{"BeforeSave"});
  // The profile entry sits under the data path without its leading backslash, and the saved text
  // gains one more "\r\n" after the last line written.
  EXPECT_EQ(fixture::EntryText(&env, "/p/b.gcz", "00\\PROFILE.INI"),
            "[FILEINFO]\r\nVERSION=17.00\r\n\r\n");
  // Reopen uses the stored name and path.
  RecordingModule again(&env);
  again.SetDatabaseName("/p/b.gcz");
  again.SetDataPath("\\00\\");
  // Reopen hands the two stored strings to Open, so setting them on a fresh module is enough.
  EXPECT_TRUE(again.Reopen());
  EXPECT_EQ(again.GetProfile().ReadString("FILEINFO", "VERSION", ""), "17.00");
}

// With no name ever set, SetDatabaseName("") matches the database's empty name and changes
// nothing. Load then finds nothing, yet Open still runs both hooks.
TEST(DmZrdbTest, ReopenBeforeAnyNameLoadsNothing) {
  test_support::MemoryEnv env;
  RecordingModule dm(&env);
  EXPECT_FALSE(dm.Reopen());
  EXPECT_EQ(dm.ZRDB()->DatabaseName(), "");
  EXPECT_EQ(dm.calls, (std::vector<std::string>{"AfterLoad", "AfterOpen"}));
}

TEST(DmGcZjfTest, DeclaredTables) {
  struct Case {
    std::string component;
    const char* table_name;  // "" for unbound tables
    int fields;
    bool active;
  } cases[] = {
      {"mtZJF", "", 17, true},
      {"stZJF", "st_ZJF4", 17, true},
      {"mtGLJHZ", "st_GLJHZ", 26, false},
      {"stGLJHZ", "st_GLJHZ_2", 37, false},
      {"stGCKK", "stGCKK", 0, false},
      {"mtGCKK", "", 9, false},
      {"stModules", "stModules", 6, true},
      {"mtFBFX", "", 71, false},
      {"st_FBFX4", "st_FBFX4", 0, false},
  };
  TdmGcZjf dm(nullptr);
  std::vector<std::string> registered;
  // The registry yields upper-cased table names in this order. st_FBFX4 has a table name but no
  // database (see below), so it is absent.
  for (const auto& [name, table] : dm.ZRDB()->Registry())
    registered.push_back(name);
  EXPECT_EQ(registered,
            (std::vector<std::string>{"ST_ZJF4", "ST_GLJHZ", "ST_GLJHZ_2",
                                      "STGCKK", "STMODULES"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component);
    auto* t = dynamic_cast<table_engine::TmtCustomMemTable*>(
        dm.FindComponent(c.component));
    // ASSERT ends only this case when the component is missing or is not a TmtCustomMemTable.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->FieldCount(), c.fields);
    EXPECT_EQ(t->Active(), c.active);
    EXPECT_EQ(t->DefaultFormat(), dm.BinFormat());
    EXPECT_EQ(t->LocaleID(), 1024);
    // Table name and load/save flags are checked only for components that are also TZRMemTable.
    if (auto* zr = dynamic_cast<archive::TZRMemTable*>(t)) {
      EXPECT_EQ(zr->TableName(), c.table_name);
      EXPECT_FALSE(zr->LoadOnOpen());
      EXPECT_FALSE(zr->SaveBeforeClose());
    }
  }
  // The memory table allows 80 characters in yyfw, while the stored layout allows 60, the width
  // the fixture's kLongYyfw fills.
  EXPECT_EQ(dm.mtZJF()->FieldByName("yyfw")->Size(), 80);
  EXPECT_EQ(dm.stZJF()->FieldByName("yyfw")->Size(), 60);
  EXPECT_EQ(dm.stGLJHZ()->FieldByName("jss")->DisplayLabel(),
            platform::Ansi(u8"计算式"));
  // Indices are zero-based: 63 is the 64th field of mtFBFX.
  EXPECT_EQ(dm.mtFBFX()->Fields()[63]->FieldName(), "sRgfDj");
  EXPECT_EQ(dm.mtFBFX()->Fields()[63]->DataType(), TFieldType::ftDate);
  EXPECT_EQ(dm.mtFBFX()->Fields()[58]->FieldName(), "f16");
  EXPECT_EQ(dm.mtGCKK()->IndexFieldNames(), "NodeType");
  EXPECT_EQ(dm.mtGCKK()->SortFields(), "Level");
  EXPECT_EQ(dm.stModules()->SortFields(), "xh");
  EXPECT_EQ(dm.mtZJF()->SortFields(), "");
  // A table name alone does not register a table: st_FBFX4 has neither a database nor an
  // attachment.
  EXPECT_EQ(dm.st_FBFX4()->AttachedTo(), nullptr);
  EXPECT_EQ(dm.st_FBFX4()->Database(), nullptr);
  EXPECT_EQ(dm.st_FBFX4()->TableName(), "st_FBFX4");
}

}  // namespace
}  // namespace archive_upgrade
