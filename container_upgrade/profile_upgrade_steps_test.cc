// The profile and old-tree steps on containers built in the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/internal/step_bench_test_support.h"
#include "container_upgrade/profile_upgrade.h"
#include "container_upgrade/upgrade_error.h"
#include "platform/text/ansi_text.h"
#include "table_engine/mem_table.h"

namespace container_upgrade {
namespace {

using internal::StepBench;
using table_engine::TmtMemTable;

// Converts a UTF-8 literal with platform::Ansi, so the profiles written and expected match the
// stored bytes exactly.
std::string A(std::u8string_view utf8) { return platform::Ansi(utf8); }

TEST(UpgradeProfileStepTest, RewritesTheProfileOfEachDataPath) {
  // The last test passes the case's source version to StepBench. At 100 the expected profiles
  // place the FyxmIni section last, and "Fy_a" becomes "Fx_a".
  StepBench bench(100);
  bench.PutProfile(
      "\\1\\", u8"[FyxmIni]\r\nFy_a=1\r\n[系统设置]\r\n清单编码格式=8192\r\n");
  bench.PutProfile("\\2\\", u8"[系统设置]\r\n清单编码格式=16384\r\n");
  bench.PutText("\\5\\", "PROFILE.INI.~old",
                A(u8"[系统设置]\r\n清单编码格式=4096\r\n"));
  bench.fs().ForceDirectories("\\3\\");
  // 9 is a width no profile here produces, so the first row's expected 1 shows that the step set
  // CodeWidth.
  bench.dm().CodeWidth = 9;

  const struct {
    const char* path;
    std::optional<std::u8string> profile;  // after the step
    int32_t width;
  } kSteps[] = {
      {"\\1\\",
       u8"[系统设置]\r\n清单编码格式=8192\r\n工程状态=3\r\n\r\n"
       u8"[FyxmIni]\r\nFx_a=1\r\n\r\n",
       1},
      // No profile: nothing written, the width of the path before stays.
      {"\\3\\", std::nullopt, 1},
      {"\\4\\", std::nullopt, 1},
      {"\\2\\",
       u8"[系统设置]\r\n清单编码格式=16384\r\n工程状态=3\r\n\r\n[FyxmIni]"
       u8"\r\n\r\n",
       2},
      // A stream named "PROFILE.INI.~old" is a stream of its own: the path
      // has no profile.
      {"\\5\\", std::nullopt, 2},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.path);
    // The step rewrites the path's profile and sets CodeWidth from its flags: 8192 is bit 0x2000,
    // giving 1, and 16384 is 0x4000, giving 2.
    bench.dm().UpgradeProfile(s.path);
    EXPECT_EQ(bench.dm().CodeWidth, s.width);
    // The step also leaves the database's data path at the path it was given.
    EXPECT_EQ(bench.db().DataPath(), s.path);
    const std::optional<std::string> text =
        bench.Text(s.path, container::kProfileFileName);
    // Presence is asserted first, so a missing or unexpected profile stops the row before any text
    // is compared.
    ASSERT_EQ(text.has_value(), s.profile.has_value());
    if (text) {
      EXPECT_EQ(*text, A(*s.profile));
    }
  }
}

// Writes an old tree of (level, mc) rows, contents "c" + mc.
void PutOldTree(StepBench& bench, const std::string& path,
                const std::string& name,
                const std::vector<std::pair<int32_t, std::string>>& rows) {
  // Builds the old tree in memory, one posted row per (level, mc), then stores it under name in
  // path's folder.
  TmtMemTable t;
  DeclareOldTree(t);
  t.Open();
  for (const auto& [level, mc] : rows) {
    t.Append();
    t.FieldByName("level")->SetAsInteger(level);
    t.FieldByName("MC")->SetAsString(mc);
    t.FieldByName("Content")->SetAsString("c" + mc);
    t.Post();
  }
  bench.PutTable(path, name, t);
}

// Reads one column from the first row to the last as strings, leaving the cursor at Eof. The lb
// check expects an unset field to read as "".
std::vector<std::string> Column(TmtMemTable& t, const char* field) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next())
    out.push_back(t.FieldByName(field)->AsString());
  return out;
}

