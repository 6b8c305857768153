/*
 * Checks the pure fee-summary rules on in-memory tables and inis, with no container involved.
 * Table-driven cases trace the reference rule, the module filter and the module-code check value
 * by value. The declared layouts are compared field by field in order. Converted rows are written
 * through the old layout and read back through the new one, including the failure on a missing
 * field. The profile keys are checked on whole ini texts.
 */
#include "container_upgrade/fee_summary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/mem_ini.h"
#include "platform/base/errors.h"
#include "platform/class_library/field.h"
#include "platform/class_library/field_type.h"
#include "platform/text/ansi_text.h"
#include "table_engine/mem_table.h"

namespace container_upgrade {
namespace {

using platform::TFieldType;
using table_engine::TmtMemTable;

// Labels and ini texts that hold Chinese text are built through platform::Ansi, so they compare
// with the fields' stored strings.
std::string A(std::u8string_view utf8) { return platform::Ansi(utf8); }

// Only exactly "0" or a leading "*" counts: "00", " 0" and "0 " are kept, so nothing is trimmed.
// The bit is ORed in: 5 becomes 0x45, and INT32_MIN keeps its sign bit as INT32_MIN | 0x40. "*A1"
// with lb already 0x40 still reports a change, because yyh is cleared.
TEST(ReferenceRuleTest, ZeroAndStarRowsLoseTheirReference) {
  const struct {
    const char* yyh;
    int32_t lb;
    bool changed;
    const char* yyh_after;
    int32_t lb_after;
  } kCases[] = {
      {"0", 5, true, "", 0x45},
      {"00", 5, false, "00", 5},
      {"*", 0, true, "", 0x40},
      {"*A1", 0x40, true, "", 0x40},
      {"", 7, false, "", 7},
      {"A1", 0, false, "A1", 0},
      {" 0", 1, false, " 0", 1},
      {"0 ", 1, false, "0 ", 1},
      {"x*", -1, false, "x*", -1},
      {"*x", INT32_MIN, true, "", INT32_MIN | 0x40},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.yyh);
    std::string yyh = c.yyh;
    int32_t lb = c.lb;
    EXPECT_EQ(IsDroppedReference(c.yyh), c.changed);
    EXPECT_EQ(ApplyReferenceRule(yyh, lb), c.changed);
    EXPECT_EQ(yyh, c.yyh_after);
    EXPECT_EQ(lb, c.lb_after);
  }
}

// The name is tested as given: " *x" does not begin with "*" and converts. Only the caller trims
// the code.
TEST(ConvertedModuleTest, NeedsCodeAndPlainName) {
  const struct {
    const char* code;
    std::string name;
    bool converted;
  } kCases[] = {
      {"A1", "plain", true}, {"", "plain", false}, {"A1", "", false},
      {"A1", "*sum", false}, {"A1", " *x", true},  {"1", A(u8"费用"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.code) + "/" + c.name);
    EXPECT_EQ(IsConvertedModule(c.code, c.name), c.converted);
  }
}

// Each call returns a fresh, empty, open table in the old declared layout, owned by the caller.
std::unique_ptr<TmtMemTable> OldSummary() {
  auto t = std::make_unique<TmtMemTable>();
  DeclareOldSummary(*t);
  t->Open();
  return t;
}

std::unique_ptr<TmtMemTable> NewSummary() {
  auto t = std::make_unique<TmtMemTable>();
  DeclareNewSummary(*t);
  t->Open();
  return t;
}

// Field order is part of each layout. The old one keeps LB before MC with mixed-case names. The
// new one puts lb before xh and adds sl and fljsjc, which the conversion leaves empty. yyh is
// declared with size 12.
TEST(SummaryLayoutTest, DeclaredFieldsInOrder) {
  auto old_table = OldSummary();
  auto new_table = NewSummary();
  TmtMemTable modules;
  DeclareModules(modules);
  modules.Open();
  const struct {
    TmtMemTable* table;
    std::vector<std::string> names;
  } kCases[] = {
      {old_table.get(),
       {"ID", "Pid", "Level", "NodeType", "XH", "LB", "MC", "dw", "JSJC", "FL",
        "HJ1", "HJ2", "HJ", "YYH", "BZ", "PrintContent", "Options", "Script"}},
      {new_table.get(), {"id", "pid",  "level", "nodetype", "lb",  "xh",  "mc",
                         "dw", "jsjc", "sl",    "fljsjc",   "fl",  "hj1", "hj2",
                         "hj", "yyh",  "bz",    "sm1",      "sm2", "sm3"}},
      {&modules, {"xh", "mc", "dh", "fileid", "comments", "setting"}},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(c.table->FieldCount(), static_cast<int32_t>(c.names.size()));
    for (int32_t i = 0; i < c.table->FieldCount(); ++i)
      EXPECT_EQ(c.table->Fields()[i]->FieldName(), c.names[i]);
  }
  EXPECT_EQ(new_table->FieldByName("yyh")->Size(), 12);
  EXPECT_EQ(new_table->FieldByName("hj1")->DisplayLabel(), A(u8"合价1"));
  EXPECT_EQ(modules.FieldByName("dh")->DisplayLabel(), A(u8"代号"));
}

// old_lb is the 64-bit LB written to the old layout; new_lb is the 32-bit lb expected after
// conversion.
struct SummaryRow {
  int32_t id, pid, level, nodetype;
  std::string xh, mc, dw, jsjc;
  int64_t old_lb;
  int32_t new_lb;
  std::string old_yyh, new_yyh, bz, print, options, script;
  double fl, hj1, hj2, hj;
};

// Row 3 traces the narrowing: LB 0x100000004 keeps its low 32 bits, 4, and yyh "*x" adds 0x40,
// giving 0x44. Row 2 turns "0" with LB 5 into 0x45. Row 4 keeps -1, whose low 32 bits are -1, and
// keeps "00" as is.
TEST(AppendConvertedSummaryRowsTest, MapsEveryFieldInStoredOrder) {
  const std::vector<SummaryRow> rows = {
      {7,     0,     0,    1,    "1",  A(u8"直接费"), "", "A+B", 0,  0,
       "ZJF", "ZJF", "b1", "p1", "o1", "s1",          0,  10,    20, 30},
      {3,   7,  1,  2,  "1.1", "m", A(u8"元"), "",   5,   0x45,
       "0", "", "", "", "",    "",  12.5,      1.25, 2.5, 3.75},
      {9,  7,  1,  2,  "", "", "", "", 0x100000004LL, 0x44, "*x", "",
       "", "", "", "", 0,  0,  0,  0},
      {2,    0,    0,  1,  "2", "n", "", "", -1, -1,
       "00", "00", "", "", "",  "",  -3, 0,  0,  0},
  };
  auto old_table = OldSummary();
  for (const SummaryRow& r : rows) {
    old_table->Append();
    old_table->FieldByName("ID")->SetAsInteger(r.id);
    old_table->FieldByName("Pid")->SetAsInteger(r.pid);
    old_table->FieldByName("Level")->SetAsInteger(r.level);
    old_table->FieldByName("NodeType")->SetAsInteger(r.nodetype);
    old_table->FieldByName("XH")->SetAsString(r.xh);
    old_table->FieldByName("MC")->SetAsString(r.mc);
    old_table->FieldByName("dw")->SetAsString(r.dw);
    old_table->FieldByName("JSJC")->SetAsString(r.jsjc);
    old_table->FieldByName("LB")->SetAsLargeInt(r.old_lb);
    old_table->FieldByName("YYH")->SetAsString(r.old_yyh);
    old_table->FieldByName("BZ")->SetAsString(r.bz);
    old_table->FieldByName("PrintContent")->SetAsString(r.print);
    old_table->FieldByName("Options")->SetAsString(r.options);
    old_table->FieldByName("Script")->SetAsString(r.script);
    old_table->FieldByName("FL")->SetAsFloat(r.fl);
    old_table->FieldByName("HJ1")->SetAsFloat(r.hj1);
    old_table->FieldByName("HJ2")->SetAsFloat(r.hj2);
    old_table->FieldByName("HJ")->SetAsFloat(r.hj);
    old_table->Post();
  }
  auto new_table = NewSummary();
  AppendConvertedSummaryRows(*old_table, *new_table);
  // Rows come back one per old row, in the old table's stored order.
  ASSERT_EQ(new_table->RecordCount(), static_cast<int32_t>(rows.size()));
  new_table->First();
  for (const SummaryRow& r : rows) {
    SCOPED_TRACE(r.id);
    auto f = [&](const char* n) { return new_table->FieldByName(n); };
    EXPECT_EQ(f("id")->AsInteger(), r.id);
    EXPECT_EQ(f("pid")->AsInteger(), r.pid);
    EXPECT_EQ(f("level")->AsInteger(), r.level);
    EXPECT_EQ(f("nodetype")->AsInteger(), r.nodetype);
    EXPECT_EQ(f("xh")->AsString(), r.xh);
    EXPECT_EQ(f("mc")->AsString(), r.mc);
    EXPECT_EQ(f("dw")->AsString(), r.dw);
    EXPECT_EQ(f("jsjc")->AsString(), r.jsjc);
    EXPECT_EQ(f("lb")->AsInteger(), r.new_lb);
    EXPECT_EQ(f("yyh")->AsString(), r.new_yyh);
    EXPECT_EQ(f("bz")->AsString(), r.bz);
    EXPECT_EQ(f("sm1")->AsString(), r.print);
    EXPECT_EQ(f("sm2")->AsString(), r.options);
    EXPECT_EQ(f("sm3")->AsString(), r.script);
    EXPECT_DOUBLE_EQ(f("fl")->AsFloat(), r.fl);
    EXPECT_DOUBLE_EQ(f("hj1")->AsFloat(), r.hj1);
    EXPECT_DOUBLE_EQ(f("hj2")->AsFloat(), r.hj2);
    EXPECT_DOUBLE_EQ(f("hj")->AsFloat(), r.hj);
    // sl and fljsjc receive no value.
    EXPECT_TRUE(f("sl")->IsNull());
    EXPECT_TRUE(f("fljsjc")->IsNull());
    new_table->Next();
  }
}

// An old table holding only ID fails with EDatabaseError. The new table stays empty although the
// old one has a row, so the mapped fields are looked up before any row is appended.
TEST(AppendConvertedSummaryRowsTest, MissingOldFieldFailsBeforeAnyRow) {
  TmtMemTable old_table;
  old_table.FieldDefs().Add("ID", TFieldType::ftInteger);
  old_table.Open();
  old_table.Append();
  old_table.Post();
  auto new_table = NewSummary();
  EXPECT_THROW(AppendConvertedSummaryRows(old_table, *new_table),
               platform::EDatabaseError);
  EXPECT_EQ(new_table->RecordCount(), 0);
}

// The five rows mix changed and unchanged ones. The first pass reports a change, a second pass
// over the fixed rows reports none, and an empty table reports none.
TEST(FixReferenceRowsTest, EditsOnlyDroppedReferences) {
  const struct {
    const char* yyh;
    int32_t lb;
    const char* yyh_after;
    int32_t lb_after;
  } kRows[] = {{"0", 1, "", 0x41},
               {"00", 1, "00", 1},
               {"*a", 0, "", 0x40},
               {"", 2, "", 2},
               {"x", 3, "x", 3}};
  auto t = NewSummary();
  for (const auto& r : kRows) {
    t->Append();
    t->FieldByName("yyh")->SetAsString(r.yyh);
    t->FieldByName("lb")->SetAsInteger(r.lb);
    t->Post();
  }
  EXPECT_TRUE(FixReferenceRows(*t));
  t->First();
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.yyh);
    EXPECT_EQ(t->FieldByName("yyh")->AsString(), r.yyh_after);
    EXPECT_EQ(t->FieldByName("lb")->AsInteger(), r.lb_after);
    t->Next();
  }
  EXPECT_FALSE(FixReferenceRows(*t));
  auto empty = NewSummary();
  EXPECT_FALSE(FixReferenceRows(*empty));
}

