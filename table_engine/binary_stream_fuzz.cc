// Fuzz target for the binary table stream: arbitrary bytes are read as a
// table stream, once into the plain table image and once into a table.
// Reading either succeeds or raises one of the system's exceptions (never a
// crash, hang or huge allocation). A stream that loads is written back,
// read again to the same definitions and values, and written again to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/base/errors.h"
#include "platform/class_library/stream.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/binary_stream_format_layout.h"
#include "table_engine/data_transfer.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void ImageRoundTrip(const uint8_t* data, size_t size) {
  using namespace table_engine;  // NOLINT
  platform::TReadOnlyMemoryStream input(data, static_cast<int64_t>(size));
  BinaryTableImage image;
  try {
    image = BinaryTableImage::Read(input);
  } catch (const platform::Exception&) {
    return;
  }
  Check(input.Position() <= static_cast<int64_t>(size));
  BinaryImageWriteOptions options;
  options.save_deltas = true;
  platform::TMemoryStream first;
  image.Write(first, options);
  first.SetPosition(0);
  const BinaryTableImage again = BinaryTableImage::Read(first);
  Check(first.Position() == first.Size());
  Check(again.SameAs(image));
  platform::TMemoryStream second;
  again.Write(second, options);
  Check(first.Bytes() == second.Bytes());
}

std::string SaveTable(table_engine::TmtMemTable& t) {
  using namespace table_engine;  // NOLINT
  TmtBinaryStreamFormat f;
  f.SetsfDeltas(f.sfDeltas().Include(TmtSfDeltas::sfSaveDeltas));
  platform::TMemoryStream s;
  WriteToStreamWith(t, s, &f);
  return std::string(s.Bytes());
}

void TableRoundTrip(const uint8_t* data, size_t size) {
  using namespace table_engine;  // NOLINT
  platform::TReadOnlyMemoryStream input(data, static_cast<int64_t>(size));
  TmtMemTable table;
  try {
    TmtBinaryStreamFormat f;
    ReadFromStreamWith(table, input, &f);
  } catch (const platform::Exception&) {
    return;
  }
  // A table may hold values the stream cannot give back as they are: a
  // date-time that the table rounds to exactly 0 is written as 0 and reads
  // back as null. So the check is that one more round changes nothing.
  std::string previous = SaveTable(table);
  for (int round = 0; round < 2; ++round) {
    TmtMemTable again;
    platform::TReadOnlyMemoryStream in(previous);
    TmtBinaryStreamFormat f;
    ReadFromStreamWith(again, in, &f);
    Check(in.Position() == in.Size());
    const std::string next = SaveTable(again);
    if (round == 1) Check(next == previous);
    previous = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageRoundTrip(data, size);
  TableRoundTrip(data, size);
  return 0;
}
