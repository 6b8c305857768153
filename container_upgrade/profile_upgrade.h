// The first two upgrade steps of every data path: the "PROFILE.INI" rewrite
// (code width, fee key prefixes, project-state bits) and the conversion of the
// old work-summary tree "stGCKK" of a version-0 project into "stGCKK100",
// after which the old table is overwritten with one warning row.
//
// The pure rules live here as free functions over the memory ini and the
// in-memory tables, so they can be checked without a container; the steps of
// the upgrade data module (UpgradeProfile, MarkOld) apply them to the tables
// and the profile of one data path.
#ifndef CONTAINER_UPGRADE_PROFILE_UPGRADE_H_
#define CONTAINER_UPGRADE_PROFILE_UPGRADE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "container/mem_ini.h"
#include "platform/class_library/string_list.h"
#include "table_engine/mem_table.h"

namespace container_upgrade {

// Profile names (code page 936 bytes).
const std::string& SystemSettingsSection();  // "系统设置"
const std::string& CodeFormatKey();          // "清单编码格式"
const std::string& ProjectStateKey();        // "工程状态"
inline constexpr std::string_view kFeeItemsSection = "FyxmIni";

// The old and the new work-summary tree tables.
inline constexpr std::string_view kOldTreeTableName = "stGCKK";
inline constexpr std::string_view kNewTreeTableName = "stGCKK100";

// The data path of a multi-unit project's common tables.
inline constexpr std::string_view kProjectDataPath = "\\00\\";

// The text written into the only row of a marked old tree table (62 bytes
// of code page 936; fits the 120-character `Content` field).
const std::string& OldTreeWarning();

// The serial width of a bill-item code for the code-format flags of the
// profile: below 4096 (negatives included) 3; else the first of the bits
// 0x1000, 0x2000, 0x4000, 0x8000 that is set gives 0, 1, 2, 4; none gives 3.
int32_t CodeWidthFromFlags(int32_t flags);

// Rewrites, in place, every line whose name (the text before its first "=")
// begins with "Fy_" (case must match) to "Fx_" + rest of name + "=" + value.
// Other lines, lines without "=" among them, stay as they are; order stays.
void RenameFeeKeys(platform::TStringList& lines);

// Applies the profile rules to a loaded profile and returns the code width:
// the width from "系统设置"/"清单编码格式" (default 0); below source
// version 110 the "FyxmIni" section is read, erased, its "Fy_" names
// renamed and written back as the last section (an empty one when there was
// none); "系统设置"/"工程状态" gets bits 0 and 1 set (absent counts 0).
int32_t UpgradeProfileIni(container::TcfsCustomMemIni& profile,
                          int32_t source_version);

// True when the open old tree table's first row holds the warning text in
// its `content` field. An empty table is not marked. Raises EDatabaseError
// when the table has no field `content`.
bool OldTreeIsMarked(table_engine::TmtCustomMemTable& old_tree);

// Fills the open, empty new tree table from the open old tree table: the
// old table is sorted on "level" and walked; every row becomes a new row
// with `MC` = `mc`, `content` = `Content` and `pid` = -1 when `mc` begins
// with "*", else the auto-increment id of the nearest "*" row before it
// (-1 before the first one). `lb` and `YYH` stay empty.
void ConvertOldTree(table_engine::TmtCustomMemTable& old_tree,
                    table_engine::TmtCustomMemTable& new_tree);

// Empties the old tree table and appends the single warning row (the
// table is opened when it is not). The caller saves it under its name.
void WriteOldTreeWarning(table_engine::TmtCustomMemTable& old_tree);

// --- table layouts and helpers shared by the steps -------------------------

// The old tree's field and index definitions ("stGCKK"; a stored table
// replaces them when loaded) and its versioning mode.
void DeclareOldTree(table_engine::TmtCustomMemTable& table);
// The new tree's persistent fields and index definitions ("stGCKK100").
void DeclareNewTree(table_engine::TmtCustomMemTable& table);

}  // namespace container_upgrade

#endif  // CONTAINER_UPGRADE_PROFILE_UPGRADE_H_
