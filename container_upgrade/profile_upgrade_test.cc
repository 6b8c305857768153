/*
 * Unit tests for the profile and old-tree conversions, run on INI texts and tables held in memory
 * rather than on a stored container. Profile cases load a TcfsMemIni from ANSI text, run
 * UpgradeProfileIni, and compare the whole rewritten text with the returned code width. Old-tree
 * cases build empty tables of both layouts through OldTree and NewTree, fill old rows with
 * AddOldRow, and check ConvertOldTree, the warning-row mark and the declared layouts against
 * expected rows.
 */
#include "container_upgrade/profile_upgrade.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "container/mem_ini.h"
#include "platform/base/errors.h"
#include "platform/class_library/field.h"
#include "platform/class_library/field_type.h"
#include "platform/class_library/string_list.h"
#include "platform/text/ansi_text.h"
#include "table_engine/mem_table.h"

namespace container_upgrade {
namespace {

using platform::TFieldType;
using table_engine::TmtMemTable;

// Converts a UTF-8 literal with platform::Ansi, so inputs and expected texts match the bytes the
// INI class reads and writes.
std::string A(std::u8string_view utf8) { return platform::Ansi(utf8); }

// The expected widths test the bits in this order: 0x1000 gives 0, else 0x2000 gives 1, else
// 0x4000 gives 2, else 0x8000 gives 4, else 3. So 0x3000 gives 0, 0x6000 gives 1 and 0x18000 gives
// 4. Yet -1, which has every bit set, expects 3.
TEST(CodeWidthFromFlagsTest, TestsTheBitsInOrder) {
  const struct {
    int32_t flags;
    int32_t width;
  } kCases[] = {
      {0, 3},      {4095, 3},    {-1, 3},     {INT32_MIN, 3}, {0x1000, 0},
      {0x3000, 0}, {0x2000, 1},  {0x6000, 1}, {0x4000, 2},    {0xC000, 2},
      {0x8000, 4}, {0x10000, 3}, {0x1FFF, 0}, {0x18000, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(CodeWidthFromFlags(c.flags), c.width);
  }
}

TEST(RenameFeeKeysTest, OnlyNamesBeginningWithCapitalFyUnderscore) {
  platform::TStringList lines;
  for (const char* l : {"Fy_a=1", "fy_b=2", "Fx_c=3", "Fy_=4", "Fy_d=x=y",
                        "Fy_nosep", "FY_e=5", "aFy_f=6", "Fy_g="})
    lines.Add(l);
  // Only a line that begins with "Fy_" in exactly that case and holds an '=' gets "Fx_":
  // "Fy_nosep" has no '=', "fy_b" and "FY_e" differ in case, and "aFy_f" does not begin with it.
  // The rest of the line, even "x=y" or an empty value, is kept.
  RenameFeeKeys(lines);
  const std::vector<std::string> want = {"Fx_a=1", "fy_b=2",   "Fx_c=3",
                                         "Fx_=4",  "Fx_d=x=y", "Fy_nosep",
                                         "FY_e=5", "aFy_f=6",  "Fx_g="};
  ASSERT_EQ(lines.Count(), static_cast<int>(want.size()));
  for (int i = 0; i < lines.Count(); ++i) EXPECT_EQ(lines[i], want[i]) << i;
}

// The state key is expected in decimal with its two low bits set: 4 becomes 7, 0x10 becomes 19, a
// missing or non-numeric state 3, and 3 stays 3. The width follows the flags as CodeWidthFromFlags
// does: 8192 gives 1, 0x1000 gives 0, 16384 gives 2, no flags 3. Each section ends with a blank
// line, and "[fyxmini]" is written back as "[FyxmIni]".
TEST(UpgradeProfileIniTest, RewritesKeysAndReturnsWidth) {
  const struct {
    const char* name;
    std::u8string in;
    int32_t version;
    std::u8string out;
    int32_t width;
  } kCases[] = {
      {"version 100 renames, keeps order, moves the section last",
       u8"[FyxmIni]\r\nFy_a=1\r\nfy_b=2\r\nFx_c=3\r\n[系统设置]\r\n"
       u8"清单编码格式=8192\r\n工程状态=4\r\n",
       100,
       u8"[系统设置]\r\n清单编码格式=8192\r\n工程状态=7\r\n\r\n"
       u8"[FyxmIni]\r\nFx_a=1\r\nfy_b=2\r\nFx_c=3\r\n\r\n",
       1},
      {"version 110 keeps the section in place",
       u8"[FyxmIni]\r\nFy_a=1\r\n[系统设置]\r\n工程状态=4\r\n", 110,
       u8"[FyxmIni]\r\nFy_a=1\r\n\r\n[系统设置]\r\n工程状态=7\r\n\r\n", 3},
      {"empty profile at version 0 gains both sections", u8"", 0,
       u8"[FyxmIni]\r\n\r\n[系统设置]\r\n工程状态=3\r\n\r\n", 3},
      {"hexadecimal flags and state, state written decimal",
       u8"[系统设置]\r\n清单编码格式=0x1000\r\n工程状态=0x10\r\n", 130,
       u8"[系统设置]\r\n清单编码格式=0x1000\r\n工程状态=19\r\n\r\n", 0},
      {"state that is no number counts as 0; key names ignore case",
       u8"[系统设置]\r\n工程状态=abc\r\n清单编码格式=16384\r\n[fyxmini]\r\n"
       u8"Fy_z=9\r\n",
       0,
       u8"[系统设置]\r\n工程状态=3\r\n清单编码格式=16384\r\n\r\n"
       u8"[FyxmIni]\r\nFx_z=9\r\n\r\n",
       2},
      {"state with bits already set stays", u8"[系统设置]\r\n工程状态=3\r\n",
       120, u8"[系统设置]\r\n工程状态=3\r\n\r\n", 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    container::TcfsMemIni ini(A(c.in));
    EXPECT_EQ(UpgradeProfileIni(ini, c.version), c.width);
    EXPECT_EQ(ini.GetText(), A(c.out));
    // Modified() is expected in every case, even where the state keeps its value, since the text
    // still changes.
    EXPECT_TRUE(ini.Modified());
  }
}

TEST(OldTreeWarningTest, Is62BytesOfCodePage936) {
  // The bytes as Python's cp936 codec encodes the warning: two bytes per
  // character, so it fits the old tree's 120-character Content field.
  EXPECT_EQ(OldTreeWarning(),
            "\xD7\xA2\xD2\xE2\xA3\xA1\xA3\xA1\xA3\xA1\xC4\xFA\xB5\xC4\xB0\xE6"
            "\xB1\xBE\xB9\xFD\xB5\xCD\xA3\xAC\xB2\xBB\xC4\xDC\xD5\xFD\xC8\xB7"
            "\xB4\xF2\xBF\xAA\xB4\xCB\xCF\xEE\xC4\xBF\xA3\xAC\xC7\xEB\xC9\xFD"
            "\xBC\xB6\xB5\xBD\xD7\xEE\xD0\xC2\xB0\xE6\xB1\xBE\xA3\xA1");
  // 62 bytes is 31 two-byte characters.
  EXPECT_EQ(OldTreeWarning().size(), 62u);
}

// Returns an opened, empty table with the old-tree layout. It is held by unique_ptr, so the layout
// cases can keep raw pointers to it while the test runs.
std::unique_ptr<TmtMemTable> OldTree() {
  auto t = std::make_unique<TmtMemTable>();
  DeclareOldTree(*t);
  t->Open();
  return t;
}

std::unique_ptr<TmtMemTable> NewTree() {
  auto t = std::make_unique<TmtMemTable>();
  DeclareNewTree(*t);
  t->Open();
  return t;
}

// Names are compared by position, so a reordered declaration fails. Display labels are checked
// only for the new tree, the one case whose labels list is not empty.
TEST(TreeLayoutTest, DeclaredFieldsInOrder) {
  auto old_tree = OldTree();
  auto new_tree = NewTree();
  const struct {
    TmtMemTable* table;
    std::vector<std::string> names;
    std::vector<std::string> labels;
  } kCases[] = {
      {old_tree.get(),
       {"id", "pid", "level", "nodetype", "MC", "Content", "YYH", "LB",
        "TextValue"},
       {}},
      {new_tree.get(),
       {"id", "pid", "lb", "MC", "content", "YYH"},
       {"id", "pid", "lb", A(u8"名称"), "content", A(u8"引用号")}},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(c.table->FieldCount(), static_cast<int32_t>(c.names.size()));
    for (int32_t i = 0; i < c.table->FieldCount(); ++i) {
      SCOPED_TRACE(c.names[i]);
      EXPECT_EQ(c.table->Fields()[i]->FieldName(), c.names[i]);
      if (!c.labels.empty()) {
        EXPECT_EQ(c.table->Fields()[i]->DisplayLabel(), c.labels[i]);
      }
    }
  }
  EXPECT_EQ(old_tree->FieldByName("Content")->Size(), 120);
  EXPECT_EQ(old_tree->IndexDefs().Count(), 1);
  EXPECT_EQ(new_tree->IndexDefs().Count(), 2);
}

// Appends and posts one old row. Fields other than level, MC and Content stay unset.
void AddOldRow(TmtMemTable& t, int32_t level, const std::string& mc,
               const std::string& content) {
  t.Append();
  t.FieldByName("level")->SetAsInteger(level);
  t.FieldByName("MC")->SetAsString(mc);
  t.FieldByName("Content")->SetAsString(content);
  t.Post();
}

// Expected new row. Ids are given by the table, so a parent is named by its position and turned
// into the real id as rows are read.
struct NewRow {
  int32_t pid;  // -1, or the 1-based position of the parent row
  std::string mc;
  std::string content;
};

// From the cases, rows are taken in level order. A row whose MC starts with '*' gets pid -1 and
// becomes the parent of the rows after it. Any other row takes the latest such parent, or -1
// before the first. "*" alone is a parent, " *" is not, and an empty name is a child.
TEST(ConvertOldTreeTest, StarRowsBecomeParentsInLevelOrder) {
  const struct {
    const char* name;
    std::vector<std::tuple<int32_t, std::string, std::string>> old_rows;
    std::vector<NewRow> want;
  } kCases[] = {
      {"empty tree", {}, {}},
      {"rows stored out of level order",
       {{4, "E", "e"},
        {0, "A", "a"},
        {3, "*D", "d"},
        {1, "*B", "b"},
        {2, "C", "c"}},
       {{-1, "A", "a"},
        {-1, "*B", "b"},
        {2, "C", "c"},
        {-1, "*D", "d"},
        {4, "E", "e"}}},
      {"no star rows",
       {{0, "x", ""}, {1, "y", "t"}},
       {{-1, "x", ""}, {-1, "y", "t"}}},
      {"empty name is no parent",
       {{0, "*P", ""}, {1, "", "q"}, {2, "*", "r"}, {3, " *", "s"}},
       {{-1, "*P", ""}, {1, "", "q"}, {-1, "*", "r"}, {3, " *", "s"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto old_tree = OldTree();
    for (const auto& [level, mc, content] : c.old_rows)
      AddOldRow(*old_tree, level, mc, content);
    auto new_tree = NewTree();
    ConvertOldTree(*old_tree, *new_tree);
    ASSERT_EQ(new_tree->RecordCount(), static_cast<int32_t>(c.want.size()));
    std::vector<int32_t> ids;
    new_tree->First();
    for (size_t i = 0; i < c.want.size(); ++i, new_tree->Next()) {
      SCOPED_TRACE(i);
      ids.push_back(new_tree->FieldByName("id")->AsInteger());
      const NewRow& w = c.want[i];
      // A parent always comes before its child, so its id is already in ids. A wrong position in a
      // case makes at() throw instead of reading past the end.
      const int32_t want_pid = w.pid < 0 ? -1 : ids.at(w.pid - 1);
      EXPECT_EQ(new_tree->FieldByName("pid")->AsInteger(), want_pid);
      EXPECT_EQ(new_tree->FieldByName("MC")->AsString(), w.mc);
      EXPECT_EQ(new_tree->FieldByName("content")->AsString(), w.content);
      EXPECT_TRUE(new_tree->FieldByName("lb")->IsNull());
      EXPECT_TRUE(new_tree->FieldByName("YYH")->IsNull());
    }
  }
}

// A row needs "Content": without it the conversion stops before any row is
// added. An empty old tree needs no column and gives an empty new tree.
TEST(ConvertOldTreeTest, MissingFieldIsAClearError) {
  // Declares only level and mc, with no Content column, to show when the missing field is noticed.
  TmtMemTable old_tree;
  old_tree.FieldDefs().Add("level", TFieldType::ftInteger);
  old_tree.FieldDefs().Add("mc", TFieldType::ftString, 30);
  old_tree.Open();
  auto new_tree = NewTree();
  // With no rows nothing is looked up: the conversion adds nothing, and OldTreeIsMarked is false
  // because there is no first row.
  ConvertOldTree(old_tree, *new_tree);
  EXPECT_EQ(new_tree->RecordCount(), 0);
  EXPECT_FALSE(OldTreeIsMarked(old_tree));
  old_tree.Append();
  old_tree.FieldByName("mc")->SetAsString("*A");
  old_tree.Post();
  // With one row, both calls throw EDatabaseError, and the new tree stays empty.
  EXPECT_THROW(ConvertOldTree(old_tree, *new_tree), platform::EDatabaseError);
  EXPECT_THROW(OldTreeIsMarked(old_tree), platform::EDatabaseError);
  EXPECT_EQ(new_tree->RecordCount(), 0);
}

// Only the first row's Content counts: the warning in a later row is no mark. WriteOldTreeWarning
// replaces however many rows there were with one row whose Content is the warning and whose MC is
// null, and that row then reads as marked.
TEST(OldTreeMarkTest, DetectsAndWritesTheWarningRow) {
  const struct {
    const char* name;
    std::vector<std::string> contents;
    bool marked;
  } kCases[] = {
      {"empty table", {}, false},
      {"warning in the first row", {OldTreeWarning(), "x"}, true},
      {"warning only in a later row", {"x", OldTreeWarning()}, false},
      {"other text", {"abc"}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto t = OldTree();
    for (const std::string& s : c.contents) AddOldRow(*t, 0, "n", s);
    EXPECT_EQ(OldTreeIsMarked(*t), c.marked);
    WriteOldTreeWarning(*t);
    ASSERT_EQ(t->RecordCount(), 1);
    t->First();
    EXPECT_EQ(t->FieldByName("Content")->AsString(), OldTreeWarning());
    EXPECT_TRUE(t->FieldByName("MC")->IsNull());
    EXPECT_TRUE(OldTreeIsMarked(*t));
  }
}

}  // namespace
}  // namespace container_upgrade
