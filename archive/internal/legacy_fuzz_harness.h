// Shared body of the fuzz targets of the method 1-6 decoders.
//
// Input: byte 0 chooses the variant (the decoder's options) and how the
// input is cut into pieces, bytes 1-3 the uncompressed size (little-endian,
// at most 1 MB), the rest is the compressed stream. The stream is decoded
// twice, once whole and once in small pieces; both runs must agree. Nothing
// may crash, overread or hang; the output never passes the size, a
// successful run gives exactly the size, and the decoder never asks for
// input again after the input reported its end.
#ifndef ARCHIVE_INTERNAL_LEGACY_FUZZ_HARNESS_H_
#define ARCHIVE_INTERNAL_LEGACY_FUZZ_HARNESS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "archive/internal/legacy_stream.h"
#include "platform/status.h"

namespace archive::legacy_fuzz {

using Decode = std::function<platform::Status(uint8_t variant, int64_t size,
                                              const internal::ByteSource&,
                                              const internal::ByteSink&)>;

struct Run {
  platform::StatusCode code = platform::StatusCode::kOk;
  std::string out;
};

inline Run DecodeInPieces(const Decode& decode, uint8_t variant, int64_t size,
                          const uint8_t* data, size_t length, size_t piece) {
  Run run;
  size_t at = 0;
  bool ended = false;
  internal::ByteSource source = [&](uint8_t* buffer, int32_t max) {
    if (ended) std::abort();  // asked again after the end
    const size_t n = std::min({static_cast<size_t>(max), piece, length - at});
    std::copy_n(data + at, n, buffer);
    at += n;
    if (n == 0) ended = true;
    return static_cast<int32_t>(n);
  };
  internal::ByteSink sink = [&](uint8_t* bytes, int32_t count) {
    if (count <= 0 || count > 32768) std::abort();
    run.out.append(reinterpret_cast<const char*>(bytes),
                   static_cast<size_t>(count));
    if (static_cast<int64_t>(run.out.size()) > size) std::abort();
  };
  const platform::Status status = decode(variant, size, source, sink);
  run.code = status.code();
  if (status.ok() && static_cast<int64_t>(run.out.size()) != size) std::abort();
  return run;
}

inline int FuzzOne(const Decode& decode, const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t variant = data[0];
  const int64_t out_size =
      static_cast<int64_t>(data[1] | (data[2] << 8) | (data[3] << 16)) &
      0xFFFFF;
  const uint8_t* stream = data + 4;
  const size_t length = size - 4;
  const Run whole =
      DecodeInPieces(decode, variant, out_size, stream, length, 32768);
  const Run pieces = DecodeInPieces(decode, variant, out_size, stream, length,
                                    1 + (variant >> 4));
  if (whole.code != pieces.code || whole.out != pieces.out) std::abort();
  return 0;
}

}  // namespace archive::legacy_fuzz

#endif  // ARCHIVE_INTERNAL_LEGACY_FUZZ_HARNESS_H_
