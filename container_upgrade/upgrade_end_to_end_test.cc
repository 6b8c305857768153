// Whole upgrades through the export: small version-0 projects written with
// the upgrade module's own table components, upgraded by
// ExportBarrowlift140, and the result read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "container/cfs_database.h"
#include "container/cfs_mem_table.h"
#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/internal/project_writer.h"
#include "container_upgrade/profile_upgrade.h"
#include "container_upgrade/upgrade_exports.h"
#include "platform/class_library/field.h"
#include "platform/class_library/short_string.h"
#include "table_engine/project_table_layouts.h"
#include "testing/memory_env.h"

namespace container_upgrade {
namespace {

using internal::ProjectFile;
using internal::Row;

// Writes the old tables of one data path of a version-0 project through a
// TdmUpgrade whose components hold the old layouts.
class OldProjectWriter {
 public:
  OldProjectWriter(platform::Env* env, const std::string& file)
      : dm_(nullptr, env) {
    dm_.ZRDB->Open(file);
  }

  void Path(const std::string& path) { dm_.ZRDB->SetDataPath(path); }

  void Profile(int32_t code_flags) {
    const std::string text =
        "[" + SystemSettingsSection() + "]\r\n" + CodeFormatKey() + "=" +
        std::to_string(code_flags) + "\r\n" + ProjectStateKey() +
        "=4\r\n[FyxmIni]\r\nFy_a=1\r\n";
    dm_.ZRDB->SetProfileText(text);
    dm_.ZRDB->SaveProfile();
  }

  // Old tree rows (mc) in level order.
  void OldTree(const std::vector<std::string>& names) {
    auto* t = dm_.stGCKK;
    t->ClearRecords();
    int level = 0;
    for (const std::string& n : names) {
      t->Append();
      t->FieldByName("level")->SetAsInteger(level++);
      t->FieldByName("MC")->SetAsString(n);
      t->FieldByName("Content")->SetAsString("c" + n);
      t->Post();
    }
    Save("stGCKK", t);
  }

  // One old summary row per yyh.
  void OldSummary(const std::string& name,
                  const std::vector<std::string>& yyhs) {
    auto* t = dm_.stHZFX0;
    t->ClearRecords();
    for (const std::string& y : yyhs) {
      t->Append();
      t->FieldByName("MC")->SetAsString("fee " + y);
      t->FieldByName("YYH")->SetAsString(y);
      t->FieldByName("LB")->SetAsLargeInt(1);
      t->Post();
    }
    Save(name, t);
  }

  void Modules(const std::string& table, const std::string& dh) {
    auto* t = dm_.stModules;
    if (!t->Active()) t->Open();
    t->ClearRecords();
    t->Append();
    t->FieldByName("xh")->SetAsInteger(1);
    t->FieldByName("mc")->SetAsString("module");
    t->FieldByName("dh")->SetAsString(dh);
    t->FieldByName("setting")->SetAsString("[Setting]\r\nFL=2\r\n");
    t->Post();
    Save(table, t);
  }

  // Bill items: node type 4, gcl 2, f3 10, cm 3, zm 12, jm 45.
  void OldBillItems(const std::string& name) {
    auto* t = dm_.stFBFX0;
    t->ClearRecords();
    t->Append();
    t->FieldByName("nodetype")->SetAsInteger(4);
    t->FieldByName("gcl")->SetAsFloat(2);
    t->FieldByName("f3")->SetAsFloat(10);
    t->FieldByName("cm")->SetAsInteger(3);
    t->FieldByName("zm")->SetAsInteger(12);
    t->FieldByName("jm")->SetAsInteger(45);
    t->Post();
    Save(name, t);
  }

  // One resource of category 1 with empty texts.
  void OldResources() {
    auto* t = dm_.stGLJHZ;
    t->ClearRecords();
    t->Append();
    t->FieldByName("cjlb")->SetAsInteger(1);
    t->Post();
    Save("st_GLJHZ_2", t);
  }

  void Text(const std::string& name, const std::string& text) {
    platform::TMemoryStream m;
    m.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    dm_.ZRDB->FileSystem()->ForceDirectories(dm_.ZRDB->DataPath());
    dm_.ZRDB->WriteStreamData(name, &m);
  }

