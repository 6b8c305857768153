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

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "archive/internal/legacy_feed_test_support.h"
#include "archive/internal/legacy_stream.h"
#include "platform/base/status.h"

namespace archive::legacy_fuzz {

using Decode = std::function<platform::Status(uint8_t variant, int64_t size,
                                              const internal::ByteSource&,
                                              const internal::ByteSink&)>;

// Decodes stream handed out piece bytes at a time; aborts unless the run
// kept the decoder's promises.
inline legacy_test::Decoded DecodeInPieces(const Decode& decode,
                                           uint8_t variant, int64_t size,
                                           std::string_view stream,
                                           int32_t piece) {
  legacy_test::Decoded d = legacy_test::Run(
      [&](const internal::ByteSource& source, const internal::ByteSink& sink) {
        return decode(variant, size, source, sink);
      },
      stream, piece);
  const int64_t out = static_cast<int64_t>(d.out.size());
  if (d.calls_after_end > 0 || d.bad_blocks > 0 || out > size ||
      (d.status.ok() && out != size))
    std::abort();
  return d;
}

inline int FuzzOne(const Decode& decode, const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t variant = data[0];
  const int64_t out_size =
      static_cast<int64_t>(data[1] | (data[2] << 8) | (data[3] << 16)) &
      0xFFFFF;
  const std::string_view stream(reinterpret_cast<const char*>(data + 4),
                                size - 4);
  const legacy_test::Decoded whole =
      DecodeInPieces(decode, variant, out_size, stream, 32768);
  const legacy_test::Decoded pieces =
      DecodeInPieces(decode, variant, out_size, stream, 1 + (variant >> 4));
  if (whole.status.code() != pieces.status.code() || whole.out != pieces.out)
    std::abort();
  return 0;
}

}  // namespace archive::legacy_fuzz

#endif  // ARCHIVE_INTERNAL_LEGACY_FUZZ_HARNESS_H_
