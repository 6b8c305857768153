// The one place where the archive table database turns a table into the
// bytes of an archive entry and back. The database never touches a stream
// format directly; it calls these two functions, so pointing them at the
// table engine's stream transfer (ReadFromStreamWith / WriteToStreamWith
// through the database's MemDataFormat) is a change of this file pair only.
//
// TEMPORARY: until the binary table stream format is available, the
// functions use a private stand-in layout (see zr_table_transfer.cc) that
// keeps the field values of every record as text and needs the table's
// fields to be defined by the caller; the format argument is passed through
// untouched. The real bodies are table_engine::ReadFromStreamWith and
// table_engine::WriteToStreamWith (table_engine/data_transfer.h) over a
// memory stream of the bytes, with format.
#ifndef ARCHIVE_INTERNAL_ZR_TABLE_TRANSFER_H_
#define ARCHIVE_INTERNAL_ZR_TABLE_TRANSFER_H_

#include <string>
#include <string_view>

#include "platform/data_set.h"

namespace table_engine {
class TmtCustomStreamFormat;
}

namespace archive::internal {

// Replaces the records of table with those held in bytes (the table is
// opened when it is not active). Raises the table engine's or the stream's
// exception when the bytes cannot be read; the table may then hold part of
// the records.
void ReadTableFromBytes(table_engine::TmtCustomStreamFormat* format,
                        platform::TDataSet& table, std::string_view bytes);

// Returns the bytes of every record of table (which must be active).
std::string WriteTableToBytes(table_engine::TmtCustomStreamFormat* format,
                              platform::TDataSet& table);

}  // namespace archive::internal

#endif  // ARCHIVE_INTERNAL_ZR_TABLE_TRANSFER_H_
