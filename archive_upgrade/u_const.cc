/*
 * Provides the fixed text tables of the upgrade, each built once on first call in a function-local
 * static. Rows written as UTF-8 literals are converted to the stored code-page 936 bytes through
 * platform::Ansi, while the ASCII fee variable codes are stored as they stand. FeeVariableIndexOf
 * looks a code up in that code table by position. One mutable UConstVariables value is shared by
 * UConstState, UConstInitialization and UConstFinalization. Until UConstInitialization runs, and
 * again after UConstFinalization, readers see a default-constructed state; initialisation needs a
 * non-null Env.
 */
#include "archive_upgrade/u_const.h"

#include <array>

#include "platform/text/ansi_text.h"

namespace archive_upgrade {
namespace {

// Converts rows written in UTF-8 to the stored code page 936 bytes.
template <size_t N>
TStringTable<N> AnsiTable(const char8_t* const (&rows)[N]) {
  // N is deduced from the literal array, so each table's size is fixed by its row count.
  TStringTable<N> table;
  // Each row is converted once, when the enclosing static is first built.
  for (size_t i = 0; i < N; ++i) table[i] = platform::Ansi(rows[i]);
  return table;
}

// One function-local static, constructed on first use and shared by the three state functions
// below.
UConstVariables& MutableUConstState() {
  static UConstVariables state;
  return state;
}

}  // namespace

const TStringTable<5>& NodeKindNames() {
  // C++ initialises a function-local static once, even when first calls race, so the conversion
  // runs a single time.
  static const TStringTable<5> table =
      AnsiTable({u8"项目", u8"分部", u8"清单", u8"工程内容", u8"子目"});
  return table;
}

const TStringTable<5>& NodeKindShortNames() {
  static const TStringTable<5> table =
      AnsiTable({u8"", u8"分部", u8"清单", u8"内容", u8"定额"});
  return table;
}

const TStringTable<4>& DocumentKindNames() {
  static const TStringTable<4> table =
      AnsiTable({u8"招标", u8"投标", u8"标底", u8"审核"});
  return table;
}

// The 29 codes are plain ASCII and need no conversion. FeeVariableNames lists the same count,
// kFeeVariableCount.
const TStringTable<kFeeVariableCount>& FeeVariableCodes() {
  static const TStringTable<kFeeVariableCount> table =
      std::to_array<std::string>({
          "RGF",   "CLF",  "JXF",   "ZCF",   "ZJF",  "DRGF",  "DCLF", "DJXF",
          "DZJF",  "GLF",  "GCL",   "QTF",   "JC",   "RGFJC", "SBF",  "JGCL",
          "JGZC",  "JGJX", "RGSL",  "ZYCKJ", "ZYJC", "ZHF1",  "ZHF2", "DCZJXF",
          "CZJXF", "SPT",  "DEQTF", "DEZCF", "ZDCL",
      });
  return table;
}

const TStringTable<kFeeVariableCount>& FeeVariableNames() {
  static const TStringTable<kFeeVariableCount> table = AnsiTable({
      u8"市场价人工费",
      u8"市场价材料费",
      u8"市场价机械费",
      u8"市场价主材费",
      u8"市场价直接费",
      u8"定额价人工费",
      u8"定额价材料费",
      u8"定额价机械费",
      u8"定额价直接费",
      u8"管理费",
      u8"工程量",
      u8"其他费",
      u8"价差",
      u8"人工费价差",
      u8"设备费",
      u8"甲供材料",
      u8"甲供主材",
      u8"甲供机械",
      u8"人工数量",
      u8"主要材机参考价",
      u8"主要材机价差",
      u8"综合费1",
      u8"综合费2",
      u8"定额价垂直机械费",
      u8"市场价垂直机械费",
      u8"商品砼市场价",
      u8"定额价其他费",
      u8"定额价主材费",
      u8"暂定价材料费",
  });
  return table;
}

// Linear, exact, case-sensitive search that returns the position or -1 when absent. For example,
// "ZJF" gives 4 after RGF, CLF, JXF and ZCF, while "zjf" gives -1.
int FeeVariableIndexOf(std::string_view code) {
  const auto& codes = FeeVariableCodes();
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] == code) return static_cast<int>(i);
  }
  return -1;
}