 private:
  void Save(const std::string& name, platform::TDataSet* t) {
    ASSERT_TRUE(dm_.ZRDB->SaveTableByName(name, t)) << name;
  }
  TdmUpgrade dm_;
};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.CreateDirectories("/p").ok()); }
  uint8_t Upgrade(const std::string& file, int32_t source) {
    uint8_t ok = 7;
    ExportBarrowlift140(&env_, 140, source, platform::ShortString(file).data(),
                        &ok);
    return ok;
  }
  void WriteUnit(OldProjectWriter& w, const std::string& path) {
    w.Path(path);
    w.Profile(4096);
    w.OldTree({"A", "*B", "C"});
    w.OldSummary("st_HZFX", {"0", "00", "*x"});
    w.Modules("stModules", "A1");
    w.OldSummary("fy_A1", {"0"});
    w.OldBillItems("qst_FBFX4");
    w.OldResources();
  }
  // The converted tables of a unit data path.
  void ExpectUnitConverted(ProjectFile& f, const std::string& path) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(f.Exists(path + "st_HZFX"));
    EXPECT_EQ(f.Rows(path, "stHZFX_11", {"yyh", "lb"}),
              (std::vector<Row>{{"", "65"}, {"00", "1"}, {"", "65"}}));
    EXPECT_TRUE(f.Exists(path + "fx_A1"));
    EXPECT_FALSE(f.Exists(path + "fy_A1"));
    EXPECT_EQ(f.Rows(path, "stGCKK100", {"MC"}).size(), 3u);
    EXPECT_EQ(f.Rows(path, "stGCKK", {"Content"}).size(), 1u);
    EXPECT_EQ(f.Rows(path, "qstFBFX120", {"czj", "f3"}),
              (std::vector<Row>{{"0312045", "5"}}));
    EXPECT_FALSE(f.Exists(path + "qst_FBFX4"));
    EXPECT_EQ(f.Rows(path, "st_GLJHZ_4", {"hash"}), (std::vector<Row>{{"49"}}));
    EXPECT_FALSE(f.Exists(path + "st_GLJHZ_2"));
    f.db()->SetDataPath(path);
    f.db()->LoadProfile();
    EXPECT_EQ(f.db()->Profile().ReadString("FyxmIni", "Fx_a", ""), "1");
    EXPECT_EQ(f.db()->Profile().ReadString(SystemSettingsSection(),
                                           ProjectStateKey(), ""),
              "7");
  }

  test_support::MemoryEnv env_;
};

TEST_F(EndToEndTest, UnitProjectFromVersionZero) {
  const std::string file = "/p/u.RMWT";
  {
    OldProjectWriter w(&env_, file);
    WriteUnit(w, "\\");
  }
  EXPECT_EQ(Upgrade(file, 0), 1);
  ProjectFile f(&env_, file);
  EXPECT_EQ(f.Version(), 140);
  ExpectUnitConverted(f, "\\");
  // Empty tables for the absent bill-item sources of the unit.
  EXPECT_TRUE(f.Rows("\\", "qstCSXM120", {"ID"}).empty());
  EXPECT_TRUE(f.Rows("\\", "qstTXB120", {"ID"}).empty());
  // A unit project gets no script.
  EXPECT_FALSE(f.Exists("\\Script.txt"));
}

TEST_F(EndToEndTest, MultiUnitProjectFromVersionZero) {
  const std::string file = "/p/m.RXM";
  {
    OldProjectWriter w(&env_, file);
    w.Path("\\00\\");
    w.Profile(0);
    w.Modules("stXmModules", "A1");
    WriteUnit(w, "\\4\\");
    w.Text("Script.txt", "x = d.dergf;");
    WriteUnit(w, "\\9\\");
  }
  {
    ProjectFile f(&env_, file);
    f.Put("\\00\\", "xm_Main_5",
          {{"ID", platform::TFieldType::ftInteger},
           {"NodeType", platform::TFieldType::ftInteger}},
          {{"1", "1"}, {"4", "3"}, {"9", "3"}, {"12", "2"}});
  }
  EXPECT_EQ(Upgrade(file, 0), 1);
  ProjectFile f(&env_, file);
  EXPECT_EQ(f.Version(), 140);
  ExpectUnitConverted(f, "\\4\\");
  ExpectUnitConverted(f, "\\9\\");
  // The script of unit 4 multiplies the quota fee by the quantity; unit 9
  // had none and gets an empty one; the common folder gets none.
  f.db()->SetDataPath("\\4\\");
  platform::TMemoryStream m;
  f.db()->ReadStreamData("Script.txt", &m);
  EXPECT_EQ(std::string(m.Bytes()), "x = D.GCL*D.DERGF;");
  EXPECT_TRUE(f.Exists("\\9\\Script.txt"));
  EXPECT_FALSE(f.Exists("\\00\\Script.txt"));
  EXPECT_FALSE(f.Exists("\\00\\st_GLJHZ_4"));
  f.db()->SetDataPath("\\00\\");
  f.db()->LoadProfile();
  EXPECT_EQ(f.db()->Profile().ReadString("FyxmIni", "Fx_A1_FLType", ""), "2");
}