TEST(MarkOldStepTest, ConvertsTheTreeThenMarksTheOldTable) {
  // Stored out of level order. The converted tree is expected in level order, with each plain row
  // under the nearest star row before it: C under *B, E under *D, and A, which has none before it,
  // at -1.
  const std::vector<std::pair<int32_t, std::string>> kTree = {
      {4, "E"}, {0, "A"}, {3, "*D"}, {1, "*B"}, {2, "C"}};
  const struct {
    const char* path;
    const char* name;
  } kCases[] = {{"\\", "stGCKK"}, {"\\00\\", "xmJbxx"}, {"\\17\\", "stGCKK"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    StepBench bench(0);
    PutOldTree(bench, c.path, c.name, kTree);
    bench.dm().MarkOld(c.path, c.name);

    auto tree = bench.Table(c.path, "stGCKK100");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(Column(*tree, "MC"),
              (std::vector<std::string>{"A", "*B", "C", "*D", "E"}));
    EXPECT_EQ(Column(*tree, "content"),
              (std::vector<std::string>{"cA", "c*B", "cC", "c*D", "cE"}));
    // Ids are given by the table, so the expected pids of C and E are the ids read back for *B and
    // *D, at indexes 1 and 3.
    const std::vector<std::string> ids = Column(*tree, "id");
    EXPECT_EQ(Column(*tree, "pid"),
              (std::vector<std::string>{"-1", "-1", ids[1], "-1", ids[3]}));
    EXPECT_EQ(Column(*tree, "lb"), std::vector<std::string>(5, ""));

    // The old table is kept but holds only the warning row.
    auto old_tree = bench.Table(c.path, c.name);
    ASSERT_NE(old_tree, nullptr);
    EXPECT_EQ(Column(*old_tree, "Content"),
              std::vector<std::string>{OldTreeWarning()});
  }
}

TEST(MarkOldStepTest, OneModuleMarksEveryUnitInTurn) {
  StepBench bench(0);
  // Stored with level 1 first, so the expected "*p", "x" shows the sort by level.
  PutOldTree(bench, "\\00\\", "xmJbxx", {{1, "x"}, {0, "*p"}});
  PutOldTree(bench, "\\5\\", "stGCKK", {{0, "*a"}, {1, "b"}, {2, "c"}});
  PutOldTree(bench, "\\17\\", "stGCKK", {});
  bench.dm().MarkOld("\\00\\", "xmJbxx");
  bench.dm().MarkOld("\\5\\", "stGCKK");
  bench.dm().MarkOld("\\17\\", "stGCKK");
  const struct {
    const char* path;
    const char* name;
    std::vector<std::string> names;
  } kWant[] = {{"\\00\\", "xmJbxx", {"*p", "x"}},
               {"\\5\\", "stGCKK", {"*a", "b", "c"}},
               {"\\17\\", "stGCKK", {}}};
  for (const auto& w : kWant) {
    SCOPED_TRACE(w.path);
    auto tree = bench.Table(w.path, "stGCKK100");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(Column(*tree, "MC"), w.names);
    auto old_tree = bench.Table(w.path, w.name);
    ASSERT_NE(old_tree, nullptr);
    EXPECT_EQ(Column(*old_tree, "Content"),
              std::vector<std::string>{OldTreeWarning()});
  }
}

TEST(MarkOldStepTest, LeavesTheFileAloneWhenThereIsNoWork) {
  const struct {
    const char* name;
    int32_t version;
    bool old_table;
    bool new_table;
    bool marked;
    const char* path;  // the step's path
  } kCases[] = {
      {"source version 100", 100, true, false, false, "\\"},
      {"folder missing", 0, false, false, false, "\\9\\"},
      {"new tree present", 0, true, true, false, "\\"},
      {"old table missing", 0, false, false, false, "\\"},
      {"marked before", 0, false, false, true, "\\"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StepBench bench(c.version);
    if (c.old_table) PutOldTree(bench, "\\", "stGCKK", {{0, "*A"}, {1, "b"}});
    // An old table holding only the warning row, as an earlier MarkOld leaves it.
    if (c.marked) {
      TmtMemTable t;
      DeclareOldTree(t);
      WriteOldTreeWarning(t);
      bench.PutTable("\\", "stGCKK", t);
    }
    // A present new tree holds the single row "kept", which must come through unchanged.
    if (c.new_table) PutOldTree(bench, "\\", "stGCKK100", {{0, "kept"}});
    bench.dm().MarkOld(c.path, "stGCKK");

    // No case may create a folder: "folder missing" steps \9\, which still must not exist
    // afterwards.
    EXPECT_FALSE(bench.fs().DirectoryExists("\\9\\"));
    auto tree = bench.Table("\\", "stGCKK100");
    EXPECT_EQ(tree != nullptr, c.new_table);
    if (tree) {
      EXPECT_EQ(Column(*tree, "MC"), std::vector<std::string>{"kept"});
    }
    auto old_tree = bench.Table("\\", "stGCKK");
    // The old table exists after the step exactly when the case stored one, so none of these cases
    // deletes it.
    ASSERT_EQ(old_tree != nullptr, c.old_table || c.marked);
    if (c.old_table) {
      EXPECT_EQ(Column(*old_tree, "MC"), (std::vector<std::string>{"*A", "b"}));
    }
    if (c.marked) {
      EXPECT_EQ(Column(*old_tree, "Content"),
                std::vector<std::string>{OldTreeWarning()});
    }
  }
}

// A stream named "stGCKK100.~old" is no converted tree: the old tree is
// converted and marked, and that stream is left as it is.
TEST(MarkOldStepTest, StreamNamedLikeAKeptTreeIsNoConvertedTree) {
  StepBench bench(0);
  PutOldTree(bench, "\\", "stGCKK", {{0, "*A"}, {1, "b"}});
  PutOldTree(bench, "\\", "stGCKK100.~old", {{0, "kept"}});
  bench.dm().MarkOld("\\", "stGCKK");
  auto tree = bench.Table("\\", "stGCKK100");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(Column(*tree, "MC"), (std::vector<std::string>{"*A", "b"}));
  auto old_tree = bench.Table("\\", "stGCKK");
  ASSERT_NE(old_tree, nullptr);
  EXPECT_EQ(Column(*old_tree, "Content"),
            std::vector<std::string>{OldTreeWarning()});
  auto kept = bench.Table("\\", "stGCKK100.~old");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Column(*kept, "MC"), std::vector<std::string>{"kept"});
}

// A stream that is no table makes MarkOld throw EUpgradeError before it writes anything: no
// "stGCKK100" is made and the stored bytes stay.
TEST(MarkOldStepTest, UnreadableOldTableStopsBeforeAnythingIsWritten) {
  StepBench bench(0);
  const std::string garbage = "not a table stream";
  bench.PutText("\\", "stGCKK", garbage);
  EXPECT_THROW(bench.dm().MarkOld("\\", "stGCKK"), EUpgradeError);
  EXPECT_FALSE(bench.Exists("\\stGCKK100"));
  EXPECT_EQ(bench.Text("\\", "stGCKK"), garbage);
}

}  // namespace
}  // namespace container_upgrade
