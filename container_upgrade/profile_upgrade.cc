/*
 * Applies the profile ini upgrade rules and converts an old work-summary tree table into the new
 * tree layout, then overwrites the old table with a single warning row. The ini text constants are
 * built once on first use and shared by the profile and tree routines. The expected order is to
 * declare the layouts, convert with ConvertOldTree, and only then call WriteOldTreeWarning,
 * because writing the warning clears every old row.
 */
#include "container_upgrade/profile_upgrade.h"

#include "container_upgrade/internal/persistent_fields.h"
#include "platform/class_library/field.h"
#include "platform/class_library/field_type.h"
#include "platform/text/ansi_text.h"
#include "table_engine/data_transfer.h"
#include "table_engine/persistent_fields.h"

namespace container_upgrade {

using platform::TField;
using platform::TFieldType;
using table_engine::TmtCustomMemTable;

const std::string& SystemSettingsSection() {
  static const std::string text = platform::Ansi(u8"系统设置");
  return text;
}

const std::string& CodeFormatKey() {
  static const std::string text = platform::Ansi(u8"清单编码格式");
  return text;
}

const std::string& ProjectStateKey() {
  static const std::string text = platform::Ansi(u8"工程状态");
  return text;
}

const std::string& OldTreeWarning() {
  static const std::string text = platform::Ansi(
      u8"注意！！！您的版本过低，不能正确打开此项目，请升级到最新版本！");
  return text;
}

// Bits are checked in order, so the lowest set one wins: 0x3000 gives 0, 0x2000 gives 1, and
// 0x10000 sets none of the four bits and gives 3.
int32_t CodeWidthFromFlags(int32_t flags) {
  if (flags < 0x1000) return 3;
  if (flags & 0x1000) return 0;
  if (flags & 0x2000) return 1;
  if (flags & 0x4000) return 2;
  if (flags & 0x8000) return 4;
  return 3;
}

void RenameFeeKeys(platform::TStringList& lines) {
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string name = lines.Names(i);
    if (name.compare(0, 3, "Fy_") != 0) continue;
    // Put replaces the line at the same index, so order and count stay fixed: "Fy_A=5" becomes
    // "Fx_A=5".
    lines.Put(i, "Fx_" + name.substr(3) + "=" + lines.ValueFromIndex(i));
  }
}

int32_t UpgradeProfileIni(container::TcfsCustomMemIni& profile,
                          int32_t source_version) {
  // The width is read before any section is rewritten, and a missing key counts as 0, which gives
  // width 3.
  const int32_t width = CodeWidthFromFlags(
      profile.ReadInteger(SystemSettingsSection(), CodeFormatKey(), 0));
  if (source_version < 110) {
    platform::TStringList lines;
    profile.ReadSectionValues(kFeeItemsSection, lines);
    // The section is erased before it is set again, so the renamed lines replace the old ones
    // instead of sitting beside them.
    profile.EraseSection(kFeeItemsSection);
    RenameFeeKeys(lines);
    profile.SetSectionValues(kFeeItemsSection, lines);
  }
  const int32_t state =
      profile.ReadInteger(SystemSettingsSection(), ProjectStateKey(), 0);
  // Bits 0 and 1 are ORed in and the rest are kept: a state of 4 becomes 7, and running this again
  // leaves 7.
  profile.WriteInteger(SystemSettingsSection(), ProjectStateKey(), state | 3);
  return width;
}

bool OldTreeIsMarked(TmtCustomMemTable& old_tree) {
  if (internal::HasNoRows(old_tree)) return false;
  return old_tree.FieldByName("content")->AsString() == OldTreeWarning();
}

void ConvertOldTree(TmtCustomMemTable& old_tree, TmtCustomMemTable& new_tree) {
  if (internal::HasNoRows(old_tree)) return;
  // Sorting on level visits rows in level order, so each non-star row takes the id of the last
  // star row seen before it.
  table_engine::SortByFields(old_tree, "level");
  TField* old_name = old_tree.FieldByName("mc");
  TField* old_content = old_tree.FieldByName("Content");
  TField* id = new_tree.FieldByName("id");
  TField* pid = new_tree.FieldByName("pid");
  TField* name = new_tree.FieldByName("MC");
  TField* content = new_tree.FieldByName("content");
  int32_t last_parent = -1;
  for (old_tree.First(); !old_tree.Eof(); old_tree.Next()) {
    const std::string mc = old_name->AsString();
    const bool is_parent = !mc.empty() && mc[0] == '*';
    new_tree.Append();
    // For old rows "*A", "x", "*B", "y", the pid values are -1, id of A, -1, id of B.
    pid->SetAsInteger(is_parent ? -1 : last_parent);
    name->SetAsString(mc);
    content->SetAsString(old_content->AsString());
    new_tree.Post();
    // The id is read only after Post, once the new row is stored.
    if (is_parent) last_parent = id->AsInteger();
  }
}

void WriteOldTreeWarning(TmtCustomMemTable& old_tree) {
  // This clears every old row, so it must run after ConvertOldTree has copied them.
  old_tree.ClearRecords();
  if (!old_tree.Active()) old_tree.Open();
  old_tree.Append();
  old_tree.FieldByName("content")->SetAsString(OldTreeWarning());
  old_tree.Post();
}

// --- layouts and helpers
// ------------------------------------------------------

namespace {

using enum TFieldType;

constexpr table_engine::TmtFieldDecl kNewTreeFields[] = {
    {"id", ftAutoInc, 0, u8""},   {"pid", ftInteger, 0, u8""},
    {"lb", ftInteger, 0, u8""},   {"MC", ftString, 30, u8"名称"},
    {"content", ftMemo, 0, u8""}, {"YYH", ftString, 10, u8"引用号"},
};

}  // namespace

void DeclareOldTree(TmtCustomMemTable& table) {
  internal::ResetLayout(table);
  auto& defs = table.FieldDefs();
  defs.Add("id", TFieldType::ftAutoInc);
  defs.Add("pid", TFieldType::ftInteger);
  defs.Add("level", TFieldType::ftInteger);
  defs.Add("nodetype", TFieldType::ftInteger);
  defs.Add("MC", TFieldType::ftString, 30);
  defs.Add("Content", TFieldType::ftString, 120);
  defs.Add("YYH", TFieldType::ftString, 10);
  defs.Add("LB", TFieldType::ftLargeint);
  defs.Add("TextValue", TFieldType::ftMemo);
  table.IndexDefs().Add("stGCKKIndexIID", "ID", {});
  table.SetVersioningMode(
      table_engine::TmtVersioningMode::mtvmAllSinceCheckPoint);
}

void DeclareNewTree(TmtCustomMemTable& table) {
  internal::ResetLayout(table);
  table_engine::AddPersistentFields(table, kNewTreeFields);
  table.IndexDefs().Add("stGCKKIndexIID", "ID", {});
  table.IndexDefs().Add("stGCKKIndexYYH", "YYH", {});
}

}  // namespace container_upgrade
