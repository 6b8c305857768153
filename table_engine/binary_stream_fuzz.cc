// Fuzz target for the binary table stream: arbitrary bytes are read as a
// table stream. Reading either succeeds or raises one of the system's
// exceptions (never a crash, hang or huge allocation); a stream that loads is
// written back, read again to the same definitions and values, and written
// again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/stream.h"
#include "table_engine/binary_stream_format_layout.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace table_engine;  // NOLINT
  platform::TReadOnlyMemoryStream input(data, static_cast<int64_t>(size));
  BinaryTableImage image;
  try {
    image = BinaryTableImage::Read(input);
  } catch (const platform::Exception&) {
    return 0;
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
  return 0;
}
