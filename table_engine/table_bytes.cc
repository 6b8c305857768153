/*
 * Converts a table to and from raw bytes by wrapping them in a memory stream and running the
 * stream transfer on it. The given format is used, or the table's default format when the format
 * is null. Every entry point first checks that the data set is a memory table.
 */
#include "table_engine/table_bytes.h"

#include "platform/class_library/stream.h"
#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "table_engine/mem_table.h"

namespace table_engine {
namespace {

TmtCustomMemTable& AsMemTable(platform::TDataSet& table) {
  auto* t = dynamic_cast<TmtCustomMemTable*>(&table);
  // A data set of any other kind raises here, before a stream is built.
  if (t == nullptr) throw EMemTableError("Table is not a memory table.");
  return *t;
}

}  // namespace

void ReadTableFromBytes(TmtCustomStreamFormat* format,
                        platform::TDataSet& table, std::string_view bytes) {
  TmtCustomMemTable& t = AsMemTable(table);
  platform::TReadOnlyMemoryStream stream(bytes);
  ReadFromStreamWith(t, stream, format != nullptr ? format : t.DefaultFormat());
}

std::string WriteTableToBytes(TmtCustomStreamFormat* format,
                              platform::TDataSet& table) {
  platform::TMemoryStream stream;
  WriteTableToStream(format, table, stream);
  // Copies the written bytes out of the memory stream into the returned string.
  return std::string(stream.Bytes());
}

void WriteTableToStream(TmtCustomStreamFormat* format,
                        platform::TDataSet& table, platform::TStream& stream) {
  TmtCustomMemTable& t = AsMemTable(table);
  WriteToStreamWith(t, stream, format != nullptr ? format : t.DefaultFormat());
}

}  // namespace table_engine
