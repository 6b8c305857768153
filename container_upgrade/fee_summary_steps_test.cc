// The fee summary steps on containers built in the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/cfs_mem_table.h"
#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/fee_summary.h"
#include "container_upgrade/internal/step_bench_test_support.h"
#include "container_upgrade/profile_upgrade.h"
#include "container_upgrade/upgrade_error.h"
#include "platform/class_library/field_type.h"
#include "platform/text/ansi_text.h"
#include "table_engine/mem_table.h"

namespace container_upgrade {
namespace {

using internal::StepBench;
using table_engine::TmtMemTable;

// Converts a UTF-8 literal with platform::Ansi. Expected profile texts that hold Chinese text go
// through it so they compare against the stored bytes; pure-ASCII expectations are written as
// plain strings.
std::string A(std::u8string_view utf8) { return platform::Ansi(utf8); }

// One row of a module list: code goes to dh, name to mc, setting to setting.
struct Module {
  std::string code, name, setting;
};

// Stores a module list under `name` in `path`, numbering xh from 1 in vector order. The step walks
// the list in that stored order, which fixes the order of the profile keys it writes. Codes are
// stored as given, so " A1 " keeps its spaces for the step to trim.
void PutModules(StepBench& bench, const std::string& path,
                const std::string& name, const std::vector<Module>& modules) {
  TmtMemTable t;
  DeclareModules(t);
  t.Open();
  int32_t xh = 0;
  for (const Module& m : modules) {
    t.Append();
    t.FieldByName("xh")->SetAsInteger(++xh);
    t.FieldByName("dh")->SetAsString(m.code);
    t.FieldByName("mc")->SetAsString(m.name);
    t.FieldByName("setting")->SetAsString(m.setting);
    t.Post();
  }
  bench.PutTable(path, name, t);
}

// An old-layout summary with one row per (mc, yyh); lb 1 on every row.
void PutOldSummary(
    StepBench& bench, const std::string& path, const std::string& name,
    const std::vector<std::pair<std::string, std::string>>& rows) {
  TmtMemTable t;
  DeclareOldSummary(t);
  t.Open();
  for (const auto& [mc, yyh] : rows) {
    t.Append();
    t.FieldByName("MC")->SetAsString(mc);
    t.FieldByName("YYH")->SetAsString(yyh);
    t.FieldByName("LB")->SetAsLargeInt(1);
    t.Post();
  }
  bench.PutTable(path, name, t);
}

// A new-layout summary with one row per yyh; lb 1 on every row.
void PutNewSummary(StepBench& bench, const std::string& path,
                   const std::string& name,
                   const std::vector<std::string>& yyhs) {
  TmtMemTable t;
  DeclareNewSummary(t);
  t.Open();
  for (const std::string& yyh : yyhs) {
    t.Append();
    t.FieldByName("mc")->SetAsString("n");
    t.FieldByName("yyh")->SetAsString(yyh);
    t.FieldByName("lb")->SetAsInteger(1);
    t.Post();
  }
  bench.PutTable(path, name, t);
}

// "mc|yyh|lb" of every row; empty when the table is missing.
std::vector<std::string> Rows(StepBench& bench, const std::string& path,
                              const std::string& name) {
  // Each row is rendered as "mc|yyh|lb" with lb as decimal text. A dropped reference on a row
  // stored with lb 1 therefore reads "...||65", since 1 | 0x40 = 65.
  std::vector<std::string> out;
  auto t = bench.Table(path, name);
  if (!t) return out;
  for (t->First(); !t->Eof(); t->Next())
    out.push_back(t->FieldByName("mc")->AsString() + "|" +
                  t->FieldByName("yyh")->AsString() + "|" +
                  t->FieldByName("lb")->AsString());
  return out;
}

using Strings = std::vector<std::string>;

// Version 100 runs the step (it is below 130) but is not 0, so no profile keys are written. " A1 "
// trims to A1 and converts. B (name "*sum"), the empty code and C (empty name) are skipped. D
// already has fx_D, so ConvertHZFX only runs FixYYH on it and returns before touching fy_D.
TEST(UpgradeHZFXStepTest, ConvertsSummaryAndModuleTables) {
  StepBench bench(100);
  bench.PutProfile("\\", u8"[系统设置]\r\nk=1\r\n");
  bench.LoadProfile("\\");
  PutModules(bench, "\\", "stModules",
             {{" A1 ", "plain", ""},
              {"B", "*sum", ""},
              {"", "nocode", ""},
              {"C", "", ""},
              {"D", "both", ""}});
  // The "0" row loses its reference: yyh becomes empty and lb becomes 1 | 0x40 = 65. The "X1" row
  // keeps yyh and lb 1.
  PutOldSummary(bench, "\\", "st_HZFX", {{"s", "0"}, {"t", "X1"}});
  PutOldSummary(bench, "\\", "fy_A1", {{"a", "*r"}, {"b", "00"}, {"c", ""}});
  PutOldSummary(bench, "\\", "fy_B", {{"x", "0"}});
  PutOldSummary(bench, "\\", "fy_D", {{"old", "0"}});
  // fx_D is already in the new layout. "0" and "*q" are fixed in place; "00" is not exactly "0"
  // and stays.
  PutNewSummary(bench, "\\", "fx_D", {"0", "*q", "00"});

  bench.dm().UpgradeHZFX("\\");

  EXPECT_EQ(Rows(bench, "\\", "stHZFX_11"), (Strings{"s||65", "t|X1|1"}));
  EXPECT_FALSE(bench.Exists("\\st_HZFX"));
  EXPECT_EQ(Rows(bench, "\\", "fx_A1"), (Strings{"a||65", "b|00|1", "c||1"}));
  EXPECT_FALSE(bench.Exists("\\fy_A1"));
  // Skipped modules keep their old tables; a converted one is only fixed.
  EXPECT_TRUE(bench.Exists("\\fy_B"));
  EXPECT_FALSE(bench.Exists("\\fx_B"));
  EXPECT_TRUE(bench.Exists("\\fy_D"));
  EXPECT_EQ(Rows(bench, "\\", "fx_D"), (Strings{"n||65", "n||65", "n|00|1"}));
  // Version 100 adds no module keys; the profile is written back.
  EXPECT_EQ(bench.Text("\\", "PROFILE.INI"), A(u8"[系统设置]\r\nk=1\r\n\r\n"));
}

// Runs the step twice at version 0. The second run finds stHZFX_11 and fx_A1 already present, so
// ConvertHZFX only calls FixYYH, which saves nothing because no row changes. The profile already
// holds Fx_A1_FLType, so no key is written again, and saving it back yields identical text.
TEST(UpgradeHZFXStepTest, SecondRunChangesNothing) {
  StepBench bench(0);
  bench.PutProfile("\\", u8"[系统设置]\r\nA1-FRAC=4\r\n");
  bench.LoadProfile("\\");
  PutModules(bench, "\\", "stModules", {{"A1", "plain", "[Setting]\r\nFL=2"}});
  PutOldSummary(bench, "\\", "st_HZFX", {{"s", "0"}});
  PutOldSummary(bench, "\\", "fy_A1", {{"a", "*r"}});
  bench.dm().UpgradeHZFX("\\");
  const Strings summary = Rows(bench, "\\", "stHZFX_11");
  const Strings module = Rows(bench, "\\", "fx_A1");
  const std::optional<std::string> profile = bench.Text("\\", "PROFILE.INI");
  // FLType 2 comes from FL=2 under [Setting] in the module's setting text. Frac 4 comes from
  // A1-FRAC under [系统设置]. The new section is added after the existing one.
  EXPECT_EQ(profile, A(u8"[系统设置]\r\nA1-FRAC=4\r\n\r\n[FyxmIni]\r\n"
                       u8"Fx_A1_FLType=2\r\nFx_A1_Frac=4\r\n\r\n"));
  bench.dm().UpgradeHZFX("\\");
  EXPECT_EQ(Rows(bench, "\\", "stHZFX_11"), summary);
  EXPECT_EQ(Rows(bench, "\\", "fx_A1"), module);
  EXPECT_EQ(bench.Text("\\", "PROFILE.INI"), profile);
}

TEST(UpgradeHZFXStepTest, ModuleKeysByVersionAndExistingKey) {
  const struct {
    const char* name;
    int32_t version;
    std::u8string profile;
    std::u8string want;
  } kCases[] = {
      {"version 0 writes both keys per module", 0,
       u8"[系统设置]\r\nA1-FRAC=3\r\n",
       u8"[系统设置]\r\nA1-FRAC=3\r\n\r\n[FyxmIni]\r\nFx_A1_FLType=2\r\n"
       u8"Fx_A1_Frac=3\r\nFx_B2_FLType=0\r\nFx_B2_Frac=-2\r\n\r\n"},
      {"an existing type key keeps that module's keys", 0,
       u8"[FyxmIni]\r\nfx_a1_fltype=7\r\n",
       u8"[FyxmIni]\r\nfx_a1_fltype=7\r\nFx_B2_FLType=0\r\nFx_B2_Frac=-"
       u8"2\r\n\r\n"},
      {"version 120 writes none", 120, u8"[FyxmIni]\r\n",
       u8"[FyxmIni]\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StepBench bench(c.version);
    bench.PutProfile("\\5\\", c.profile);
    bench.LoadProfile("\\5\\");
    PutModules(bench, "\\5\\", "stModules",
               {{"A1", "a", "[Setting]\r\nFL=2\r\n"}, {"B2", "b", "[X]\r\n"}});
    bench.dm().UpgradeHZFX("\\5\\");
    EXPECT_EQ(bench.Text("\\5\\", "PROFILE.INI"), A(c.want));
  }
}

TEST(UpgradeHZFXStepTest, ProjectFolderReadsProjectModulesOnly) {
  StepBench bench(0);
  bench.PutProfile("\\00\\", u8"[FyxmIni]\r\n");
  PutModules(bench, "\\00\\", "stXmModules", {{"P", "p", ""}});
  PutModules(bench, "\\00\\", "stModules", {{"Q", "q", ""}});
  PutOldSummary(bench, "\\00\\", "st_HZFX", {{"s", "0"}});
  PutOldSummary(bench, "\\00\\", "fy_P", {{"p", "0"}});
  PutOldSummary(bench, "\\00\\", "fy_Q", {{"q", "0"}});
  bench.dm().UpgradeHZFX("\\00\\");
  EXPECT_TRUE(bench.Exists("\\00\\st_HZFX"));
  EXPECT_FALSE(bench.Exists("\\00\\stHZFX_11"));
  EXPECT_EQ(Rows(bench, "\\00\\", "fx_P"), Strings{"p||65"});
  EXPECT_TRUE(bench.Exists("\\00\\fy_Q"));
  EXPECT_FALSE(bench.Exists("\\00\\fx_Q"));
}

// A data path without a module list keeps the list of the data path
// treated before; the profile is never carried over.
TEST(UpgradeHZFXStepTest, ModuleListCarriesOverButNotTheProfile) {
  StepBench bench(0);
  bench.PutProfile("\\1\\", u8"[系统设置]\r\nsecret=1\r\n");
  PutModules(bench, "\\1\\", "stModules", {{"A1", "a", ""}});
  PutOldSummary(bench, "\\2\\", "fy_A1", {{"a", "0"}});
  PutModules(bench, "\\3\\", "stModules", {{"C", "c", ""}});
  bench.fs().ForceDirectories("\\4\\");

  // Each path gets the profile step before the fee step.
  for (const char* path : {"\\1\\", "\\2\\", "\\3\\", "\\4\\"}) {
    bench.dm().UpgradeProfile(path);
    bench.dm().UpgradeHZFX(path);
  }
  // \2\ has no module list of its own: the list of \1\ converts its fy_A1.
  EXPECT_FALSE(bench.Exists("\\2\\fy_A1"));
  EXPECT_EQ(Rows(bench, "\\2\\", "fx_A1"), Strings{"a||65"});
  // No profile of their own: each gets only the keys of its modules, none
  // of the settings of \1\.
  EXPECT_EQ(bench.Text("\\2\\", "PROFILE.INI"),
            "[FyxmIni]\r\nFx_A1_FLType=0\r\nFx_A1_Frac=-2\r\n\r\n");
  EXPECT_EQ(bench.Text("\\3\\", "PROFILE.INI"),
            "[FyxmIni]\r\nFx_C_FLType=0\r\nFx_C_Frac=-2\r\n\r\n");
  EXPECT_EQ(bench.Text("\\4\\", "PROFILE.INI"),
            "[FyxmIni]\r\nFx_C_FLType=0\r\nFx_C_Frac=-2\r\n\r\n");
}

// Version 100 writes no module keys: a data path without a profile of its
// own and without new keys gets no profile.
TEST(UpgradeHZFXStepTest, NoProfileWrittenWithoutKeys) {
  // At version 100 no key is added, so the empty profile stays unmodified, and with no stored
  // PROFILE.INI the step saves none. The table conversion still happens.
  StepBench bench(100);
  PutModules(bench, "\\1\\", "stModules", {{"A1", "a", ""}});
  PutOldSummary(bench, "\\1\\", "fy_A1", {{"a", "0"}});
  bench.dm().UpgradeProfile("\\1\\");
  bench.dm().UpgradeHZFX("\\1\\");
  EXPECT_EQ(Rows(bench, "\\1\\", "fx_A1"), Strings{"a||65"});
  EXPECT_FALSE(bench.Exists("\\1\\PROFILE.INI"));
}

// A source version of 130 or more returns at once, so tables and profile stay as stored.
TEST(UpgradeHZFXStepTest, Version130ChangesNothing) {
  StepBench bench(130);
  bench.PutProfile("\\", u8"[A]\r\n");
  PutModules(bench, "\\", "stModules", {{"A1", "a", ""}});
  PutOldSummary(bench, "\\", "st_HZFX", {{"s", "0"}});
  PutOldSummary(bench, "\\", "fy_A1", {{"a", "0"}});
  bench.dm().UpgradeHZFX("\\");
  EXPECT_TRUE(bench.Exists("\\st_HZFX"));
  EXPECT_TRUE(bench.Exists("\\fy_A1"));
  EXPECT_FALSE(bench.Exists("\\stHZFX_11"));
  EXPECT_EQ(bench.Text("\\", "PROFILE.INI"), "[A]\r\n");
}

// Each case stores text that is not a table stream under one name the step reads. The old summary
// fails in ConvertHZFX, the converted one in FixYYH and the lists when loaded, all before the
// module loop runs. So fy_A1 survives, and the bad entry is left byte for byte.
TEST(UpgradeHZFXStepTest, UnreadableTablesStopBeforeAnythingIsDeleted) {
  const std::string garbage = "not a table stream";
  const struct {
    const char* name;
    const char* path;
    const char* bad;  // the table stored as garbage
  } kCases[] = {{"old summary", "\\", "st_HZFX"},
                {"converted summary", "\\", "stHZFX_11"},
                {"module list", "\\", "stModules"},
                {"project module list", "\\00\\", "stXmModules"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StepBench bench(100);
    bench.PutText(c.path, c.bad, garbage);
    // A module's table that a readable list would have converted.
    PutOldSummary(bench, c.path, "fy_A1", {{"a", "0"}});
    EXPECT_THROW(bench.dm().UpgradeHZFX(c.path), EUpgradeError);
    EXPECT_EQ(bench.Text(c.path, c.bad), garbage);
    EXPECT_TRUE(bench.Exists(std::string(c.path) + "fy_A1"));
  }
}

// A module code with a folder separator names no table of this folder:
// its tables are left alone (not those of another folder converted), the
// other modules are converted and its profile keys are written as for any
// module.
TEST(UpgradeHZFXStepTest, ModuleCodeWithAFolderSeparatorIsSkipped) {
  // Codes x\y and 1/2 would make fy_x\y and fy_1/2 name entries y and 2 inside folders fy_x and
  // fy_1. Tables placed there stay, and no fx_x or fx_1 folder appears. The profile keys keep
  // these codes verbatim, in list order.
  StepBench bench(0);
  PutModules(bench, "\\", "stModules",
             {{"A1", "a", ""}, {"x\\y", "b", ""}, {"1/2", "c", ""}});
  PutOldSummary(bench, "\\", "fy_A1", {{"a", "0"}});
  PutOldSummary(bench, "\\fy_x\\", "y", {{"b", "0"}});
  PutOldSummary(bench, "\\fy_1\\", "2", {{"c", "0"}});
  bench.dm().UpgradeHZFX("\\");
  EXPECT_EQ(Rows(bench, "\\", "fx_A1"), Strings{"a||65"});
  EXPECT_TRUE(bench.Exists("\\fy_x\\y"));
  EXPECT_TRUE(bench.Exists("\\fy_1\\2"));
  EXPECT_FALSE(bench.fs().DirectoryExists("\\fx_x"));
  EXPECT_FALSE(bench.fs().DirectoryExists("\\fx_1"));
  EXPECT_EQ(bench.Text("\\", "PROFILE.INI"),
            "[FyxmIni]\r\nFx_A1_FLType=0\r\nFx_A1_Frac=-2\r\n"
            "Fx_x\\y_FLType=0\r\nFx_x\\y_Frac=-2\r\n"
            "Fx_1/2_FLType=0\r\nFx_1/2_Frac=-2\r\n\r\n");
}

TEST(UpgradeHZFXStepTest, FailedSaveKeepsTheOldTable) {
  StepBench bench(100);
  PutOldSummary(bench, "\\", "st_HZFX", {{"s", "0"}, {"t", "X"}});
  // A table without a format is not written: the save reports false.
  bench.dm().stHZFX110->SetDefaultFormat(nullptr);
  // The step raises EUpgradeError on the failed save. The old table is deleted only after the new
  // one is saved, so st_HZFX keeps both rows and no stHZFX_11 appears.
  EXPECT_THROW(bench.dm().UpgradeHZFX("\\"), EUpgradeError);
  EXPECT_FALSE(bench.Exists("\\stHZFX_11"));
  auto old_table = bench.Table("\\", "st_HZFX");
  ASSERT_NE(old_table, nullptr);
  EXPECT_EQ(old_table->RecordCount(), 2);
}

// A version-0 multi-unit project through the whole upgrade: the profile,
// old-tree and fee summary steps of "\\00\\" and of unit 5 in driver order.
TEST(ProfileAndFeeStepsTest, ThroughTheDriver) {
  StepBench bench(0, "/p/project.RXM");
  {
    TmtMemTable tree;
    tree.FieldDefs().Add("ID", platform::TFieldType::ftInteger);
    tree.FieldDefs().Add("NodeType", platform::TFieldType::ftInteger);
    tree.Open();
    for (int32_t id : {4, 5}) {
      tree.Append();
      tree.FieldByName("ID")->SetAsInteger(id);
      tree.FieldByName("NodeType")->SetAsInteger(id == 5 ? 3 : 2);
      tree.Post();
    }
    bench.PutTable("\\00\\", "xm_Main_5", tree);
  }
  for (const auto& [path, name] :
       {std::pair{"\\00\\", "xmJbxx"}, std::pair{"\\5\\", "stGCKK"}}) {
    // Each folder gets an old-layout tree with a single row whose MC starts with "*". After the
    // run a copy exists as stGCKK100, and the old table's Content holds OldTreeWarning().
    TmtMemTable old_tree;
    DeclareOldTree(old_tree);
    old_tree.Open();
    old_tree.Append();
    old_tree.FieldByName("MC")->SetAsString("*top");
    old_tree.Post();
    bench.PutTable(path, name, old_tree);
  }
  // The project profile's Fy_x key shows up as Fx_x after the run, beside P's keys with their
  // defaults.
  bench.PutProfile("\\00\\", u8"[FyxmIni]\r\nFy_x=1\r\n");
  PutModules(bench, "\\00\\", "stXmModules", {{"P", "p", ""}});
  PutOldSummary(bench, "\\00\\", "fy_P", {{"p", "0"}});
  bench.PutProfile("\\5\\",
                   u8"[系统设置]\r\nA1-FRAC=3\r\n清单编码格式=4096\r\n");
  PutModules(bench, "\\5\\", "stModules",
             {{"A1", "a", "[Setting]\r\nFL=2\r\n"}});
  PutOldSummary(bench, "\\5\\", "st_HZFX", {{"s", "*"}});
  PutOldSummary(bench, "\\5\\", "fy_A1", {{"a", "A"}});
  // The bench closes its container before the driver's Upgrade opens the file by name. Reopen(0)
  // then opens the upgraded file.
  bench.Close();

  TdmUpgrade upgrade(nullptr, bench.env());
  EXPECT_TRUE(upgrade.Upgrade(bench.file_name(), 0));
  EXPECT_EQ(upgrade.CodeWidth, 0);
  bench.Reopen(0);

  EXPECT_EQ(bench.fs().GetUserVersion(), 140);
  EXPECT_EQ(bench.Text("\\00\\", "PROFILE.INI"),
            A(u8"[FyxmIni]\r\nFx_x=1\r\nFx_P_FLType=0\r\nFx_P_Frac=-2\r\n"
              u8"\r\n[系统设置]\r\n工程状态=3\r\n\r\n"));
  EXPECT_EQ(bench.Text("\\5\\", "PROFILE.INI"),
            A(u8"[系统设置]\r\nA1-FRAC=3\r\n清单编码格式=4096\r\n工程状态=3\r\n"
              u8"\r\n[FyxmIni]\r\nFx_A1_FLType=2\r\nFx_A1_Frac=3\r\n\r\n"));
  EXPECT_EQ(Rows(bench, "\\00\\", "fx_P"), Strings{"p||65"});
  EXPECT_EQ(Rows(bench, "\\5\\", "stHZFX_11"), Strings{"s||65"});
  EXPECT_EQ(Rows(bench, "\\5\\", "fx_A1"), Strings{"a|A|1"});
  for (const char* gone : {"\\00\\fy_P", "\\5\\st_HZFX", "\\5\\fy_A1"})
    EXPECT_FALSE(bench.Exists(gone)) << gone;
  for (const auto& [path, name] :
       {std::pair{"\\00\\", "xmJbxx"}, std::pair{"\\5\\", "stGCKK"}}) {
    SCOPED_TRACE(path);
    auto tree = bench.Table(path, "stGCKK100");
    ASSERT_NE(tree, nullptr);
    tree->First();
    EXPECT_EQ(tree->FieldByName("MC")->AsString(), "*top");
    auto old_tree = bench.Table(path, name);
    ASSERT_NE(old_tree, nullptr);
    old_tree->First();
    EXPECT_EQ(old_tree->FieldByName("Content")->AsString(), OldTreeWarning());
  }
}

}  // namespace
}  // namespace container_upgrade