// Only the two separators are refused: ".." and a Chinese code pass, while a lone "\\" fails.
TEST(ModuleCodeTest, FolderSeparatorsAreRefused) {
  const struct {
    std::string code;
    bool single;
  } kCases[] = {{"A1", true},   {A(u8"土建"), true}, {"a\\b", false},
                {"a/b", false}, {"\\", false},       {"..", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(IsSingleEntryModuleCode(c.code), c.single);
  }
}

// New keys go into an existing [FyxmIni] after its keys, or into a new section appended at the
// end. A setting without [Setting], an empty setting and a fraction that is not an integer each
// fall back to FLType 0 and Frac -2. Every case leaves the type key that marks the module as done.
TEST(WriteFeeModuleKeysTest, TypeFromSettingFractionFromProfile) {
  const struct {
    const char* name;
    std::u8string profile;
    std::string setting;
    std::u8string out;
  } kCases[] = {
      {"both found", u8"[系统设置]\r\nA1-FRAC=3\r\n", "[Setting]\r\nFL=2\r\n",
       u8"[系统设置]\r\nA1-FRAC=3\r\n\r\n[FyxmIni]\r\nFx_A1_FLType=2\r\n"
       u8"Fx_A1_Frac=3\r\n\r\n"},
      {"defaults", u8"[FyxmIni]\r\nk=v\r\n", "[Other]\r\nFL=2\r\n",
       u8"[FyxmIni]\r\nk=v\r\nFx_A1_FLType=0\r\nFx_A1_Frac=-2\r\n\r\n"},
      {"empty setting, fraction not a number", u8"[系统设置]\r\na1-frac=x\r\n",
       "",
       u8"[系统设置]\r\na1-frac=x\r\n\r\n[FyxmIni]\r\nFx_A1_FLType=0\r\n"
       u8"Fx_A1_Frac=-2\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    container::TcfsMemIni profile(A(c.profile));
    container::TcfsMemIni scratch;
    WriteFeeModuleKeys(profile, scratch, "A1", c.setting);
    EXPECT_EQ(profile.GetText(), A(c.out));
    EXPECT_TRUE(profile.HasKey("FyxmIni", FeeModuleTypeKey("A1")));
  }
}

}  // namespace
}  // namespace container_upgrade
