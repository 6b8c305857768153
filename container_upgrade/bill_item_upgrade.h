// Bill-item and special-item conversion: the table layouts of the old
// bill-item table (71 fields), the 120 bill-item table (91 fields), the
// special-item tables and the comma-separated work tables kept in memo
// fields, and the row conversions between them.
//
// The functions here work on open tables handed in by the caller (the
// upgrade data module owns them) and never touch the container: loading,
// saving and deleting the stored tables is the upgrade step's work.
//
// Failures: an old table with fewer fields than its layout raises
// platform::Exception; a memo whose CSV text cannot be parsed raises what the
// CSV reader raises; field writes raise the field's conversion errors. A raised
// error leaves the target table part filled (the caller then must not
// replace the stored table with it).
#ifndef CONTAINER_UPGRADE_BILL_ITEM_UPGRADE_H_
#define CONTAINER_UPGRADE_BILL_ITEM_UPGRADE_H_

#include <cstdint>
#include <string>

#include "table_engine/csv_stream_format.h"
#include "table_engine/mem_table.h"

namespace container_upgrade {

// Node type of a bill row and of a quota item.
inline constexpr int32_t kBillRowNodeType = 3;
inline constexpr int32_t kQuotaItemNodeType = 5;
// jdlb bits that mark a row whose quota fee columns have twins.
inline constexpr int32_t kTwinFeeColumnsMask = 0x180;

// --- table layouts
// ------------------------------------------------------------ Each adds the
// persistent fields (names, types, sizes, display labels in code page 936) and
// the index definitions of one table, which must be closed and have no fields
// yet, and sets ProgressFlags to [].

// "st_FBFX4": 71 fields, index stFBFXIndexID on "ID".
void DefineOldBillItemTable(table_engine::TmtCustomMemTable& t);
// "stFBFX120": 91 fields, indexes stFBFXIndexID on "ID" and stFBFXIndexbm on
// "bm".
void DefineBillItem120Table(table_engine::TmtCustomMemTable& t);
// The work-content text table (Id, Mc, XZ).
void DefineGcnrzyTable(table_engine::TmtCustomMemTable& t);
// The item-feature text table (Tzid, TZMC, TZZ).
void DefineXmtzzyTable(table_engine::TmtCustomMemTable& t);
// The quota fee table of a quota item; its current index is mtZmqfbxh on
// "xh", so rows are visited and written in xh order.
void DefineZmqf120Table(table_engine::TmtCustomMemTable& t);
// Special items: 26 fields (ID .. f20) and 32 fields (.. f26).
void DefineTxb0Table(table_engine::TmtCustomMemTable& t);
void DefineTxb120Table(table_engine::TmtCustomMemTable& t);

// The CSV format of the memo tables: quote '"', both delimiters ',', "T" and
// "F", no definitions (sfDef and sfFieldKind empty), data, non-visible
// fields, blobs and index definitions saved and loaded.
void ConfigureMemoCsvFormat(table_engine::TmtCSVStreamFormat& f);

// --- text helpers ------------------------------------------------------------
// The number as its low 16 bits, unsigned: 0..9 "0"+digit, 10..99 the
// number, above "99".
std::string PadTo2(int32_t n);
// 0..9 "00"+digit, 10..99 "0"+number, 100..999 the number, above "999".
std::string PadTo3(int32_t n);
// The bill code rebuilt from its old form: unchanged when bm is empty or
// lsm is 0; otherwise a leading "00" is dropped, then as many "0" as
// code_width exceeds the length of lsm's decimal text, then that text.
std::string RebuildCodeText(const std::string& bm, int32_t lsm,
                            int32_t code_width);

// --- row operations ----------------------------------------------------------
// On the current row of an old bill-item table: the CSV table in gcnrzy
// becomes lines "!"+mc (xz True) or mc, each ended by CR LF; the row is
// edited and posted. gcnrzy_table is the work table (DefaultFormat: CSV).
void RebuildGcnrzyOfRow(table_engine::TmtCustomMemTable& fbfx,
                        table_engine::TmtCustomMemTable& gcnrzy_table);
// The CSV table in xmtzzy becomes lines tzmc "=" tzz.
void RebuildXmtzzyOfRow(table_engine::TmtCustomMemTable& fbfx,
                        table_engine::TmtCustomMemTable& xmtzzy_table);
// bm := RebuildCodeText(bm, lsm, code_width), edited and posted when that
// changes it (bm not empty and lsm not 0).
void RebuildCodeOfRow(table_engine::TmtCustomMemTable& fbfx,
                      int32_t code_width);

// The quota fee CSV table in text with fee ids renumbered (14 -> 11, above
// 42: minus 30), written back as CSV text (empty for no rows). zmqf_table is
// the work table (DefaultFormat: CSV).
std::string RemapFeeIdsWith(const std::string& text,
                            table_engine::TmtCustomMemTable& zmqf_table);

// Clears new_table and appends one converted row per row of old_table (from
// its first row): codes joined into czj, quota fee columns moved, amounts
// per unit of quantity, fee ids of quota items renumbered.
void ConvertBillItemRows(table_engine::TmtCustomMemTable& old_table,
                         table_engine::TmtCustomMemTable& new_table,
                         table_engine::TmtCustomMemTable& zmqf_table);
// In a 120 bill-item table: on each row with jdlb AND 0x180 the quota fee
// columns are copied into their twins (j2 := j1, j4 := j3, j6 := j5,
// j13 := j12, j8 := j7).
void CopyTwinFeeColumns(table_engine::TmtCustomMemTable& table);
// Clears new_table and appends one row per old special item: fields 1..25
// by value, qf renumbered by RemapFeeIdsWith.
void ConvertSpecialItemRows(table_engine::TmtCustomMemTable& old_table,
                            table_engine::TmtCustomMemTable& new_table,
                            table_engine::TmtCustomMemTable& zmqf_table);

}  // namespace container_upgrade

#endif  // CONTAINER_UPGRADE_BILL_ITEM_UPGRADE_H_
