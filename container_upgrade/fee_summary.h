// Conversion of the fee summary tables of a data path ("st_HZFX" and one
// "fy_" + code table per fee module) to the "stHZFX_11" layout, and the two
// profile keys per fee module that version-0 projects receive.
//
// The pure rules live here as free functions over in-memory tables and the
// memory ini; the steps of the upgrade data module (UpgradeHZFX,
// ConvertHZFX, FixYYH) apply them to the tables of one data path.
#ifndef CONTAINER_UPGRADE_FEE_SUMMARY_H_
#define CONTAINER_UPGRADE_FEE_SUMMARY_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "container/mem_ini.h"
#include "platform/class_library/data_set.h"
#include "table_engine/mem_table.h"

namespace container_upgrade {

inline constexpr std::string_view kOldSummaryTableName = "st_HZFX";
inline constexpr std::string_view kNewSummaryTableName = "stHZFX_11";
inline constexpr std::string_view kModulesTableName = "stModules";
inline constexpr std::string_view kProjectModulesTableName = "stXmModules";
inline constexpr std::string_view kOldFeeTablePrefix = "fy_";
inline constexpr std::string_view kNewFeeTablePrefix = "fx_";
// Bit of `lb` that marks a summary row that is no reference row.
inline constexpr int32_t kNoReferenceBit = 0x40;

// True for a `yyh` that no longer names a reference: exactly "0", or text
// beginning with "*".
bool IsDroppedReference(std::string_view yyh);

// The reference rule: for a dropped reference, `yyh` becomes empty and `lb`
// gets bit 0x40; returns whether anything changed. Other values stay.
bool ApplyReferenceRule(std::string& yyh, int32_t& lb);

// Appends to the open new-layout table one row per row of the open
// old-layout table, in stored order, filled by the row mapping (field names
// matched ignoring case): id, pid, level, nodetype as integers; xh, mc, dw,
// jsjc, bz as text; fl, hj, hj1, hj2 as floats; sm1, sm2, sm3 from
// Printcontent, Options, Script; yyh and lb (the low 32 bits of the old
// 64-bit value) after the reference rule; sl and fljsjc left empty.
// Raises EDatabaseError when a mapped field is missing on either side.
void AppendConvertedSummaryRows(platform::TDataSet& old_table,
                                platform::TDataSet& new_table);

// Applies the reference rule to every row of the open new-layout table
// (edit and post of each changed row); returns whether a row changed.
bool FixReferenceRows(platform::TDataSet& table);

// A fee-module row is converted when its trimmed code is not empty and its
// name is not empty and does not begin with "*".
bool IsConvertedModule(std::string_view trimmed_code, std::string_view name);

// True when "fy_"/"fx_" + code names one entry of the data path's folder:
// the code holds no folder separator ("\\" or "/", byte by byte as the
// container splits names).
bool IsSingleEntryModuleCode(std::string_view code);

// Writes the two keys of a version-0 fee module with code `code` into
// section "FyxmIni" of the profile: "Fx_" + code + "_FLType" = the integer
// "Setting"/"FL" of `setting_text` (default 0), then "Fx_" + code + "_Frac"
// = the integer "系统设置"/code + "-FRAC" of the profile (default -2).
void WriteFeeModuleKeys(container::TcfsCustomMemIni& profile,
                        container::TcfsMemIni& scratch, std::string_view code,
                        const std::string& setting_text);

// "Fx_" + code + "_FLType": the key whose presence means the module's keys
// were written before.
std::string FeeModuleTypeKey(std::string_view code);

// The fee modules' persistent fields ("stModules" / "stXmModules").
void DeclareModules(table_engine::TmtCustomMemTable& table);
// The old summary layout's field definitions ("st_HZFX", "fy_" tables; a
// stored table replaces them when loaded).
void DeclareOldSummary(table_engine::TmtCustomMemTable& table);
// The new summary layout's persistent fields ("stHZFX_11", "fx_" tables).
void DeclareNewSummary(table_engine::TmtCustomMemTable& table);

}  // namespace container_upgrade

#endif  // CONTAINER_UPGRADE_FEE_SUMMARY_H_
