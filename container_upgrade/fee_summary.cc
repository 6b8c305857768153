#include "container_upgrade/fee_summary.h"

#include <vector>

#include "container_upgrade/profile_upgrade.h"
#include "platform/field.h"

namespace container_upgrade {

using platform::TDataSet;
using platform::TField;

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
constexpr FieldPair kTextFields[] = {{"xh", "xh"},
                                     {"mc", "mc"},
                                     {"dw", "dw"},
                                     {"jsjc", "jsjc"},
                                     {"bz", "bz"},
                                     {"sm1", "Printcontent"},
                                     {"sm2", "Options"},
                                     {"sm3", "Script"}};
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
      bound.push_back({new_table.FieldByName(p.to), old_table.FieldByName(p.from)});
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

}  // namespace container_upgrade
