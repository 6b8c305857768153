#include "container_upgrade/fee_summary.h"

#include <vector>

#include "container_upgrade/profile_upgrade.h"
#include "container_upgrade/table_setup.h"
#include "platform/ansi_text.h"
#include "platform/field.h"
#include "platform/field_type.h"

namespace container_upgrade {

using platform::TDataSet;
using platform::TField;
using platform::TFieldType;
using table_engine::TmtCustomMemTable;

namespace {

constexpr std::string_view kSettingSection = "Setting";
constexpr std::string_view kFeeTypeKey = "FL";
constexpr int32_t kDefaultFeeType = 0;
constexpr int32_t kDefaultFraction = -2;

// Field pairs (new name, old name) copied by value type.
struct FieldPair {
  const char* to;
  const char* from;
};
constexpr FieldPair kIntegerFields[] = {
    {"id", "id"}, {"pid", "pid"}, {"level", "level"}, {"nodetype", "Nodetype"}};
constexpr FieldPair kTextFields[] = {
    {"xh", "xh"},       {"mc", "mc"},     {"dw", "dw"},
    {"jsjc", "jsjc"},   {"bz", "bz"},     {"sm1", "Printcontent"},
    {"sm2", "Options"}, {"sm3", "Script"}};
constexpr FieldPair kFloatFields[] = {
    {"fl", "fl"}, {"hj", "hj"}, {"hj1", "hj1"}, {"hj2", "hj2"}};

}  // namespace

bool IsDroppedReference(std::string_view yyh) {
  return yyh == "0" || (!yyh.empty() && yyh[0] == '*');
}

bool ApplyReferenceRule(std::string& yyh, int32_t& lb) {
  if (!IsDroppedReference(yyh)) return false;
  yyh.clear();
  lb |= kNoReferenceBit;
  return true;
}

void AppendConvertedSummaryRows(TDataSet& old_table, TDataSet& new_table) {
  // Look every field up once, so a missing one fails before any row is added.
  struct Bound {
    TField* to;
    TField* from;
  };
  auto bind = [&](const auto& pairs) {
    std::vector<Bound> bound;
    for (const FieldPair& p : pairs)
      bound.push_back(
          {new_table.FieldByName(p.to), old_table.FieldByName(p.from)});
    return bound;
  };
  const std::vector<Bound> integers = bind(kIntegerFields);
  const std::vector<Bound> texts = bind(kTextFields);
  const std::vector<Bound> floats = bind(kFloatFields);
  TField* old_yyh = old_table.FieldByName("yyh");
  TField* old_lb = old_table.FieldByName("lb");
  TField* new_yyh = new_table.FieldByName("yyh");
  TField* new_lb = new_table.FieldByName("lb");

  for (old_table.First(); !old_table.Eof(); old_table.Next()) {
    new_table.Append();
    for (const Bound& b : integers) b.to->SetAsInteger(b.from->AsInteger());
    for (const Bound& b : texts) b.to->SetAsString(b.from->AsString());
    for (const Bound& b : floats) b.to->SetAsFloat(b.from->AsFloat());
    std::string yyh = old_yyh->AsString();
    // The old column is 64-bit, the new one 32-bit: the low 32 bits are
    // kept (the flags live there), never a range error mid-conversion.
    int32_t lb = static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint64_t>(old_lb->AsLargeInt())));
    ApplyReferenceRule(yyh, lb);
    new_yyh->SetAsString(yyh);
    new_lb->SetAsInteger(lb);
    new_table.Post();
  }
}

bool FixReferenceRows(TDataSet& table) {
  TField* yyh_field = table.FieldByName("yyh");
  TField* lb_field = table.FieldByName("lb");
  bool changed = false;
  for (table.First(); !table.Eof(); table.Next()) {
    std::string yyh = yyh_field->AsString();
    if (!IsDroppedReference(yyh)) continue;
    int32_t lb = lb_field->AsInteger();
    ApplyReferenceRule(yyh, lb);
    table.Edit();
    yyh_field->SetAsString(yyh);
    lb_field->SetAsInteger(lb);
    table.Post();
    changed = true;
  }
  return changed;
}

bool IsConvertedModule(std::string_view trimmed_code, std::string_view name) {
  return !trimmed_code.empty() && !name.empty() && name[0] != '*';
}

bool IsSingleEntryModuleCode(std::string_view code) {
  return code.find_first_of("\\/") == std::string_view::npos;
}

std::string FeeModuleTypeKey(std::string_view code) {
  return "Fx_" + std::string(code) + "_FLType";
}

