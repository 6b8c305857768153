/*
 * Declares the layouts of the bill-item, special-item and memo work tables and converts stored
 * rows from the old layouts to the 120 ones. Both converters clear the new table, walk the old
 * rows, copy fields by position and, for bill rows, by name, and rewrite fee memos through
 * RemapFeeIdsWith, which parses a memo into a zmqf work table and renders it back. Bill rows also
 * get czj built from cm, zm and jm and their amounts made per unit of quantity. The rebuild
 * helpers rewrite memo texts and codes of the current bill row in place. Old fields are read by
 * position, so RequireFields rejects shorter layouts with an exception.
 */
#include "container_upgrade/bill_item_upgrade.h"

#include <string>
#include <vector>

#include "container_upgrade/internal/persistent_fields.h"
#include "platform/base/errors.h"
#include "platform/class_library/field.h"
#include "platform/text/string_utils.h"
#include "table_engine/hb_mt_table.h"
#include "table_engine/persistent_fields.h"
#include "table_engine/project_table_layouts.h"

namespace container_upgrade {

using internal::FieldNamePair;
using internal::FieldPair;
using platform::TField;
using platform::TFieldType;
using table_engine::TmtCustomMemTable;
using table_engine::TmtFieldDecl;

namespace {

using enum platform::TFieldType;

// 120 bill items, fields 0..12 (f1..f26 and j1..j26 follow).
constexpr TmtFieldDecl kBill120Head[] = {
    {"ID", ftAutoInc, 0, u8""},           {"pid", ftInteger, 0, u8""},
    {"level", ftInteger, 0, u8""},        {"nodetype", ftInteger, 0, u8""},
    {"jdlb", ftInteger, 0, u8"节点类别"}, {"jdxx", ftInteger, 0, u8""},
    {"glid", ftInteger, 0, u8"关联ID"},   {"hsbz", ftInteger, 0, u8"换算标志"},
    {"xtkid", ftInteger, 0, u8""},        {"dwbj", ftInteger, 0, u8"步距"},
    {"gcl", ftFloat, 0, u8"工程量"},      {"dj", ftFloat, 0, u8"单价"},
    {"hj", ftFloat, 0, u8"合价"},
};
// Labels of the j columns in order: entry i - 1 labels ji, so j1 sits at position 39 and j26 at
// 64.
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
constexpr TmtFieldDecl kBill120Tail[] = {
    {"u", ftFloat, 0, u8"U变量"},
    {"v", ftFloat, 0, u8"V变量"},
    {"w", ftFloat, 0, u8"W变量"},
    {"glgcl", ftFloat, 0, u8"关联量"},
    {"oldgcl", ftFloat, 0, u8"原量"},
    {"oldHj", ftFloat, 0, u8"原合价"},
    {"xh", ftString, 20, u8"序号"},
    {"czj", ftString, 12, u8"册章"},
    {"bm", ftString, 30, u8"编码"},
    {"mc", ftMemo, 0, u8"名称"},
    {"dw", ftString, 20, u8"单位"},
    {"jsjc", ftString, 100, u8"计算式"},
    {"gclbds", ftMemo, 0, u8"工程量计算式"},
    {"jjzb", ftString, 12, u8"经济指标"},
    {"txh", ftString, 12, u8"特项"},
    {"yyh", ftString, 12, u8"引用号"},
    {"bz", ftMemo, 0, u8"备注"},
    {"xmtz", ftMemo, 0, u8"项目特征"},
    {"gcnr", ftMemo, 0, u8"工程内容"},
    {"jsgz", ftMemo, 0, u8"计算规则"},
    {"zmqf", ftMemo, 0, u8""},
    {"zmglj", ftMemo, 0, u8""},
    {"hsnr", ftMemo, 0, u8""},
    {"xmtzzy", ftMemo, 0, u8""},
    {"gcnrzy", ftMemo, 0, u8""},
    {"glids", ftMemo, 0, u8""},
};

// Layout of the gcnrzy memo; rows with XZ true get the ! prefix in RebuildGcnrzyOfRow.
constexpr TmtFieldDecl kGcnrzy[] = {{"Id", ftAutoInc, 0, u8""},
                                    {"Mc", ftString, 100, u8""},
                                    {"XZ", ftBoolean, 0, u8""}};
// Layout of the xmtzzy memo, whose rows RebuildXmtzzyOfRow writes as TZMC=TZZ lines.
constexpr TmtFieldDecl kXmtzzy[] = {{"Tzid", ftAutoInc, 0, u8""},
                                    {"TZMC", ftString, 50, u8""},
                                    {"TZZ", ftString, 50, u8""}};
// Layout of a fee memo row; fyid is the column RemapFeeIdsWith rewrites.
constexpr TmtFieldDecl kZmqf120[] = {
    {"xh", ftInteger, 0, u8"序号"},       {"fymc", ftString, 32, u8"费用名称"},
    {"jsjc", ftString, 50, u8"计算基础"}, {"formulaID", ftInteger, 0, u8"jjID"},
    {"fl", ftFloat, 0, u8"费率"},         {"sz", ftFloat, 0, u8"值"},
    {"fydh", ftString, 12, u8"费用代号"}, {"fyid", ftInteger, 0, u8""},
    {"bz", ftString, 50, u8"备注"}};
// Six head fields, so f1 of a special-item table is at position 6 and f20 at 25.
constexpr TmtFieldDecl kTxbHead[] = {
    {"ID", ftInteger, 0, u8"序号"}, {"TXH", ftString, 12, u8"特项号"},
    {"MC", ftString, 30, u8"名称"}, {"bz", ftMemo, 0, u8"说明"},
    {"qf", ftMemo, 0, u8"取费"},    {"script", ftMemo, 0, u8""}};

void DefineTxb(TmtCustomMemTable& t, int last_f) {
  // The old layout ends at f20 with 26 fields, the 120 one at f26 with 32.
  internal::BeginLayout(t);
  table_engine::AddPersistentFields(t, kTxbHead);
  table_engine::project_layouts::AddNumberedFloatFields(t, "f", 1, last_f);
}

// The quota fee columns and their twins: j2 := j1 labour, j4 := j3
// materials, j6 := j5 machines, j13 := j12 vertical transport, j8 := j7
// other.
constexpr FieldNamePair kTwinColumns[] = {
    {"j2", "j1"}, {"j4", "j3"}, {"j6", "j5"}, {"j13", "j12"}, {"j8", "j7"},
};

// Amounts become per unit of quantity; a null amount stays null.
void DivideBy(TField* f, double quantity) {
  // Callers pass only nonzero quantities.
  if (!f->IsNull()) f->SetAsFloat(f->AsFloat() / quantity);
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
  // Writes one field of the current row through an Edit and Post pair.
  t.Edit();
  t.FieldByName(name)->SetAsString(text);
  t.Post();
}

}  // namespace

void DefineOldBillItemTable(TmtCustomMemTable& t) {
  // ConvertBillItemRows reads this layout's positions 0..3 and 43..58 besides its named fields.
  internal::BeginLayout(t);
  table_engine::project_layouts::AddOldBillItemFields(t);
  t.IndexDefs().Add("stFBFXIndexID", "ID", {});
}

void DefineBillItem120Table(TmtCustomMemTable& t) {
  // 13 head fields, f1..f26 at 13..38, j1..j26 at 39..64 and 26 tail fields give 91, the count
  // ConvertBillItemRows requires.
  internal::BeginLayout(t);
  table_engine::AddPersistentFields(t, kBill120Head);
  table_engine::project_layouts::AddNumberedFloatFields(t, "f", 1, 26);
  for (int i = 1; i <= 26; ++i) {
    table_engine::AddPersistentField(t, "j" + std::to_string(i), ftFloat, 0,
                                     std::u8string_view(kJLabels[i - 1]));
  }
  table_engine::AddPersistentFields(t, kBill120Tail);
  t.IndexDefs().Add("stFBFXIndexID", "ID", {});
  t.IndexDefs().Add("stFBFXIndexbm", "bm", {});
}

void DefineGcnrzyTable(TmtCustomMemTable& t) {
  internal::BeginLayout(t);
  table_engine::AddPersistentFields(t, kGcnrzy);
}

void DefineXmtzzyTable(TmtCustomMemTable& t) {
  internal::BeginLayout(t);
  table_engine::AddPersistentFields(t, kXmtzzy);
}

void DefineZmqf120Table(TmtCustomMemTable& t) {
  internal::BeginLayout(t);
  table_engine::AddPersistentFields(t, kZmqf120);
  // formulaID defaults to -1, and xh is made the index field of the table.
  t.FieldByName("formulaID")->SetDefaultExpression("-1");
  t.IndexDefs().Add("mtZmqfbxh", "xh", {});
  t.SetIndexFieldNames("xh");
}

void DefineTxb0Table(TmtCustomMemTable& t) { DefineTxb(t, 20); }
void DefineTxb120Table(TmtCustomMemTable& t) { DefineTxb(t, 26); }

void ConfigureMemoCsvFormat(table_engine::TmtCSVStreamFormat& f) {
  using namespace table_engine;  // NOLINT: the option set members
  // Fields and records are both separated by commas, text is quoted with double quotes and
  // booleans are T and F; every option set is emptied, then only the listed save and load flags
  // are set.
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
  // Two zero-padded digits: 7 gives 07, 42 gives 42 and anything above 99 gives 99; a negative n
  // wraps through uint16_t to a large value and so also gives 99.
  const uint16_t v = static_cast<uint16_t>(n);
  if (v <= 9) return "0" + std::to_string(v);
  if (v <= 99) return std::to_string(v);
  return "99";
}

std::string PadTo3(int32_t n) {
  // Three digits the same way: 5 gives 005, 42 gives 042 and 1000 gives 999.
  const uint16_t v = static_cast<uint16_t>(n);
  if (v <= 9) return "00" + std::to_string(v);
  if (v <= 99) return "0" + std::to_string(v);
  if (v <= 999) return std::to_string(v);
  return "999";
}

std::string RebuildCodeText(const std::string& bm, int32_t lsm,
                            int32_t code_width) {
  // An empty bm or a zero serial leaves the code as it is; otherwise a leading 00 is dropped and
  // zeros fill the serial out to code_width digits, so 00101 with serial 7 and width 3 gives 101 +
  // 00 + 7 = 101007, while a serial longer than the width is appended unpadded.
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
  // The memo CSV of the current bill row is parsed into the work table, whose rows become the
  // lines.
  table_engine::TableFromText(fbfx.FieldByName("gcnrzy")->AsString(),
                              &gcnrzy_table);
  const TField* mc = gcnrzy_table.FieldByName("mc");
  const TField* xz = gcnrzy_table.FieldByName("xz");
  // Every line followed by CR LF, as TStringList.Text gives it.
  std::string text;
  // Rows (A, true) and (B, false) give !A CR LF B CR LF.
  for (gcnrzy_table.First(); !gcnrzy_table.Eof(); gcnrzy_table.Next()) {
    if (xz->AsBoolean()) text += '!';
    text += mc->AsString();
    text += "\r\n";
  }
  // The text replaces the memo in the current bill row.
  SetText(fbfx, "gcnrzy", text);
}

void RebuildXmtzzyOfRow(TmtCustomMemTable& fbfx,
                        TmtCustomMemTable& xmtzzy_table) {
  table_engine::TableFromText(fbfx.FieldByName("xmtzzy")->AsString(),
                              &xmtzzy_table);
  const TField* tzmc = xmtzzy_table.FieldByName("tzmc");
  const TField* tzz = xmtzzy_table.FieldByName("tzz");
  std::string text;
  // A row with k and v gives k=v CR LF.
  for (xmtzzy_table.First(); !xmtzzy_table.Eof(); xmtzzy_table.Next()) {
    text += tzmc->AsString();
    text += '=';
    text += tzz->AsString();
    text += "\r\n";
  }
  SetText(fbfx, "xmtzzy", text);
}

void RebuildCodeOfRow(TmtCustomMemTable& fbfx, int32_t code_width) {
  const std::string bm = fbfx.FieldByName("bm")->AsString();
  const std::string code =
      RebuildCodeText(bm, fbfx.FieldByName("lsm")->AsInteger(), code_width);
  // The row is edited only when the code changes.
  if (code != bm) SetText(fbfx, "bm", code);
}

std::string RemapFeeIdsWith(const std::string& text,
                            TmtCustomMemTable& zmqf_table) {
  table_engine::TableFromText(text, &zmqf_table);
  TField* fyid = zmqf_table.FieldByName("fyid");
  // Id 14 becomes 11, an id above 42 drops by 30 so 72 gives 42, and other or null ids are kept;
  // each row is still edited and posted.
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
  // The whole work table is rendered back in its own format as the new memo text.
  table_engine::TableToText(&zmqf_table, out);
  return out;
}

void ConvertBillItemRows(TmtCustomMemTable& old_table,
                         TmtCustomMemTable& new_table,
                         TmtCustomMemTable& zmqf_table) {
  // Fields with the same name in both layouts, copied as they are.
  static constexpr const char* kSameNames[] = {
      "jdlb",   "hsbz", "xtkid",  "dwbj",  "gcl",  "dj",   "hj",
      "oldgcl", "xh",   "bm",     "mc",    "dw",   "jsjc", "gclbds",
      "jjzb",   "txh",  "yyh",    "bz",    "xmtz", "gcnr", "jsgz",
      "zmglj",  "hsnr", "xmtzzy", "gcnrzy"};
  // Old quota fee columns and the new columns they move to.
  static constexpr FieldNamePair kQuotaFees[] = {
      {"j1", "dergf"},    {"j3", "declf"}, {"j5", "dejxf"},
      {"j12", "deczjxf"}, {"j7", "deqtf"},
  };
  // Old f1 is at position 43 and new f1 at 13; f1..f16 are copied, so the old table needs at least
  // 59 fields.
  constexpr int kOldF1 = 43;
  constexpr int kNewF1 = 13;
  constexpr int kFloatCount = 16;

  // The new table is emptied even when the old one has no rows, so an empty old table gives an
  // empty new one.
  new_table.ClearRecords();
  if (internal::HasNoRows(old_table)) return;
  RequireFields(old_table, kOldF1 + kFloatCount, "ConvertBillItemRows");
  RequireFields(new_table, 91, "ConvertBillItemRows");
  // Every field is looked up once, before the rows are walked.
  std::vector<FieldPair> same =
      internal::BindSameNames(new_table, old_table, kSameNames);
  // oldHj is bound by hand because its old name is spelt oldhj.
  same.push_back(
      {new_table.FieldByName("oldHj"), old_table.FieldByName("oldhj")});
  const std::vector<FieldPair> quota_fees =
      internal::BindFieldPairs(new_table, old_table, kQuotaFees);
  const std::vector<FieldPair> twins =
      internal::BindFieldPairs(new_table, new_table, kTwinColumns);
  std::vector<FieldPair> floats;
  for (int i = 0; i < kFloatCount; ++i) {
    floats.push_back(
        {new_table.Fields()[kNewF1 + i], old_table.Fields()[kOldF1 + i]});
  }
  std::vector<FieldPair> node_fields;
  // Positions 0..3 are copied as integers; in the new layout they are ID, pid, level and nodetype.
  for (int i = 0; i <= 3; ++i) {
    node_fields.push_back({new_table.Fields()[i], old_table.Fields()[i]});
  }
  const TField* old_node_type = old_table.Fields()[3];
  const TField* old_cm = old_table.FieldByName("cm");
  const TField* old_zm = old_table.FieldByName("zm");
  const TField* old_jm = old_table.FieldByName("jm");
  const TField* old_qfcx = old_table.FieldByName("qfcx");
  const TField* old_jdlb = old_table.FieldByName("jdlb");
  const TField* old_gcl = old_table.FieldByName("gcl");
  TField* new_czj = new_table.FieldByName("czj");
  TField* new_zmqf = new_table.FieldByName("zmqf");

  for (old_table.First(); !old_table.Eof(); old_table.Next()) {
    new_table.Append();
    for (const FieldPair& p : node_fields)
      p.to->SetAsInteger(p.from->AsInteger());
    internal::CopyValues(same);
    // czj joins cm, zm and jm as 2 + 2 + 3 digits: 1, 12 and 3 give 0112003.
    new_czj->SetAsString(PadTo2(old_cm->AsInteger()) +
                         PadTo2(old_zm->AsInteger()) +
                         PadTo3(old_jm->AsInteger()));
    const int32_t node_type = old_node_type->AsInteger();
    // Only a quota item gets its fee memo remapped into zmqf; other rows leave zmqf as Append
    // gives it.
    if (node_type == kQuotaItemNodeType) {
      new_zmqf->SetAsString(RemapFeeIdsWith(old_qfcx->AsString(), zmqf_table));
    }
    internal::CopyValues(quota_fees);
    // Twin columns are copied only when jdlb has a bit of kTwinFeeColumnsMask; otherwise j2, j4,
    // j6, j13 and j8 stay as Append gives them.
    const bool has_twins = (old_jdlb->AsInteger() & kTwinFeeColumnsMask) != 0;
    if (has_twins) internal::CopyValues(twins);
    internal::CopyValues(floats);
    const double quantity = old_gcl->AsFloat();
    // Node types above 2 with a nonzero quantity get f1..f16, the quota fee columns and, when
    // copied, their twins made per unit, so f3 of 10 with quantity 2 becomes 5; a zero quantity
    // leaves the amounts as copied.
    if (node_type > 2 && quantity != 0) {
      for (const FieldPair& p : floats) DivideBy(p.to, quantity);
      for (const FieldPair& p : twins) {
        DivideBy(p.from, quantity);
        if (has_twins) DivideBy(p.to, quantity);
      }
    }
    new_table.Post();
  }
}

// Copies j1, j3, j5, j12 and j7 into their twins in place for rows whose jdlb has a twin bit,
// without dividing anything.
void CopyTwinFeeColumns(TmtCustomMemTable& table) {
  if (internal::HasNoRows(table)) return;
  const std::vector<FieldPair> twins =
      internal::BindFieldPairs(table, table, kTwinColumns);
  const TField* jdlb = table.FieldByName("jdlb");
  for (table.First(); !table.Eof(); table.Next()) {
    if ((jdlb->AsInteger() & kTwinFeeColumnsMask) == 0) continue;
    table.Edit();
    internal::CopyValues(twins);
    table.Post();
  }
}

void ConvertSpecialItemRows(TmtCustomMemTable& old_table,
                            TmtCustomMemTable& new_table,
                            TmtCustomMemTable& zmqf_table) {
  // Positions 1..25 are copied, which in the old layout are TXH through f20; position 0, ID, is
  // not copied, and f21..f26 stay as Append gives them.
  constexpr int kLastCopied = 25;
  new_table.ClearRecords();
  if (internal::HasNoRows(old_table)) return;
  // Both tables need at least 26 fields for the position copy.
  RequireFields(old_table, kLastCopied + 1, "ConvertSpecialItemRows");
  RequireFields(new_table, kLastCopied + 1, "ConvertSpecialItemRows");
  std::vector<FieldPair> copied;
  for (int i = 1; i <= kLastCopied; ++i) {
    copied.push_back({new_table.Fields()[i], old_table.Fields()[i]});
  }
  const TField* old_qf = old_table.FieldByName("qf");
  TField* new_qf = new_table.FieldByName("qf");
  for (old_table.First(); !old_table.Eof(); old_table.Next()) {
    new_table.Append();
    internal::CopyValues(copied);
    // Every row gets its qf memo remapped, overwriting the qf value the position copy has just
    // written.
    new_qf->SetAsString(RemapFeeIdsWith(old_qf->AsString(), zmqf_table));
    new_table.Post();
  }
}

}  // namespace container_upgrade
