#include "archive_upgrade/dm_gc_zjf.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/field_type.h"
#include "table_engine/persistent_fields.h"

namespace archive_upgrade {
namespace {

using platform::TFieldType;
using table_engine::TmtCustomMemTable;

using FieldDecl = table_engine::TmtFieldDecl;

constexpr TFieldType kAutoInc = TFieldType::ftAutoInc;
constexpr TFieldType kInt = TFieldType::ftInteger;
constexpr TFieldType kStr = TFieldType::ftString;
constexpr TFieldType kFloat = TFieldType::ftFloat;
constexpr TFieldType kBool = TFieldType::ftBoolean;
constexpr TFieldType kMemo = TFieldType::ftMemo;
constexpr TFieldType kLargeInt = TFieldType::ftLargeint;
constexpr TFieldType kDate = TFieldType::ftDate;

// Fee rates; yyfw's size differs between the two tables (index 14).
constexpr FieldDecl kFeeRateFields[] = {
    {"id", kAutoInc, 0, u8""},    {"fylb", kInt, 0, u8""},
    {"bl", kStr, 12, u8""},       {"bm", kStr, 12, u8""},
    {"mc", kStr, 60, u8""},       {"rgid", kInt, 0, u8""},
    {"rgfl", kFloat, 0, u8""},    {"clid", kInt, 0, u8""},
    {"clfl", kFloat, 0, u8""},    {"jxid", kInt, 0, u8""},
    {"jxfl", kFloat, 0, u8""},    {"qtid", kInt, 0, u8""},
    {"qtfl", kFloat, 0, u8""},    {"jslb", kInt, 0, u8""},
    {"yyfw", kStr, 60, u8""},     {"txh", kStr, 12, u8""},
    {"selected", kBool, 0, u8""},
};
constexpr int kFeeRateYyfw = 14;

// Resource summary: the first 26 fields are the old table, all 37 the new.
constexpr FieldDecl kResourceSummaryFields[] = {
    {"cjbh", kStr, 20, u8"材机编号"},
    {"cjmc", kStr, 60, u8"材机名称"},
    {"xhgg", kStr, 50, u8"型号规格"},
    {"dw", kStr, 12, u8"单位"},
    {"cjlb", kInt, 0, u8"材机类别"},
    {"ckj", kFloat, 0, u8"参考价"},
    {"gyj", kFloat, 0, u8""},
    {"yj", kFloat, 0, u8""},
    {"scj", kFloat, 0, u8"市场价"},
    {"fbxhl", kFloat, 0, u8"分部消耗量"},
    {"csxhl", kFloat, 0, u8"措施消耗量"},
    {"jgxhl", kFloat, 0, u8"甲供量"},
    {"cd", kMemo, 0, u8"产地"},
    {"bz", kMemo, 0, u8"备注"},
    {"sfsc", kBool, 0, u8"O"},
    {"gcf", kBool, 0, u8"供材方"},
    {"cjphb", kMemo, 0, u8""},
    {"cjbh2", kStr, 20, u8"材机编码2"},
    {"cjlb2", kInt, 0, u8"类别2"},
    {"scxs", kFloat, 0, u8"三材系数"},
    {"hash", kInt, 0, u8""},
    {"clkid", kInt, 0, u8"材料库代号"},
    {"options", kMemo, 0, u8"厂家"},
    {"djqf", kMemo, 0, u8""},
    {"yjqf", kMemo, 0, u8""},
    {"gyjqf", kMemo, 0, u8""},
    {"jss", kMemo, 0, u8"计算式"},
    {"aa", kFloat, 0, u8""},
    {"bb", kFloat, 0, u8""},
    {"cc", kFloat, 0, u8""},
    {"dd", kFloat, 0, u8""},
    {"ee", kFloat, 0, u8""},
    {"ff", kFloat, 0, u8""},
    {"gg", kFloat, 0, u8""},
    {"hh", kFloat, 0, u8""},
    {"ii", kFloat, 0, u8""},
    {"jj", kFloat, 0, u8""},
};
constexpr int kOldResourceSummaryCount = 26;

constexpr FieldDecl kWorkSummaryFields[] = {
    {"id", kAutoInc, 0, u8""},     {"pid", kInt, 0, u8""},
    {"level", kInt, 0, u8""},      {"nodetype", kInt, 0, u8""},
    {"MC", kStr, 30, u8"名称"},    {"Content", kStr, 120, u8"内容"},
    {"YYH", kStr, 10, u8"引用号"}, {"LB", kLargeInt, 0, u8""},
    {"TextValue", kMemo, 0, u8""},
};

constexpr FieldDecl kModuleFields[] = {
    {"xh", kInt, 0, u8"序号"},    {"mc", kStr, 30, u8"费用名称"},
    {"dh", kStr, 10, u8"代号"},   {"fileid", kStr, 6, u8"模板后缀"},
    {"comments", kMemo, 0, u8""}, {"setting", kMemo, 0, u8""},
};

// The old bill-item layout (71 fields). f1 to f16 are filled in by
// AddOldBillItemFields.
constexpr FieldDecl kOldBillItemHead[] = {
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
constexpr int kOldBillItemFloatCount = 16;  // f1 .. f16
constexpr FieldDecl kOldBillItemTail[] = {
    {"dRgfDj", kFloat, 0, u8""}, {"dClfDj", kFloat, 0, u8""},
    {"dJxfDj", kFloat, 0, u8""}, {"qtfDj", kFloat, 0, u8""},
    {"sRgfDj", kDate, 0, u8""},  {"sClfDj", kFloat, 0, u8""},
    {"sJxfDj", kFloat, 0, u8""}, {"ZcfDj", kFloat, 0, u8""},
    {"sbfDj", kFloat, 0, u8""},  {"dj10", kFloat, 0, u8""},
    {"dj11", kFloat, 0, u8""},   {"dj12", kFloat, 0, u8""},
};
static_assert(std::size(kOldBillItemHead) + kOldBillItemFloatCount +
                  std::size(kOldBillItemTail) ==
              71);
static_assert(std::size(kResourceSummaryFields) == 37);
static_assert(std::size(kFeeRateFields) == 17);

void AddField(TmtCustomMemTable* t, const std::string& name, TFieldType type,
              int32_t size, std::u8string_view label) {
  table_engine::AddPersistentField(*t, name, type, size, label);
}

void AddFields(TmtCustomMemTable* t, const FieldDecl* begin,
               const FieldDecl* end) {
  table_engine::AddPersistentFields(*t, {begin, end});
}

// The settings every table of the module shares.
template <typename Table>
Table* NewTable(TdmZRDB* module, const char* component_name) {
  auto* t = new Table(module);
  t->SetName(component_name);
  t->SetDesignActivation(true);
  t->SetAttachedAutoRefresh(true);
  t->SetLocaleID(1024);
  t->SetDefaultFormat(module->BinFormat());
  return t;
}

archive::TZRMemTable* NewBoundTable(TdmZRDB* module, const char* component_name,
                                    const char* table_name, bool bind) {
  auto* t = NewTable<archive::TZRMemTable>(module, component_name);
  t->SetLoadOnOpen(false);
  t->SetSaveBeforeClose(false);
  t->SetTableName(table_name);
  if (bind) t->SetDatabase(module->ZRDB());
  return t;
}

void AddFeeRateFields(TmtCustomMemTable* t, int32_t yyfw_size) {
  for (int i = 0; i < static_cast<int>(std::size(kFeeRateFields)); ++i) {
    const FieldDecl& s = kFeeRateFields[i];
    AddField(t, s.name, s.type, i == kFeeRateYyfw ? yyfw_size : s.size,
             s.label);
  }
}

}  // namespace

TdmGcZjf::TdmGcZjf(platform::TComponent* owner, platform::Env* env)
    : TdmZRDB(owner, env) {
  const platform::TIndexOptions none;

  mt_zjf_ = NewTable<table_engine::TmtMemTable>(this, "mtZJF");
  AddFeeRateFields(mt_zjf_, 80);
  mt_zjf_->Open();

  st_zjf_ = NewBoundTable(this, "stZJF", "st_ZJF4", true);
  AddFeeRateFields(st_zjf_, 60);
  st_zjf_->Open();

  mt_gljhz_ = NewBoundTable(this, "mtGLJHZ", "st_GLJHZ", true);
  AddFields(mt_gljhz_, kResourceSummaryFields,
            kResourceSummaryFields + kOldResourceSummaryCount);
  mt_gljhz_->IndexDefs().Add("stGLJHZIndexCjbh", "Cjbh", none);
  mt_gljhz_->SetAutoCalcFields(false);
  mt_gljhz_->SetVersioningMode(
      table_engine::TmtVersioningMode::mtvmAllSinceCheckPoint);

  st_gljhz_ = NewBoundTable(this, "stGLJHZ", "st_GLJHZ_2", true);
  AddFields(st_gljhz_, std::begin(kResourceSummaryFields),
            std::end(kResourceSummaryFields));
  st_gljhz_->IndexDefs().Add("stGLJHZIndexCjbh", "Cjbh", none);
  st_gljhz_->SetAutoCalcFields(false);

  st_gckk_ = NewBoundTable(this, "stGCKK", "stGCKK", true);
  st_gckk_->IndexDefs().Add("stGCKKIndexIID", "ID", none);
  st_gckk_->IndexDefs().Add("stGCKKIndexYYH", "YYH", none);

  mt_gckk_ = NewTable<table_engine::TmtMemTable>(this, "mtGCKK");
  AddFields(mt_gckk_, std::begin(kWorkSummaryFields),
            std::end(kWorkSummaryFields));
  mt_gckk_->IndexDefs().Add("mtGCKKIndexNodetype", "NodeType", none);
  mt_gckk_->SetIndexFieldNames("NodeType");
  mt_gckk_->SetVersioningMode(
      table_engine::TmtVersioningMode::mtvmAllSinceCheckPoint);

  st_modules_ = NewBoundTable(this, "stModules", "stModules", true);
  AddFields(st_modules_, std::begin(kModuleFields), std::end(kModuleFields));
  st_modules_->Open();

  mt_fbfx_ = NewTable<table_engine::TmtMemTable>(this, "mtFBFX");
  mt_fbfx_->SetAttachMaxCount(3);
  AddFields(mt_fbfx_, std::begin(kOldBillItemHead), std::end(kOldBillItemHead));
  for (int i = 1; i <= kOldBillItemFloatCount; ++i)
    AddField(mt_fbfx_, ("f" + std::to_string(i)).c_str(), kFloat, 0, u8"");
  AddFields(mt_fbfx_, std::begin(kOldBillItemTail), std::end(kOldBillItemTail));
  mt_fbfx_->IndexDefs().Add("mtFBFXIndexID", "ID", none);
  mt_fbfx_->IndexDefs().Add("mtFBFXIndexPid", "Pid", none);

  // Standalone, not attached to mtFBFX: the protection step loads the
  // stored bill tables into it, and an attached table shares the store of
  // the old 71-field layout, into which a stored table of another layout
  // cannot be loaded (it would stay unprotected). Standalone it takes
  // whatever layout is stored and writes it back unchanged.
  st_fbfx4_ = NewBoundTable(this, "st_FBFX4", "st_FBFX4", false);
  st_fbfx4_->IndexDefs().Add("stFBFXIndexID", "ID", none);
}

TdmGcZjf::~TdmGcZjf() = default;

}  // namespace archive_upgrade
