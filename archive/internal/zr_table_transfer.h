// The one place where the archive table database turns a table into the
// bytes of an archive entry and back: the table engine's stream transfer
// through the database's MemDataFormat (the table's default format when
// none is set) over a memory stream.
#ifndef ARCHIVE_INTERNAL_ZR_TABLE_TRANSFER_H_
#define ARCHIVE_INTERNAL_ZR_TABLE_TRANSFER_H_

#include <string>
#include <string_view>

#include "platform/data_set.h"

namespace table_engine {
class TmtCustomStreamFormat;
}

namespace archive::internal {

// Replaces the records of table (a memory table) with those held in bytes.
// Raises the table engine's or the stream's exception when the bytes cannot
// be read; a failed load leaves no partial table.
void ReadTableFromBytes(table_engine::TmtCustomStreamFormat* format,
                        platform::TDataSet& table, std::string_view bytes);

// Returns the bytes of every record of table (which must be active).
std::string WriteTableToBytes(table_engine::TmtCustomStreamFormat* format,
                              platform::TDataSet& table);

}  // namespace archive::internal

#endif  // ARCHIVE_INTERNAL_ZR_TABLE_TRANSFER_H_