// A unit without a module list of its own has its fee tables converted
// with the list read before it (here the project's list of "\\00\\"); it
// is not left unconverted in a file stamped 140.
TEST_F(EndToEndTest, UnitWithoutModuleListUsesTheListBefore) {
  const std::string file = "/p/l.RXM";
  {
    OldProjectWriter w(&env_, file);
    w.Path("\\00\\");
    w.Modules("stXmModules", "A1");
    w.Path("\\4\\");
    w.OldSummary("fy_A1", {"0", "X"});
  }
  {
    ProjectFile f(&env_, file);
    f.Put("\\00\\", "xm_Main_5",
          {{"ID", platform::TFieldType::ftInteger},
           {"NodeType", platform::TFieldType::ftInteger}},
          {{"4", "3"}});
  }
  ASSERT_EQ(Upgrade(file, 100), 1);
  ProjectFile f(&env_, file);
  EXPECT_EQ(f.Version(), 140);
  EXPECT_FALSE(f.Exists("\\4\\fy_A1"));
  EXPECT_EQ(f.Rows("\\4\\", "fx_A1", {"yyh", "lb"}),
            (std::vector<Row>{{"", "65"}, {"X", "1"}}));
}

// The first-run script of a unit has every quota fee reference multiplied
// by the quantity, the one after "d.gcl*" too; upgrading the file again
// (its header then holds 140) does not multiply them a second time.
TEST_F(EndToEndTest, UnitScriptIsMultipliedOnce) {
  const std::string file = "/p/s.RXM";
  {
    OldProjectWriter w(&env_, file);
    w.Path("\\4\\");
    w.Text("Script.txt", "x = d.gcl*d.dergf + d.declf");
  }
  {
    ProjectFile f(&env_, file);
    f.Put("\\00\\", "xm_Main_5",
          {{"ID", platform::TFieldType::ftInteger},
           {"NodeType", platform::TFieldType::ftInteger}},
          {{"4", "3"}});
  }
  const auto script = [&] {
    ProjectFile f(&env_, file);
    f.db()->SetDataPath("\\4\\");
    platform::TMemoryStream m;
    f.db()->ReadStreamData("Script.txt", &m);
    return std::string(m.Bytes());
  };
  const std::string multiplied = "x = d.gcl*D.GCL*D.DERGF + D.GCL*D.DECLF";
  ASSERT_EQ(Upgrade(file, 0), 1);
  EXPECT_EQ(script(), multiplied);
  ASSERT_EQ(Upgrade(file, 0), 1);
  EXPECT_EQ(script(), multiplied);
}

