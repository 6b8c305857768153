// A table as the bytes of one stored object (a container file, an archive
// entry) and back: the stream transfer of data_transfer.h over a memory
// stream, shared by the table databases.
#ifndef TABLE_ENGINE_TABLE_BYTES_H_
#define TABLE_ENGINE_TABLE_BYTES_H_

#include <string>
#include <string_view>

#include "platform/class_library/data_set.h"
#include "platform/class_library/stream.h"

namespace table_engine {

class TmtCustomStreamFormat;

// Loads the records held in bytes into table (a memory table) through
// format, the table's default format when format is null; the table need
// not be open. Raises EMemTableError for a data set that is no memory
// table, and the table engine's or the stream's exception when the bytes
// cannot be read; a failed load leaves none of the records it added.
void ReadTableFromBytes(TmtCustomStreamFormat* format,
                        platform::TDataSet& table, std::string_view bytes);

// The bytes of every record of table (an active memory table) written
// through format, the table's default format when format is null. Raises
// as ReadTableFromBytes.
std::string WriteTableToBytes(TmtCustomStreamFormat* format,
                              platform::TDataSet& table);
// The same bytes written to stream at its position: a caller that hands
// the bytes on as a stream holds them once.
void WriteTableToStream(TmtCustomStreamFormat* format,
                        platform::TDataSet& table, platform::TStream& stream);

}  // namespace table_engine

#endif  // TABLE_ENGINE_TABLE_BYTES_H_
