// Script and resource-summary upgrade: the rewrite of a unit's calculation
// script so that quota fee references are multiplied by the item quantity,
// and the conversion of the resource summary table "st_GLJHZ_2" into
// "st_GLJHZ_4" with its two hash columns.
//
// The functions here work on texts and on open tables handed in by the
// caller; reading and writing the container is the upgrade step's work.
#ifndef CONTAINER_UPGRADE_SCRIPT_UPGRADE_H_
#define CONTAINER_UPGRADE_SCRIPT_UPGRADE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "table_engine/mem_table.h"

namespace container_upgrade {

// The stored script of a unit.
inline constexpr char kScriptFileName[] = "Script.txt";

// --- script ------------------------------------------------------------------
// True when the script already multiplies a quota fee by the quantity: the
// first "*d.gcl" (else the first "* d.gcl"), A, lies less than 10 bytes from
// C, the first occurrence at or after max(A - 15, 1) of the first of the
// names "d.fee[", "d.dergf", "d.declf", "d.dejxf" that occurs there at all.
// Letters are compared without regard to case.
bool IsScriptConverted(std::string_view text);
// Every "d.dergf", "d.declf", "d.dejxf" and "d.fee[" (any letter case)
// replaced by "D.GCL*D.DERGF", "D.GCL*D.DECLF", "D.GCL*D.DEJXF" and
// "D.GCL*D.FEE[", found as StringReplace with rfIgnoreCase finds them:
// every occurrence, also one already preceded by "d.gcl*" (the text cannot
// tell a rewritten reference from a user's own factor; the upgrade keeps a
// file from being rewritten twice by its header version instead).
std::string MultiplyQuotaFeesByQuantity(std::string_view text);

// --- resource summary --------------------------------------------------------
// True when the low 8 bits of the category are 8, 16, 17 or 55.
bool IsMixCategory(int32_t category);
// The identity hash of a resource: HashText of the decimal category, the
// trimmed name, the trimmed model, the unit and, for a mixed-material
// category, the mix text. The 32 bits as a signed integer.
int32_t ResourceHash(int32_t category, std::string_view name,
                     std::string_view model, std::string_view unit,
                     std::string_view mix);
// HashText of the decimal (signed) hash, the market price and the reference
// price as general-format texts (15 significant digits, the host's decimal
// separator). The 32 bits as a signed integer.
int32_t ResourcePriceHash(int32_t hash, double market_price,
                          double reference_price);

// "st_GLJHZ_2": 37 persistent fields, index stGLJHZIndexCjbh on "Cjbh".
// The table must be closed and have no fields yet.
void DefineResourceSummary2Table(table_engine::TmtCustomMemTable& t);
// "st_GLJHZ_4": 40 field definitions, index stGLJHZIndexCjbh on "Cjbh".
void DefineResourceSummary4Table(table_engine::TmtCustomMemTable& t);

// Clears new_table and appends one row per row of old_table (from its first
// row), filled by the column mapping and the two hashes; id comes from the
// auto-increment, jdlb stays empty.
void ConvertResourceSummaryRows(table_engine::TmtCustomMemTable& old_table,
                                table_engine::TmtCustomMemTable& new_table);

}  // namespace container_upgrade

#endif  // CONTAINER_UPGRADE_SCRIPT_UPGRADE_H_
