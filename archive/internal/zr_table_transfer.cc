/*
 * Moves a table's records between a byte string and the table engine over a memory stream. Both
 * directions first insist that the table is a TmtCustomMemTable. They then use the given stream
 * format, or the table engine's plain stream routines when the format is null.
 */
#include "archive/internal/zr_table_transfer.h"

#include "platform/stream.h"
#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "table_engine/mem_table.h"

namespace archive::internal {
namespace {

// A table of any other kind throws EMemTableError before any stream is built or read.
table_engine::TmtCustomMemTable& AsMemTable(platform::TDataSet& table) {
  auto* t = dynamic_cast<table_engine::TmtCustomMemTable*>(&table);
  if (t == nullptr)
    throw table_engine::EMemTableError("Table is not a memory table.");
  return *t;
}

}  // namespace

void ReadTableFromBytes(table_engine::TmtCustomStreamFormat* format,
                        platform::TDataSet& table, std::string_view bytes) {
  table_engine::TmtCustomMemTable& t = AsMemTable(table);
  platform::TReadOnlyMemoryStream stream(bytes);
  if (format != nullptr)
    table_engine::ReadFromStreamWith(t, stream, format);
  else
    table_engine::ReadFromStream(t, stream);
}

std::string WriteTableToBytes(table_engine::TmtCustomStreamFormat* format,
                              platform::TDataSet& table) {
  table_engine::TmtCustomMemTable& t = AsMemTable(table);
  platform::TMemoryStream stream;
  if (format != nullptr)
    table_engine::WriteToStreamWith(t, stream, format);
  else
    table_engine::WriteToStream(t, stream);
  // The stream is local, so its bytes are copied into the returned string.
  return std::string(stream.Bytes());
}

}  // namespace archive::internal
