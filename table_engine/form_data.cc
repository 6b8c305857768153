/*
 * Stores a memory table's records in its form resource and brings them back. Writing saves the
 * open table through FormFormat. Reading keeps the remaining stream bytes on the table's
 * Transfer() as form data. LoadFormData, the open step, takes those bytes once and reads them
 * through FormFormat only when StoreDataOnForm is set.
 */
#include "table_engine/form_data.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "table_engine/data_transfer.h"

namespace table_engine {

bool DataPropertyStored(const TmtCustomMemTable& table) {
  return table.StoreDataOnForm();
}

void WriteDataProperty(TmtCustomMemTable& table, platform::TStream& stream) {
  if (!table.Active()) return;
  SaveThroughFormat(table, stream, table.FormFormat());
}

void ReadDataProperty(TmtCustomMemTable& table, platform::TStream& stream) {
  const int64_t size = stream.Size() - stream.Position();
  // A stream already at or past its end gives a size of zero or less, which becomes an empty
  // buffer rather than a huge unsigned length.
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  // Each read is capped at 2^30 bytes so its count fits ReadBuffer's int32 argument; a 3 GiB
  // remainder takes three 1 GiB reads.
  constexpr size_t kChunk = size_t{1} << 30;  // ReadBuffer takes 32 bits
  for (size_t done = 0; done < bytes.size();) {
    const size_t n = std::min(kChunk, bytes.size() - done);
    stream.ReadBuffer(bytes.data() + done, static_cast<int32_t>(n));
    done += n;
  }
  table.Transfer().FormData = std::move(bytes);
}

void LoadFormData(TmtCustomMemTable& table) {
  // Taken first: a format that reopens the table (definitions) must not
  // find it again.
  std::optional<std::string> data = std::move(table.Transfer().FormData);
  // Moving out leaves the optional engaged with a moved-from string; reset is what returns the
  // table to having no form data.
  table.Transfer().FormData.reset();
  if (!data || !table.StoreDataOnForm()) return;
  platform::TReadOnlyMemoryStream stream(*data);
  ReadFromStreamWith(table, stream, table.FormFormat());
}

}  // namespace table_engine
