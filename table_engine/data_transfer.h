// Whole-table operations of the in-memory table: writing and reading it
// through a stream format (streams, files, the persistent file), copying
// records and structure between data sets, merging, sorting and finding
// records by key values.
//
// Failures: "No format specified." for a missing format; errors of a format
// propagate after its finish step restored the table. A load that fails
// removes the records it added (or empties the table when the load replaced
// the table's contents), so a later save never writes a partial table back.
// Files are written to a temporary file in the same folder, synced and
// renamed over the old one: a failed save leaves the old file byte for byte.
#ifndef TABLE_ENGINE_DATA_TRANSFER_H_
#define TABLE_ENGINE_DATA_TRANSFER_H_

#include <cstdint>
#include <string>

#include "platform/class_library/data_set.h"
#include "platform/class_library/stream.h"
#include "platform/class_library/variant.h"
#include "table_engine/index.h"
#include "table_engine/mem_table.h"
#include "table_engine/stream_format.h"

namespace table_engine {

// Import flags (bit values).
inline constexpr uint8_t kImportStructure = 1;
inline constexpr uint8_t kImportOnlySourceFields = 2;
inline constexpr uint8_t kImportProperties = 4;
inline constexpr uint8_t kImportLookupFields = 8;
inline constexpr uint8_t kImportCalculatedFields = 16;
inline constexpr uint8_t kImportAppend = 32;
inline constexpr uint8_t kImportFieldPosition = 64;
// Merge flags.
inline constexpr uint8_t kMergeUpdate = 1;
inline constexpr uint8_t kMergeAppend = 2;

// Options of Locate.
enum class TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = platform::SmallSet<TLocateOption>;

// --- through a format -------------------------------------------------------
void SaveThroughFormat(TmtCustomMemTable& table, platform::TStream& stream,
                       TmtCustomStreamFormat* format);
void LoadThroughFormat(TmtCustomMemTable& table, platform::TStream& stream,
                       TmtCustomStreamFormat* format);
// CheckActive, OnSave (mtstStream), SaveThroughFormat.
void WriteToStreamWith(TmtCustomMemTable& table, platform::TStream& stream,
                       TmtCustomStreamFormat* format);
void WriteToStream(TmtCustomMemTable& table, platform::TStream& stream);
// OnLoad (mtstStream), LoadThroughFormat. The table need not be open.
void ReadFromStreamWith(TmtCustomMemTable& table, platform::TStream& stream,
                        TmtCustomStreamFormat* format);
void ReadFromStream(TmtCustomMemTable& table, platform::TStream& stream);

// --- files (through the table's Transfer().FileEnv) --------------------------
// The table is written into memory and the file replaced safely; with
// sfSaveAppend the old content is kept in front. A file that cannot be
// written raises EFCreateError and leaves the old file as it was.
void SaveToFileWith(TmtCustomMemTable& table, const std::string& file_name,
                    TmtCustomStreamFormat* format);
void SaveToFile(TmtCustomMemTable& table, const std::string& file_name);
// A missing or unreadable file raises EFOpenError.
void LoadFromFileWith(TmtCustomMemTable& table, const std::string& file_name,
                      TmtCustomStreamFormat* format);
void LoadFromFile(TmtCustomMemTable& table, const std::string& file_name);
// Writes the persistent file when the open table is persistent and not yet
// saved in this period. With PersistentBackup the old file is first copied
// to the backup name (the extension replaced by PersistentBackupExt, empty
// after construction: the name without extension); the persistent file
// itself is only ever replaced by a complete, synced copy.
void SavePersistent(TmtCustomMemTable& table);
// Loads the persistent file when it exists (Persistent off meanwhile), then
// First; the period is marked not saved.
void LoadPersistent(TmtCustomMemTable& table);

// --- copies
// ------------------------------------------------------------------- Posts
// Source's records from its position to its end into Dest; returns the count
// posted. caller: the table whose events and progress apply.
int32_t CopyRecords(TmtCustomMemTable& caller, platform::TDataSet* source,
                    platform::TDataSet* dest, int32_t limit);
void ImportFromDataSet(TmtCustomMemTable& table, platform::TDataSet* source,
                       uint8_t flags);
void ExportToDataSet(TmtCustomMemTable& table, platform::TDataSet* dest);
void MergeIntoDataSet(TmtCustomMemTable& table, platform::TDataSet* dest,
                      const std::string& key_fields, uint8_t flags);
void MergeIntoDataSetDefault(TmtCustomMemTable& table, platform::TDataSet* dest,
                             const std::string& key_fields);
int32_t MergeRecords(TmtCustomMemTable& caller, platform::TDataSet* source,
                     platform::TDataSet* dest, uint8_t flags, int32_t limit,
                     const std::string& key_fields);
// Copies Source's field definitions ("Too many fielddefs. Please raise
// MT_MAX_FIELDS value." past 256); every table of the store is closed
// first and the table's fields are destroyed. When Source has persistent
// fields the table gets persistent fields from the copied definitions, and
// with kImportLookupFields / kImportCalculatedFields Source's lookup /
// calculated fields get twins (CreateFieldLike), at Source's positions with
// kImportFieldPosition. With kImportProperties the field properties follow.
void CopyStructure(TmtCustomMemTable& table, platform::TDataSet* source,
                   uint8_t flags);
// A new field of the table like field: WideString and Guid become String,
// other accepted types keep their class; size, kind, name, lookup settings
// and (BCD) precision are taken. Returns the field, or null for a type the
// table does not accept. Raises the platform's "Cannot perform this
// operation on an open dataset" on an open table and "Duplicate field name
// '%s'" for a name the table already has.
platform::TField* CreateFieldLike(TmtCustomMemTable& table,
                                  platform::TField* field);
// Copies the display and edit settings of from onto to (both given and
// different): edit mask, display width and label, required, read-only,
// visible, default expression, alignment, provider flags, and the settings
// of their common kind (numeric formats, integer / float / BCD ranges,
// date-time format, Boolean display values, text and blob settings). Then
// OnSetupFieldProperties (table, to).
void CopyFieldProperties(TmtCustomMemTable& table, platform::TField* from,
                         platform::TField* to);
void CopyFieldsProperties(TmtCustomMemTable& table, platform::TDataSet* source,
                          platform::TDataSet* target);
// Closes every table of the store when any of them is open.
void CloseSharingTables(TmtCustomMemTable& table);
// CloseSharingTables, then the table's fields are destroyed (the field
// definitions stay).
void ClearStructure(TmtCustomMemTable& table);

// --- sorting and searching
// ----------------------------------------------------- Orders the open table
// by FieldNames ("Name;Qty:D"); blank text returns to row order.
void SortByFields(TmtCustomMemTable& table, const std::string& field_names,
                  TmtMemTableCompareOptions options = {});
// Position in the current index of the first record matching the key
// values, or -1. The cursor does not move.
int32_t FindByValues(TmtCustomMemTable& table, const std::string& key_fields,
                     const platform::Variant& key_values,
                     TLocateOptions options);
bool Locate(TmtCustomMemTable& table, const std::string& key_fields,
            const platform::Variant& key_values, TLocateOptions options);
// Null when no record matches; an array for several result fields.
platform::Variant Lookup(TmtCustomMemTable& table,
                         const std::string& key_fields,
                         const platform::Variant& key_values,
                         const std::string& result_fields);

}  // namespace table_engine

#endif  // TABLE_ENGINE_DATA_TRANSFER_H_
