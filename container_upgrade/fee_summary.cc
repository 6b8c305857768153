/*
 * Converts fee summary rows from the old table layout to the new one and repairs reference columns
 * in place, both through one rule: a reference of "0" or one starting with '*' is cleared and
 * kNoReferenceBit is set in lb. Conversion copies the listed fields pair by pair by value type,
 * narrows the 64-bit lb to 32 bits, then applies the rule. Helpers test module codes and names and
 * write each fee module's type and fraction keys into the profile. The Declare functions reset a
 * table and give it the old summary, new summary or module list layout.
 */
#include "container_upgrade/fee_summary.h"

#include <vector>

#include "container_upgrade/internal/persistent_fields.h"
#include "container_upgrade/profile_upgrade.h"
#include "platform/class_library/field.h"
#include "platform/class_library/field_type.h"
#include "table_engine/persistent_fields.h"
#include "table_engine/project_table_layouts.h"

namespace container_upgrade {

using platform::TDataSet;
using platform::TField;
using platform::TFieldType;
using table_engine::TmtCustomMemTable;

namespace {

// Read from a module's setting text; when the key is absent the fee type is 0, and a missing
// "<code>-FRAC" system setting gives the fraction -2.
constexpr std::string_view kSettingSection = "Setting";
constexpr std::string_view kFeeTypeKey = "FL";
constexpr int32_t kDefaultFeeType = 0;
constexpr int32_t kDefaultFraction = -2;

// Field pairs (new name, old name) copied by value type.
constexpr internal::FieldNamePair kIntegerFields[] = {
    {"id", "id"}, {"pid", "pid"}, {"level", "level"}, {"nodetype", "Nodetype"}};
constexpr internal::FieldNamePair kTextFields[] = {
    {"xh", "xh"},       {"mc", "mc"},     {"dw", "dw"},
    {"jsjc", "jsjc"},   {"bz", "bz"},     {"sm1", "Printcontent"},
    {"sm2", "Options"}, {"sm3", "Script"}};
constexpr internal::FieldNamePair kFloatFields[] = {
    {"fl", "fl"}, {"hj", "hj"}, {"hj1", "hj1"}, {"hj2", "hj2"}};

}  // namespace

// Dropped means exactly "0" or any text starting with '*': "*12" and "0" are dropped, while "10",
// "00" and "" are kept.
bool IsDroppedReference(std::string_view yyh) {
  return yyh == "0" || (!yyh.empty() && yyh[0] == '*');
}

// Returns false and changes nothing unless the reference is dropped; otherwise it clears yyh and
// ORs the bit into lb, keeping lb's other flags.
bool ApplyReferenceRule(std::string& yyh, int32_t& lb) {
  if (!IsDroppedReference(yyh)) return false;
  yyh.clear();
  lb |= kNoReferenceBit;
  return true;
}

void AppendConvertedSummaryRows(TDataSet& old_table, TDataSet& new_table) {
  // An empty old table leaves the new table untouched and skips the field lookups.
  if (internal::HasNoRows(old_table)) return;
  // Look every field up once, so a missing one fails before any row is added.
  using internal::BindFieldPairs;
  using internal::FieldPair;
  const std::vector<FieldPair> integers =
      BindFieldPairs(new_table, old_table, kIntegerFields);
  const std::vector<FieldPair> texts =
      BindFieldPairs(new_table, old_table, kTextFields);
  const std::vector<FieldPair> floats =
      BindFieldPairs(new_table, old_table, kFloatFields);
  // yyh and lb are not in the pair lists because they go through the reference rule instead of a
  // plain copy.
  TField* old_yyh = old_table.FieldByName("yyh");
  TField* old_lb = old_table.FieldByName("lb");
  TField* new_yyh = new_table.FieldByName("yyh");
  TField* new_lb = new_table.FieldByName("lb");

  for (old_table.First(); !old_table.Eof(); old_table.Next()) {
    new_table.Append();
    for (const FieldPair& p : integers) p.to->SetAsInteger(p.from->AsInteger());
    for (const FieldPair& p : texts) p.to->SetAsString(p.from->AsString());
    for (const FieldPair& p : floats) p.to->SetAsFloat(p.from->AsFloat());
    std::string yyh = old_yyh->AsString();
    // The old column is 64-bit, the new one 32-bit: the low 32 bits are
    // kept (the flags live there), never a range error mid-conversion.
    int32_t lb = static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint64_t>(old_lb->AsLargeInt())));
    // For example, old LB 4294967301 (2^32 + 5) gives lb 5, and yyh "*3" becomes "" with lb 5 |
    // kNoReferenceBit.
    ApplyReferenceRule(yyh, lb);
    new_yyh->SetAsString(yyh);
    new_lb->SetAsInteger(lb);
    new_table.Post();
  }
}