// A second run with the same source version finds the new tables and
// leaves them as they are.
// A step reads a column only for a row that needs it: a module list
// without "setting" (read only for the keys of version 0), and empty old
// tables of older layouts, upgrade to the end.
TEST_F(EndToEndTest, ColumnsNoRowNeedsMayBeMissing) {
  using platform::TFieldType;
  const std::vector<internal::Column> modules_without_setting = {
      {"xh", TFieldType::ftInteger},
      {"mc", TFieldType::ftString, 30},
      {"dh", TFieldType::ftString, 10}};
  const std::vector<internal::Column> summary_without_script = {
      {"ID", TFieldType::ftInteger},       {"Pid", TFieldType::ftInteger},
      {"Level", TFieldType::ftInteger},    {"NodeType", TFieldType::ftInteger},
      {"XH", TFieldType::ftString, 20},    {"LB", TFieldType::ftLargeint},
      {"MC", TFieldType::ftString, 100},   {"dw", TFieldType::ftString, 12},
      {"JSJC", TFieldType::ftString, 100}, {"FL", TFieldType::ftFloat},
      {"HJ1", TFieldType::ftFloat},        {"HJ2", TFieldType::ftFloat},
      {"HJ", TFieldType::ftFloat},         {"YYH", TFieldType::ftString, 50},
      {"BZ", TFieldType::ftString, 100},   {"PrintContent", TFieldType::ftMemo},
      {"Options", TFieldType::ftMemo}};
  std::vector<internal::Column> summary = summary_without_script;
  summary.push_back({"Script", TFieldType::ftMemo});
  // "st_GLJHZ_2" as the 130 layout has it, without "clkid".
  std::vector<internal::Column> resources_without_clkid;
  for (const auto& d :
       table_engine::project_layouts::kResourceSummaryCommonFields)
    if (std::string(d.name) != "clkid")
      resources_without_clkid.push_back({d.name, d.type, d.size});
  for (const char* name :
       {"aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj"})
    resources_without_clkid.push_back({name, TFieldType::ftFloat});
  struct Case {
    const char* name;
    const char* file;
    int32_t source;
    const char* folder;  // of the module list
    const char* list;
    bool old_summary = false;    // an empty "st_HZFX" without "Script"
    bool old_resources = false;  // an empty "st_GLJHZ_2" without "clkid"
  } cases[] = {
      {"unit project 100", "/p/c100.RMWT", 100, "\\", "stModules"},
      {"unit project 110", "/p/c110.RMWT", 110, "\\", "stModules"},
      {"unit project 120", "/p/c120.RMWT", 120, "\\", "stModules"},
      {"project modules 100", "/p/c100.RXM", 100, "\\00\\", "stXmModules"},
      {"old summary 110", "/p/s110.RMWT", 110, "\\", "stModules", true},
      {"old resources 130", "/p/r130.RMWT", 130, "\\", "stModules", false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool unit = std::string(c.folder) == "\\";
    {
      ProjectFile f(&env_, c.file);
      f.Put(c.folder, c.list, modules_without_setting, {{"1", "m", " A1 "}});
      if (unit) {
        f.Put("\\", "fy_A1", summary, {{"1"}});
      }
      if (c.old_summary) f.Put("\\", "st_HZFX", summary_without_script, {});
      if (c.old_resources) {
        f.Put("\\", "st_GLJHZ_2", resources_without_clkid, {});
      }
    }
    EXPECT_EQ(Upgrade(c.file, c.source), 1);
    ProjectFile f(&env_, c.file);
    EXPECT_EQ(f.Version(), 140);
    if (unit && c.source < 130) {
      EXPECT_TRUE(f.Exists("\\fx_A1"));
      EXPECT_FALSE(f.Exists("\\fy_A1"));
    }
    if (c.old_summary) {
      EXPECT_TRUE(f.Rows("\\", "stHZFX_11", {"id"}).empty());
      EXPECT_FALSE(f.Exists("\\st_HZFX"));
    }
    if (c.old_resources) {
      EXPECT_TRUE(f.Rows("\\", "st_GLJHZ_4", {"hash"}).empty());
      EXPECT_FALSE(f.Exists("\\st_GLJHZ_2"));
    }
  }
}

// A column a row does need stops the upgrade with its name: version 0
// writes profile keys from each module's "setting"; a row of the old
// summary needs "Script".
TEST_F(EndToEndTest, ColumnARowNeedsStillFailsWithItsName) {
  using platform::TFieldType;
  struct Case {
    const char* name;
    int32_t source;
    std::vector<internal::Column> columns;
    const char* table;
    Row row;
    const char* missing;
  } cases[] = {
      {"module setting",
       0,
       {{"xh", TFieldType::ftInteger},
        {"mc", TFieldType::ftString, 30},
        {"dh", TFieldType::ftString, 10}},
       "stModules",
       {"1", "m", "A1"},
       "setting"},
      {"summary script",
       110,
       {{"ID", TFieldType::ftInteger},
        {"Pid", TFieldType::ftInteger},
        {"Level", TFieldType::ftInteger},
        {"NodeType", TFieldType::ftInteger},
        {"XH", TFieldType::ftString, 20},
        {"MC", TFieldType::ftString, 100},
        {"dw", TFieldType::ftString, 12},
        {"JSJC", TFieldType::ftString, 100},
        {"BZ", TFieldType::ftString, 100},
        {"PrintContent", TFieldType::ftMemo},
        {"Options", TFieldType::ftMemo}},
       "st_HZFX",
       {"1"},
       "Script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string("/p/n") + c.missing + ".RMWT";
    {
      ProjectFile f(&env_, file);
      f.Put("\\", c.table, c.columns, {c.row});
    }
    TdmUpgrade dm(nullptr, &env_);
    try {
      dm.Upgrade(file, c.source);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("'") + c.missing + "'"),
                std::string::npos)
          << e.what();
    }
  }
}