const TStringTable<2>& PartyNames() {
  static const TStringTable<2> table = AnsiTable({u8"乙方", u8"甲方"});
  return table;
}

const TStringTable<4>& SummaryTargetNames() {
  static const TStringTable<4> table =
      AnsiTable({u8"汇总到上级清单/分部", u8"汇总到变量", u8"汇总到措施项目",
                 u8"汇总到工程费用"});
  return table;
}

const TStringTable<8>& FeeBaseNames() {
  static const TStringTable<8> table = AnsiTable({
      u8"人工费",
      u8"材料费",
      u8"机械费",
      u8"直接费",
      u8"人工费+材料费",
      u8"人工费+机械费",
      u8"机械费(排除水平机械)",
      u8"人工费+机械费(排除水平机械)",
  });
  return table;
}

const TStringTable<5>& RowKindNames() {
  static const TStringTable<5> table =
      AnsiTable({u8"1.值", u8"2.中间变量", u8"3.注释", u8"4.排除", u8"5.小计"});
  return table;
}

const TStringTable<5>& TradeNames() {
  static const TStringTable<5> table =
      AnsiTable({u8"建筑", u8"装饰", u8"安装", u8"市政", u8"园林"});
  return table;
}

const std::string& FeatureSuffix() {
  static const std::string text = platform::Ansi(u8" [项目特征]");
  return text;
}

const std::string& ContentSuffix() {
  static const std::string text = platform::Ansi(u8" [工程内容]");
  return text;
}

const TStringTable<kResourceCategoryCount>& ResourceCategoryNames() {
  static const TStringTable<kResourceCategoryCount> table = AnsiTable({
      u8"人工",           u8"人工费",         u8"配合比",         u8"材料",
      u8"商品砼",         u8"计价材",         u8"材料待选",       u8"机械台班",
      u8"垂直机械",       u8"机械费",         u8"机械待选",       u8"其他费",
      u8"主材",           u8"不计价主材",     u8"设备",           u8"附项",
      u8"子定额",         u8"人工系数",       u8"机械系数",       u8"材料系数",
      u8"材料费占人机费", u8"材料费占人工费", u8"机械费占人工费", u8"综合系数",
      u8"综合分摊",       u8"综合费1",        u8"综合费2",        u8"变量",
      u8"已分解",
  });
  return table;
}

const TStringTable<kResourceCategoryCount>& ResourceCategoryLongNames() {
  // Same count as ResourceCategoryNames, kResourceCategoryCount.
  static const TStringTable<kResourceCategoryCount> table = AnsiTable({
      u8"人工",
      u8"人工费(不计数量)",
      u8"配合比材料(可分解)",
      u8"普通材料(不需分解)",
      u8"商品砼",
      u8"合并到材料费的主材",
      u8"待选材料(未指定具体规格型号)",
      u8"机械台班",
      u8"机械台班(垂直机械)",
      u8"机械费(不需分解,如机上人工)",
      u8"待选机械(未指定具体规格型号)",
      u8"其他费",
      u8"主材",
      u8"不计价主材",
      u8"设备",
      u8"附项材料",
      u8"子定额",
      u8"人工系数",
      u8"机械系数",
      u8"材料系数",
      u8"材料费占人工机械费系数",
      u8"材料费占人工费系数",
      u8"机械费占人工费",
      u8"综合系数",
      u8"综合分摊系数",
      u8"综合费1",
      u8"综合费2",
      u8"变量",
      u8"已分解",
  });
  return table;
}

// A read-only view of the same state that UConstInitialization fills.
const UConstVariables& UConstState() { return MutableUConstState(); }

// Copies both category tables into the shared state and records the host program folder; env is
// dereferenced, so it must not be null.
void UConstInitialization(platform::Env* env) {
  UConstVariables& state = MutableUConstState();
  state.category_names = ResourceCategoryNames();
  state.category_long_names = ResourceCategoryLongNames();
  state.host_folder = env->HostProgramFolder();
}

// Assigning a default-constructed value resets every field at once, so later reads see defaults
// until the next initialisation.
void UConstFinalization() { MutableUConstState() = UConstVariables(); }

}  // namespace archive_upgrade