// Returns true only when at least one row was edited; an empty table returns false.
bool FixReferenceRows(TDataSet& table) {
  if (internal::HasNoRows(table)) return false;
  TField* yyh_field = table.FieldByName("yyh");
  TField* lb_field = table.FieldByName("lb");
  bool changed = false;
  for (table.First(); !table.Eof(); table.Next()) {
    std::string yyh = yyh_field->AsString();
    // Rows whose reference is kept are neither edited nor posted.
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

// For example, trimmed code "A" with name "Fee" counts as converted, while an empty code or a name
// such as "*Fee" does not.
bool IsConvertedModule(std::string_view trimmed_code, std::string_view name) {
  return !trimmed_code.empty() && !name.empty() && name[0] != '*';
}

// True when the code has no backslash or slash: "A" is single-entry and "A\B" is not; an empty
// code also counts as single-entry.
bool IsSingleEntryModuleCode(std::string_view code) {
  return code.find_first_of("\\/") == std::string_view::npos;
}

// For code "A" this gives "Fx_A_FLType".
std::string FeeModuleTypeKey(std::string_view code) {
  return "Fx_" + std::string(code) + "_FLType";
}

void WriteFeeModuleKeys(container::TcfsCustomMemIni& profile,
                        container::TcfsMemIni& scratch, std::string_view code,
                        const std::string& setting_text) {
  // The scratch ini is overwritten on each call, so no value carries over from the previous
  // module's settings.
  scratch.SetText(setting_text);
  const int32_t fee_type =
      scratch.ReadInteger(kSettingSection, kFeeTypeKey, kDefaultFeeType);
  profile.WriteInteger(kFeeItemsSection, FeeModuleTypeKey(code), fee_type);
  // For code "A" with no "A-FRAC" in the system settings section, Fx_A_Frac is written as -2.
  const int32_t fraction = profile.ReadInteger(
      SystemSettingsSection(), std::string(code) + "-FRAC", kDefaultFraction);
  profile.WriteInteger(kFeeItemsSection, "Fx_" + std::string(code) + "_Frac",
                       fraction);
}

// --- layouts
// -------------------------------------------------------------------

namespace {

using enum TFieldType;

// "stHZFX_11" and the "fx_" tables.
constexpr table_engine::TmtFieldDecl kNewSummaryFields[] = {
    {"id", ftAutoInc, 0, u8""},
    {"pid", ftInteger, 0, u8""},
    {"level", ftInteger, 0, u8""},
    {"nodetype", ftInteger, 0, u8""},
    {"lb", ftInteger, 0, u8""},
    {"xh", ftString, 20, u8"序号"},
    {"mc", ftString, 100, u8"名称"},
    {"dw", ftString, 12, u8"单位"},
    {"jsjc", ftString, 100, u8"计算基础"},
    {"sl", ftFloat, 0, u8"数量"},
    {"fljsjc", ftString, 30, u8"费率基础"},
    {"fl", ftFloat, 0, u8"费率"},
    {"hj1", ftFloat, 0, u8"合价1"},
    {"hj2", ftFloat, 0, u8"合价2"},
    {"hj", ftFloat, 0, u8"合价"},
    {"yyh", ftString, 12, u8"引用号"},
    {"bz", ftMemo, 0, u8"备注"},
    {"sm1", ftMemo, 0, u8"打印输出"},
    {"sm2", ftMemo, 0, u8"选项"},
    {"sm3", ftMemo, 0, u8""},
};

// Load, save and copy progress are reported for both the old and the new summary layouts.
constexpr table_engine::TmtProgressCodes kSummaryProgress{
    table_engine::TmtProgressCode::mtpcLoad,
    table_engine::TmtProgressCode::mtpcSave,
    table_engine::TmtProgressCode::mtpcCopy};

}  // namespace

// Unlike the summary layouts, the module list sets no progress flags.
void DeclareModules(TmtCustomMemTable& table) {
  internal::ResetLayout(table);
  table_engine::AddPersistentFields(
      table, table_engine::project_layouts::kModuleListFields);
}

// The old layout keeps LB as a 64-bit integer and YYH at 50 characters; its PrintContent, Options
// and Script memos feed the new sm1, sm2 and sm3.
void DeclareOldSummary(TmtCustomMemTable& table) {
  internal::ResetLayout(table);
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

// The new layout comes wholly from kNewSummaryFields: lb is a 32-bit integer and yyh holds 12
// characters.
void DeclareNewSummary(TmtCustomMemTable& table) {
  internal::ResetLayout(table);
  table_engine::AddPersistentFields(table, kNewSummaryFields);
  table.SetProgressFlags(kSummaryProgress);
}

}  // namespace container_upgrade
