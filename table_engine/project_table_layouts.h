// Field declarations of the project tables that both upgrade builds declare
// with the same fields: the old bill-item table, the fee-module list and the
// common fields of the resource summary. Each build adds what its own tables
// have beyond these (indexes, further columns, settings).
#ifndef TABLE_ENGINE_PROJECT_TABLE_LAYOUTS_H_
#define TABLE_ENGINE_PROJECT_TABLE_LAYOUTS_H_

#include <iterator>
#include <string>
#include <string_view>

#include "platform/class_library/field_type.h"
#include "table_engine/persistent_fields.h"

namespace table_engine {

namespace project_layouts {

using enum platform::TFieldType;

// The old bill-item table ("st_FBFX4"), 71 fields: these 43, then the
// floats f1 .. f16, then kOldBillItemTailFields.
inline constexpr TmtFieldDecl kOldBillItemHeadFields[] = {
    {"ID", ftAutoInc, 0, u8""},
    {"pid", ftInteger, 0, u8""},
    {"level", ftInteger, 0, u8""},
    {"nodetype", ftInteger, 0, u8""},
    {"xh", ftString, 20, u8"序号"},
    {"bm", ftString, 30, u8"编码"},
    {"hsbz", ftInteger, 0, u8""},
    {"jdlb", ftInteger, 0, u8""},
    {"mc", ftMemo, 0, u8"名称"},
    {"dw", ftString, 12, u8"单位"},
    {"dwbj", ftInteger, 0, u8""},
    {"jsjc", ftString, 60, u8"计算式"},
    {"gclbds", ftMemo, 0, u8"工程量计算式"},
    {"gcl", ftFloat, 0, u8"工程量"},
    {"dj", ftFloat, 0, u8"单价"},
    {"hj", ftFloat, 0, u8"合价"},
    {"oldgcl", ftFloat, 0, u8"原量"},
    {"oldhj", ftFloat, 0, u8"原价"},
    {"jjzb", ftString, 12, u8"经济指标"},
    {"txh", ftString, 12, u8"特项"},
    {"yyh", ftString, 12, u8"引用号"},
    {"bz", ftMemo, 0, u8"备注"},
    {"xmtz", ftMemo, 0, u8"项目特征"},
    {"gcnr", ftMemo, 0, u8"工程内容"},
    {"jsgz", ftMemo, 0, u8"计算规则"},
    {"sjsm", ftMemo, 0, u8"审计说明"},
    {"zmglj", ftMemo, 0, u8"子目工料机"},
    {"hsnr", ftMemo, 0, u8""},
    {"qfcx", ftMemo, 0, u8""},
    {"xmtzzy", ftMemo, 0, u8""},
    {"gcnrzy", ftMemo, 0, u8""},
    {"zy", ftInteger, 0, u8""},
    {"cm", ftInteger, 0, u8""},
    {"zm", ftInteger, 0, u8""},
    {"jm", ftInteger, 0, u8""},
    {"lsm", ftInteger, 0, u8""},
    {"xtkid", ftInteger, 0, u8""},
    {"dergf", ftFloat, 0, u8"定额人工费"},
    {"declf", ftFloat, 0, u8"定额材料费"},
    {"dejxf", ftFloat, 0, u8"定额机械费"},
    {"deczjxf", ftFloat, 0, u8"定额垂直机械费"},
    {"deqtf", ftFloat, 0, u8"定额其他费"},
    {"deglf", ftFloat, 0, u8"定额管理费"},
};
inline constexpr int kOldBillItemFloatCount = 16;  // f1 .. f16
inline constexpr TmtFieldDecl kOldBillItemTailFields[] = {
    {"dRgfDj", ftFloat, 0, u8""}, {"dClfDj", ftFloat, 0, u8""},
    {"dJxfDj", ftFloat, 0, u8""}, {"qtfDj", ftFloat, 0, u8""},
    {"sRgfDj", ftDate, 0, u8""},  {"sClfDj", ftFloat, 0, u8""},
    {"sJxfDj", ftFloat, 0, u8""}, {"ZcfDj", ftFloat, 0, u8""},
    {"sbfDj", ftFloat, 0, u8""},  {"dj10", ftFloat, 0, u8""},
    {"dj11", ftFloat, 0, u8""},   {"dj12", ftFloat, 0, u8""},
};
static_assert(std::size(kOldBillItemHeadFields) + kOldBillItemFloatCount +
                  std::size(kOldBillItemTailFields) ==
              71);

// The fee-module list ("stModules", "stXmModules").
inline constexpr TmtFieldDecl kModuleListFields[] = {
    {"xh", ftInteger, 0, u8"序号"}, {"mc", ftString, 30, u8"费用名称"},
    {"dh", ftString, 10, u8"代号"}, {"fileid", ftString, 6, u8"模板后缀"},
    {"comments", ftMemo, 0, u8""},  {"setting", ftMemo, 0, u8""},
};

// The resource summary's fields before its ten free columns aa .. jj (whose
// display labels differ between the builds).
inline constexpr TmtFieldDecl kResourceSummaryCommonFields[] = {
    {"cjbh", ftString, 20, u8"材机编号"},
    {"cjmc", ftString, 60, u8"材机名称"},
    {"xhgg", ftString, 50, u8"型号规格"},
    {"dw", ftString, 12, u8"单位"},
    {"cjlb", ftInteger, 0, u8"材机类别"},
    {"ckj", ftFloat, 0, u8"参考价"},
    {"gyj", ftFloat, 0, u8""},
    {"yj", ftFloat, 0, u8""},
    {"scj", ftFloat, 0, u8"市场价"},
    {"fbxhl", ftFloat, 0, u8"分部消耗量"},
    {"csxhl", ftFloat, 0, u8"措施消耗量"},
    {"jgxhl", ftFloat, 0, u8"甲供量"},
    {"cd", ftMemo, 0, u8"产地"},
    {"bz", ftMemo, 0, u8"备注"},
    {"sfsc", ftBoolean, 0, u8"O"},
    {"gcf", ftBoolean, 0, u8"供材方"},
    {"cjphb", ftMemo, 0, u8""},
    {"cjbh2", ftString, 20, u8"材机编码2"},
    {"cjlb2", ftInteger, 0, u8"类别2"},
    {"scxs", ftFloat, 0, u8"三材系数"},
    {"hash", ftInteger, 0, u8""},
    {"clkid", ftInteger, 0, u8"材料库代号"},
    {"options", ftMemo, 0, u8"厂家"},
    {"djqf", ftMemo, 0, u8""},
    {"yjqf", ftMemo, 0, u8""},
    {"gyjqf", ftMemo, 0, u8""},
    {"jss", ftMemo, 0, u8"计算式"},
};

// Appends the persistent float fields prefix + first .. prefix + last,
// without display labels.
inline void AddNumberedFloatFields(TmtCustomMemTable& table,
                                   std::string_view prefix, int first,
                                   int last) {
  for (int i = first; i <= last; ++i) {
    AddPersistentField(table, std::string(prefix) + std::to_string(i), ftFloat);
  }
}

// Appends the 71 persistent fields of the old bill-item table.
inline void AddOldBillItemFields(TmtCustomMemTable& table) {
  AddPersistentFields(table, kOldBillItemHeadFields);
  AddNumberedFloatFields(table, "f", 1, kOldBillItemFloatCount);
  AddPersistentFields(table, kOldBillItemTailFields);
}

}  // namespace project_layouts
}  // namespace table_engine

#endif  // TABLE_ENGINE_PROJECT_TABLE_LAYOUTS_H_
