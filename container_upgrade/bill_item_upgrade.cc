#include "container_upgrade/bill_item_upgrade.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "container_upgrade/internal/persistent_fields.h"
#include "platform/errors.h"
#include "platform/field.h"
#include "platform/string_utils.h"
#include "table_engine/hb_mt_table.h"

namespace container_upgrade {

using internal::FieldDecl;
using platform::TField;
using platform::TFieldType;
using table_engine::TmtCustomMemTable;

namespace {

constexpr TFieldType kAutoInc = TFieldType::ftAutoInc;
constexpr TFieldType kInt = TFieldType::ftInteger;
constexpr TFieldType kStr = TFieldType::ftString;
constexpr TFieldType kMemo = TFieldType::ftMemo;
constexpr TFieldType kFloat = TFieldType::ftFloat;
constexpr TFieldType kBool = TFieldType::ftBoolean;
constexpr TFieldType kDate = TFieldType::ftDate;

// Old bill items, fields 0..42 (f1..f16 and the price columns follow).
constexpr FieldDecl kOldBillHead[] = {
    {"ID", kAutoInc, 0, u8""},
    {"pid", kInt, 0, u8""},
    {"level", kInt, 0, u8""},
    {"nodetype", kInt, 0, u8""},
    {"xh", kStr, 20, u8"序号"},
    {"bm", kStr, 30, u8"编码"},
    {"hsbz", kInt, 0, u8""},
    {"jdlb", kInt, 0, u8""},
    {"mc", kMemo, 0, u8"名称"},
    {"dw", kStr, 12, u8"单位"},
    {"dwbj", kInt, 0, u8""},
    {"jsjc", kStr, 60, u8"计算式"},
    {"gclbds", kMemo, 0, u8"工程量计算式"},
    {"gcl", kFloat, 0, u8"工程量"},
    {"dj", kFloat, 0, u8"单价"},
    {"hj", kFloat, 0, u8"合价"},
    {"oldgcl", kFloat, 0, u8"原量"},
    {"oldhj", kFloat, 0, u8"原价"},
    {"jjzb", kStr, 12, u8"经济指标"},
    {"txh", kStr, 12, u8"特项"},
    {"yyh", kStr, 12, u8"引用号"},
    {"bz", kMemo, 0, u8"备注"},
    {"xmtz", kMemo, 0, u8"项目特征"},
    {"gcnr", kMemo, 0, u8"工程内容"},
    {"jsgz", kMemo, 0, u8"计算规则"},
    {"sjsm", kMemo, 0, u8"审计说明"},
    {"zmglj", kMemo, 0, u8"子目工料机"},
    {"hsnr", kMemo, 0, u8""},
    {"qfcx", kMemo, 0, u8""},
    {"xmtzzy", kMemo, 0, u8""},
    {"gcnrzy", kMemo, 0, u8""},
    {"zy", kInt, 0, u8""},
    {"cm", kInt, 0, u8""},
    {"zm", kInt, 0, u8""},
    {"jm", kInt, 0, u8""},
    {"lsm", kInt, 0, u8""},
    {"xtkid", kInt, 0, u8""},
    {"dergf", kFloat, 0, u8"定额人工费"},
    {"declf", kFloat, 0, u8"定额材料费"},
    {"dejxf", kFloat, 0, u8"定额机械费"},
    {"deczjxf", kFloat, 0, u8"定额垂直机械费"},
    {"deqtf", kFloat, 0, u8"定额其他费"},
    {"deglf", kFloat, 0, u8"定额管理费"},
};
// Old bill items after f1..f16.
constexpr FieldDecl kOldBillTail[] = {
    {"dRgfDj", kFloat, 0, u8""}, {"dClfDj", kFloat, 0, u8""},
    {"dJxfDj", kFloat, 0, u8""}, {"qtfDj", kFloat, 0, u8""},
    {"sRgfDj", kDate, 0, u8""},  {"sClfDj", kFloat, 0, u8""},
    {"sJxfDj", kFloat, 0, u8""}, {"ZcfDj", kFloat, 0, u8""},
    {"sbfDj", kFloat, 0, u8""},  {"dj10", kFloat, 0, u8""},
    {"dj11", kFloat, 0, u8""},   {"dj12", kFloat, 0, u8""},
};

// 120 bill items, fields 0..12 (f1..f26 and j1..j26 follow).
constexpr FieldDecl kBill120Head[] = {
    {"ID", kAutoInc, 0, u8""},       {"pid", kInt, 0, u8""},
    {"level", kInt, 0, u8""},        {"nodetype", kInt, 0, u8""},
    {"jdlb", kInt, 0, u8"节点类别"}, {"jdxx", kInt, 0, u8""},
    {"glid", kInt, 0, u8"关联ID"},   {"hsbz", kInt, 0, u8"换算标志"},
    {"xtkid", kInt, 0, u8""},        {"dwbj", kInt, 0, u8"步距"},
    {"gcl", kFloat, 0, u8"工程量"},  {"dj", kFloat, 0, u8"单价"},
    {"hj", kFloat, 0, u8"合价"},
};
constexpr const char8_t* kJLabels[26] = {u8"定额人工基", u8"人工基",
                                         u8"定额材料基", u8"材料基",
                                         u8"定额机械基", u8"机械基",
                                         u8"定额其他基", u8"其他费基",
                                         u8"定额主材基", u8"主材基",
                                         u8"设备基",     u8"定额垂直机械基",
                                         u8"垂直机械基", u8"定额主要材机基",
                                         u8"主要材机基", u8"人工数量基",
                                         u8"商品砼基",   u8"甲供材基",
                                         u8"暂定价基",   u8"综合1基",
                                         u8"综合2基",    u8"类别一基",
                                         u8"类别二基",   u8"X基",
                                         u8"Y基",        u8"Z基"};
// 120 bill items after j1..j26.
constexpr FieldDecl kBill120Tail[] = {
    {"u", kFloat, 0, u8"U变量"},
    {"v", kFloat, 0, u8"V变量"},
    {"w", kFloat, 0, u8"W变量"},
    {"glgcl", kFloat, 0, u8"关联量"},
    {"oldgcl", kFloat, 0, u8"原量"},
    {"oldHj", kFloat, 0, u8"原合价"},
    {"xh", kStr, 20, u8"序号"},
    {"czj", kStr, 12, u8"册章"},
    {"bm", kStr, 30, u8"编码"},
    {"mc", kMemo, 0, u8"名称"},
    {"dw", kStr, 20, u8"单位"},
    {"jsjc", kStr, 100, u8"计算式"},
    {"gclbds", kMemo, 0, u8"工程量计算式"},
    {"jjzb", kStr, 12, u8"经济指标"},
    {"txh", kStr, 12, u8"特项"},
    {"yyh", kStr, 12, u8"引用号"},
    {"bz", kMemo, 0, u8"备注"},
    {"xmtz", kMemo, 0, u8"项目特征"},
    {"gcnr", kMemo, 0, u8"工程内容"},
    {"jsgz", kMemo, 0, u8"计算规则"},
    {"zmqf", kMemo, 0, u8""},
    {"zmglj", kMemo, 0, u8""},
    {"hsnr", kMemo, 0, u8""},
    {"xmtzzy", kMemo, 0, u8""},
    {"gcnrzy", kMemo, 0, u8""},
    {"glids", kMemo, 0, u8""},
};

constexpr FieldDecl kGcnrzy[] = {
    {"Id", kAutoInc, 0, u8""}, {"Mc", kStr, 100, u8""}, {"XZ", kBool, 0, u8""}};
constexpr FieldDecl kXmtzzy[] = {{"Tzid", kAutoInc, 0, u8""},
                                 {"TZMC", kStr, 50, u8""},
                                 {"TZZ", kStr, 50, u8""}};
constexpr FieldDecl kZmqf120[] = {
    {"xh", kInt, 0, u8"序号"},        {"fymc", kStr, 32, u8"费用名称"},
    {"jsjc", kStr, 50, u8"计算基础"}, {"formulaID", kInt, 0, u8"jjID"},
    {"fl", kFloat, 0, u8"费率"},      {"sz", kFloat, 0, u8"值"},
    {"fydh", kStr, 12, u8"费用代号"}, {"fyid", kInt, 0, u8""},
    {"bz", kStr, 50, u8"备注"}};
constexpr FieldDecl kTxbHead[] = {
    {"ID", kInt, 0, u8"序号"},  {"TXH", kStr, 12, u8"特项号"},
    {"MC", kStr, 30, u8"名称"}, {"bz", kMemo, 0, u8"说明"},
    {"qf", kMemo, 0, u8"取费"}, {"script", kMemo, 0, u8""}};

void AddNumberedFloats(TmtCustomMemTable& t, const std::string& prefix,
                       int first, int last) {
  for (int i = first; i <= last; ++i) {
    internal::AddField(t, prefix + std::to_string(i), kFloat, 0, u8"");
  }
}

void DefineTxb(TmtCustomMemTable& t, int last_f) {
  internal::BeginLayout(t);
  internal::AddFields(t, kTxbHead);
  AddNumberedFloats(t, "f", 1, last_f);
}

TField* F(const TmtCustomMemTable& t, const char* name) {
  return t.FieldByName(name);
}

void CopyValue(TField* to, const TField* from) {
  to->SetAsVariant(from->AsVariant());
}

// The quota fee columns and their twins: j1/j2 labour, j3/j4 materials,
// j5/j6 machines, j12/j13 vertical transport, j7/j8 other.
constexpr std::array<std::array<const char*, 2>, 5> kTwinColumns = {{
    {"j1", "j2"},
    {"j3", "j4"},
    {"j5", "j6"},
    {"j12", "j13"},
    {"j7", "j8"},
}};

void CopyTwins(TmtCustomMemTable& t) {
  for (const auto& pair : kTwinColumns) CopyValue(F(t, pair[1]), F(t, pair[0]));
}

// Amounts become per unit of quantity; a null amount stays null.
void DivideBy(TField* f, double quantity) {
  if (!f->IsNull()) f->SetAsFloat(f->AsFloat() / quantity);
}

// TStringList.Text: every line followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// The conversions read the old tables by position; a stored table with a
// shorter layout gets a clear error instead of values from wrong fields.
void RequireFields(const TmtCustomMemTable& t, int32_t count,
                   const char* operation) {
  if (t.FieldCount() >= count) return;
  throw platform::Exception(std::string(operation) + " - table " + t.Name() +
                            " has " + std::to_string(t.FieldCount()) +
                            " fields, " + std::to_string(count) + " needed");
}

void SetText(TmtCustomMemTable& t, const char* name, const std::string& text) {
  t.Edit();
  F(t, name)->SetAsString(text);
  t.Post();
}

}  // namespace

void DefineOldBillItemTable(TmtCustomMemTable& t) {
  internal::BeginLayout(t);
  internal::AddFields(t, kOldBillHead);
  AddNumberedFloats(t, "f", 1, 16);
  internal::AddFields(t, kOldBillTail);
  t.IndexDefs().Add("stFBFXIndexID", "ID", {});
}

void DefineBillItem120Table(TmtCustomMemTable& t) {
  internal::BeginLayout(t);
  internal::AddFields(t, kBill120Head);
  AddNumberedFloats(t, "f", 1, 26);
  for (int i = 1; i <= 26; ++i) {
    internal::AddField(t, "j" + std::to_string(i), kFloat, 0, kJLabels[i - 1]);
  }
  internal::AddFields(t, kBill120Tail);
  t.IndexDefs().Add("stFBFXIndexID", "ID", {});
  t.IndexDefs().Add("stFBFXIndexbm", "bm", {});
}

void DefineGcnrzyTable(TmtCustomMemTable& t) {
  internal::BeginLayout(t);
  internal::AddFields(t, kGcnrzy);
}

void DefineXmtzzyTable(TmtCustomMemTable& t) {
  internal::BeginLayout(t);
  internal::AddFields(t, kXmtzzy);
}

void DefineZmqf120Table(TmtCustomMemTable& t) {
  internal::BeginLayout(t);
  internal::AddFields(t, kZmqf120);
  F(t, "formulaID")->SetDefaultExpression("-1");
  t.IndexDefs().Add("mtZmqfbxh", "xh", {});
  t.SetIndexFieldNames("xh");
}

void DefineTxb0Table(TmtCustomMemTable& t) { DefineTxb(t, 20); }
void DefineTxb120Table(TmtCustomMemTable& t) { DefineTxb(t, 26); }

void ConfigureMemoCsvFormat(table_engine::TmtCSVStreamFormat& f) {
  using namespace table_engine;  // NOLINT: the option set members
  f.SetCSVQuote('"');
  f.SetCSVFieldDelimiter(',');
  f.SetCSVRecordDelimiter(',');
  f.SetCSVTrueString("T");
  f.SetCSVFalseString("F");
  f.Opts() = TmtCSVStreamFormat::Options{};
  f.SetsfDef({});
  f.SetsfCalculated({});
  f.SetsfLookup({});
  f.SetsfDeltas({});
  f.SetsfDontFilterDeltas({});
  f.SetsfAppend({});
  f.SetsfFieldKind({});
  f.SetsfData({TmtSfData::sfSaveData, TmtSfData::sfLoadData});
  f.SetsfNonVisible(
      {TmtSfNonVisible::sfSaveNonVisible, TmtSfNonVisible::sfLoadNonVisible});
  f.SetsfBlobs({TmtSfBlobs::sfSaveBlobs, TmtSfBlobs::sfLoadBlobs});
  f.SetsfIndexDef(
      {TmtSfIndexDef::sfSaveIndexDef, TmtSfIndexDef::sfLoadIndexDef});
  f.SetsfFiltered({TmtSfFiltered::sfSaveFiltered});
  f.SetsfIgnoreRange({TmtSfIgnoreRange::sfSaveIgnoreRange});
  f.SetsfIgnoreMasterDetail(
      {TmtSfIgnoreMasterDetail::sfSaveIgnoreMasterDetail});
  f.SetsfFromStart({TmtSfFromStart::sfLoadFromStart});
}

std::string PadTo2(int32_t n) {
  const uint16_t v = static_cast<uint16_t>(n);
  if (v <= 9) return "0" + std::to_string(v);
  if (v <= 99) return std::to_string(v);
  return "99";
}

std::string PadTo3(int32_t n) {
  const uint16_t v = static_cast<uint16_t>(n);
  if (v <= 9) return "00" + std::to_string(v);
  if (v <= 99) return "0" + std::to_string(v);
  if (v <= 999) return std::to_string(v);
  return "999";
}

std::string RebuildCodeText(const std::string& bm, int32_t lsm,
                            int32_t code_width) {
  if (bm.empty() || lsm == 0) return bm;
  std::string code = bm.compare(0, 2, "00") == 0 ? bm.substr(2) : bm;
  const std::string serial = platform::IntToStr(lsm);
  const int64_t pad =
      static_cast<int64_t>(code_width) - static_cast<int64_t>(serial.size());
  if (pad > 0) code.append(static_cast<size_t>(pad), '0');
  return code + serial;
}

void RebuildGcnrzyOfRow(TmtCustomMemTable& fbfx,
                        TmtCustomMemTable& gcnrzy_table) {
  table_engine::TableFromText(F(fbfx, "gcnrzy")->AsString(), &gcnrzy_table);
  std::vector<std::string> lines;
  for (gcnrzy_table.First(); !gcnrzy_table.Eof(); gcnrzy_table.Next()) {
    const std::string mc = F(gcnrzy_table, "mc")->AsString();
    lines.push_back(F(gcnrzy_table, "xz")->AsBoolean() ? "!" + mc : mc);
  }
  SetText(fbfx, "gcnrzy", JoinLines(lines));
}

void RebuildXmtzzyOfRow(TmtCustomMemTable& fbfx,
                        TmtCustomMemTable& xmtzzy_table) {
  table_engine::TableFromText(F(fbfx, "xmtzzy")->AsString(), &xmtzzy_table);
  std::vector<std::string> lines;
  for (xmtzzy_table.First(); !xmtzzy_table.Eof(); xmtzzy_table.Next()) {
    lines.push_back(F(xmtzzy_table, "tzmc")->AsString() + "=" +
                    F(xmtzzy_table, "tzz")->AsString());
  }
  SetText(fbfx, "xmtzzy", JoinLines(lines));
}

void RebuildCodeOfRow(TmtCustomMemTable& fbfx, int32_t code_width) {
  const std::string bm = F(fbfx, "bm")->AsString();
  const std::string code =
      RebuildCodeText(bm, F(fbfx, "lsm")->AsInteger(), code_width);
  if (code != bm) SetText(fbfx, "bm", code);
}

std::string RemapFeeIdsWith(const std::string& text,
                            TmtCustomMemTable& zmqf_table) {
  table_engine::TableFromText(text, &zmqf_table);
  TField* fyid = F(zmqf_table, "fyid");
  for (zmqf_table.First(); !zmqf_table.Eof(); zmqf_table.Next()) {
    zmqf_table.Edit();
    if (!fyid->IsNull()) {
      const int32_t id = fyid->AsInteger();
      if (id == 14) {
        fyid->SetAsInteger(11);
      } else if (id > 42) {
        fyid->SetAsInteger(id - 30);
      }
    }
    zmqf_table.Post();
  }
  std::string out;
  table_engine::TableToText(&zmqf_table, out);
  return out;
}

void ConvertBillItemRows(TmtCustomMemTable& old_table,
                         TmtCustomMemTable& new_table,
                         TmtCustomMemTable& zmqf_table) {
  static constexpr const char* kSameNames[] = {
      "jdlb",   "hsbz", "xtkid",  "dwbj",  "gcl",  "dj",   "hj",
      "oldgcl", "xh",   "bm",     "mc",    "dw",   "jsjc", "gclbds",
      "jjzb",   "txh",  "yyh",    "bz",    "xmtz", "gcnr", "jsgz",
      "zmglj",  "hsnr", "xmtzzy", "gcnrzy"};
  // Old quota fee columns and the new columns they move to.
  static constexpr std::array<std::array<const char*, 2>, 5> kQuotaFees = {{
      {"dergf", "j1"},
      {"declf", "j3"},
      {"dejxf", "j5"},
      {"deczjxf", "j12"},
      {"deqtf", "j7"},
  }};
  constexpr int kOldF1 = 43;
  constexpr int kNewF1 = 13;

  RequireFields(old_table, kOldF1 + 16, "ConvertBillItemRows");
  RequireFields(new_table, 91, "ConvertBillItemRows");
  new_table.ClearRecords();
  for (old_table.First(); !old_table.Eof(); old_table.Next()) {
    new_table.Append();
    for (int i = 0; i <= 3; ++i) {
      new_table.Fields()[i]->SetAsInteger(old_table.Fields()[i]->AsInteger());
    }
    for (const char* name : kSameNames) {
      CopyValue(F(new_table, name), F(old_table, name));
    }
    CopyValue(F(new_table, "oldHj"), F(old_table, "oldhj"));
    F(new_table, "czj")
        ->SetAsString(PadTo2(F(old_table, "cm")->AsInteger()) +
                      PadTo2(F(old_table, "zm")->AsInteger()) +
                      PadTo3(F(old_table, "jm")->AsInteger()));
    const int32_t node_type = old_table.Fields()[3]->AsInteger();
    if (node_type == kQuotaItemNodeType) {
      F(new_table, "zmqf")
          ->SetAsString(
              RemapFeeIdsWith(F(old_table, "qfcx")->AsString(), zmqf_table));
    }
    for (const auto& pair : kQuotaFees) {
      CopyValue(F(new_table, pair[1]), F(old_table, pair[0]));
    }
    const bool twins =
        (F(old_table, "jdlb")->AsInteger() & kTwinFeeColumnsMask) != 0;
    if (twins) CopyTwins(new_table);
    for (int i = 0; i < 16; ++i) {
      CopyValue(new_table.Fields()[kNewF1 + i], old_table.Fields()[kOldF1 + i]);
    }
    const double quantity = F(old_table, "gcl")->AsFloat();
    if (node_type > 2 && quantity != 0) {
      for (int i = 0; i < 16; ++i) {
        DivideBy(new_table.Fields()[kNewF1 + i], quantity);
      }
      for (const auto& pair : kTwinColumns) {
        DivideBy(F(new_table, pair[0]), quantity);
        if (twins) DivideBy(F(new_table, pair[1]), quantity);
      }
    }
    new_table.Post();
  }
}

void CopyTwinFeeColumns(TmtCustomMemTable& table) {
  for (table.First(); !table.Eof(); table.Next()) {
    if ((F(table, "jdlb")->AsInteger() & kTwinFeeColumnsMask) == 0) continue;
    table.Edit();
    CopyTwins(table);
    table.Post();
  }
}

void ConvertSpecialItemRows(TmtCustomMemTable& old_table,
                            TmtCustomMemTable& new_table,
                            TmtCustomMemTable& zmqf_table) {
  constexpr int kLastCopied = 25;
  RequireFields(old_table, kLastCopied + 1, "ConvertSpecialItemRows");
  RequireFields(new_table, kLastCopied + 1, "ConvertSpecialItemRows");
  new_table.ClearRecords();
  for (old_table.First(); !old_table.Eof(); old_table.Next()) {
    new_table.Append();
    for (int i = 1; i <= kLastCopied; ++i) {
      CopyValue(new_table.Fields()[i], old_table.Fields()[i]);
    }
    F(new_table, "qf")
        ->SetAsString(
            RemapFeeIdsWith(F(old_table, "qf")->AsString(), zmqf_table));
    new_table.Post();
  }
}

}  // namespace container_upgrade