// A unit of a multi-unit project whose folder is missing upgrades to the
// end: the script step makes the folder for its (empty) script, which the
// profile step does not make there.
TEST_F(EndToEndTest, UnitWhoseFolderIsMissingGetsItsScript) {
  for (const int32_t source : {0, 100, 110, 120}) {
    SCOPED_TRACE(source);
    const std::string file = "/p/f" + std::to_string(source) + ".RXM";
    {
      ProjectFile f(&env_, file);
      f.Put("\\00\\", "xm_Main_5",
            {{"ID", platform::TFieldType::ftInteger},
             {"NodeType", platform::TFieldType::ftInteger}},
            {{"6", "3"}});
    }
    ASSERT_EQ(Upgrade(file, source), 1);
    ProjectFile f(&env_, file);
    EXPECT_TRUE(f.fs()->DirectoryExists("\\6\\"));
    f.db()->SetDataPath("\\6\\");
    platform::TMemoryStream m(std::string("<missing>"));
    f.db()->ReadStreamData("Script.txt", &m);
    EXPECT_EQ(m.Bytes(), "");
    EXPECT_TRUE(f.Exists("\\6\\st_GLJHZ_4"));
  }
}

TEST_F(EndToEndTest, SecondRunKeepsConvertedTables) {
  const std::string file = "/p/u.RPD";
  {
    OldProjectWriter w(&env_, file);
    WriteUnit(w, "\\");
  }
  ASSERT_EQ(Upgrade(file, 100), 1);
  std::vector<Row> first;
  {
    ProjectFile f(&env_, file);
    first = f.Rows("\\", "qstFBFX120", {"czj", "f3"});
  }
  ASSERT_EQ(Upgrade(file, 100), 1);
  ProjectFile f(&env_, file);
  EXPECT_EQ(f.Rows("\\", "qstFBFX120", {"czj", "f3"}), first);
  EXPECT_EQ(f.Rows("\\", "stHZFX_11", {"yyh"}).size(), 3u);
}

}  // namespace
}  // namespace container_upgrade

namespace container_upgrade {
namespace {

// The generated sample of the size option: every old tree row reaches the
// new tree, sections as parents and items under the section before them,
// for a unit and for a multi-unit project.
TEST(SampleProjectTest, GeneratedTreeUpgradesRowForRow) {
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/p").ok());
  for (const std::string file : {"/p/big.RMWT", "/p/big.RXM"}) {
    SCOPED_TRACE(file);
    const std::string path =
        IsUnitProjectFile(file) ? std::string("\\") : UnitDataPath(3);
    {
      ProjectFile f(&env, file);
      internal::WriteSampleProject(&f, file, 0, 45);
      EXPECT_EQ(f.Rows(path, "stGCKK", {"MC"}).size(), 45u);
    }
    uint8_t ok = 7;
    ExportBarrowlift140(&env, 140, 0, platform::ShortString(file).data(), &ok);
    ASSERT_EQ(ok, 1);
    ProjectFile f(&env, file);
    const std::vector<Row> tree =
        f.Rows(path, "stGCKK100", {"id", "pid", "MC"});
    ASSERT_EQ(tree.size(), 45u);
    EXPECT_EQ(tree[0], (Row{"0", "-1", "Project"}));
    EXPECT_EQ(tree[1], (Row{"1", "-1", "Unit"}));
    EXPECT_EQ(tree[2], (Row{"2", "-1", "*Section 1"}));
    EXPECT_EQ(tree[3], (Row{"3", "2", "Item 3"}));
    EXPECT_EQ(tree[21], (Row{"21", "2", "Item 21"}));
    EXPECT_EQ(tree[22], (Row{"22", "-1", "*Section 2"}));
    EXPECT_EQ(tree[42], (Row{"42", "-1", "*Section 3"}));
    EXPECT_EQ(tree[44], (Row{"44", "42", "Item 44"}));
    EXPECT_TRUE(f.Exists(path + "qstCSXM120"));
  }
}

}  // namespace
}  // namespace container_upgrade