void WriteFeeModuleKeys(container::TcfsCustomMemIni& profile,
                        container::TcfsMemIni& scratch, std::string_view code,
                        const std::string& setting_text) {
  scratch.SetText(setting_text);
  const int32_t fee_type =
      scratch.ReadInteger(kSettingSection, kFeeTypeKey, kDefaultFeeType);
  profile.WriteInteger(kFeeItemsSection, FeeModuleTypeKey(code), fee_type);
  const int32_t fraction = profile.ReadInteger(
      SystemSettingsSection(), std::string(code) + "-FRAC", kDefaultFraction);
  profile.WriteInteger(kFeeItemsSection, "Fx_" + std::string(code) + "_Frac",
                       fraction);
}

// --- layouts
// -------------------------------------------------------------------

namespace {

void ResetLayout(TmtCustomMemTable& table) {
  if (table.Active()) table.Close();
  table.Fields().Clear();
  table.FieldDefs().Clear();
  table.IndexDefs().Clear();
}

constexpr table_engine::TmtProgressCodes kSummaryProgress{
    table_engine::TmtProgressCode::mtpcLoad,
    table_engine::TmtProgressCode::mtpcSave,
    table_engine::TmtProgressCode::mtpcCopy};

}  // namespace

void DeclareModules(TmtCustomMemTable& table) {
  ResetLayout(table);
  AddField(&table, "xh", TFieldType::ftInteger, 0, platform::Ansi(u8"序号"));
  AddField(&table, "mc", TFieldType::ftString, 30,
           platform::Ansi(u8"费用名称"));
  AddField(&table, "dh", TFieldType::ftString, 10, platform::Ansi(u8"代号"));
  AddField(&table, "fileid", TFieldType::ftString, 6,
           platform::Ansi(u8"模板后缀"));
  AddField(&table, "comments", TFieldType::ftMemo);
  AddField(&table, "setting", TFieldType::ftMemo);
}

void DeclareOldSummary(TmtCustomMemTable& table) {
  ResetLayout(table);
  auto& defs = table.FieldDefs();
  defs.Add("ID", TFieldType::ftAutoInc);
  defs.Add("Pid", TFieldType::ftInteger);
  defs.Add("Level", TFieldType::ftInteger);
  defs.Add("NodeType", TFieldType::ftInteger);
  defs.Add("XH", TFieldType::ftString, 20);
  defs.Add("LB", TFieldType::ftLargeint);
  defs.Add("MC", TFieldType::ftString, 100);
  defs.Add("dw", TFieldType::ftString, 12);
  defs.Add("JSJC", TFieldType::ftString, 100);
  defs.Add("FL", TFieldType::ftFloat);
  defs.Add("HJ1", TFieldType::ftFloat);
  defs.Add("HJ2", TFieldType::ftFloat);
  defs.Add("HJ", TFieldType::ftFloat);
  defs.Add("YYH", TFieldType::ftString, 50);
  defs.Add("BZ", TFieldType::ftString, 100);
  defs.Add("PrintContent", TFieldType::ftMemo);
  defs.Add("Options", TFieldType::ftMemo);
  defs.Add("Script", TFieldType::ftMemo);
  table.SetProgressFlags(kSummaryProgress);
}

void DeclareNewSummary(TmtCustomMemTable& table) {
  ResetLayout(table);
  auto add = [&](const char* name, TFieldType type, int32_t size,
                 std::u8string_view label) {
    AddField(&table, name, type, size,
             label.empty() ? std::string() : platform::Ansi(label));
  };
  add("id", TFieldType::ftAutoInc, 0, u8"");
  add("pid", TFieldType::ftInteger, 0, u8"");
  add("level", TFieldType::ftInteger, 0, u8"");
  add("nodetype", TFieldType::ftInteger, 0, u8"");
  add("lb", TFieldType::ftInteger, 0, u8"");
  add("xh", TFieldType::ftString, 20, u8"序号");
  add("mc", TFieldType::ftString, 100, u8"名称");
  add("dw", TFieldType::ftString, 12, u8"单位");
  add("jsjc", TFieldType::ftString, 100, u8"计算基础");
  add("sl", TFieldType::ftFloat, 0, u8"数量");
  add("fljsjc", TFieldType::ftString, 30, u8"费率基础");
  add("fl", TFieldType::ftFloat, 0, u8"费率");
  add("hj1", TFieldType::ftFloat, 0, u8"合价1");
  add("hj2", TFieldType::ftFloat, 0, u8"合价2");
  add("hj", TFieldType::ftFloat, 0, u8"合价");
  add("yyh", TFieldType::ftString, 12, u8"引用号");
  add("bz", TFieldType::ftMemo, 0, u8"备注");
  add("sm1", TFieldType::ftMemo, 0, u8"打印输出");
  add("sm2", TFieldType::ftMemo, 0, u8"选项");
  add("sm3", TFieldType::ftMemo, 0, u8"");
  table.SetProgressFlags(kSummaryProgress);
}

}  // namespace container_upgrade
