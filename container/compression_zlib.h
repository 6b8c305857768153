// Deflate over zlib, whole buffers at a time: one complete zlib stream
// (RFC 1950 header, deflate data, Adler-32 trailer) per call, 15-bit window,
// memory level 8, default strategy.
#ifndef CONTAINER_COMPRESSION_ZLIB_H_
#define CONTAINER_COMPRESSION_ZLIB_H_

#include <cstdint>

#include "container/compression_buffer.h"
#include "platform/base/errors.h"

namespace container {

// Raised with the message "error" when zlib reports a failure.
class ECompressionError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};
class EDecompressionError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// Largest output that an unpacking wrapper produces when the caller gives no
// limit of its own. Blocks of the container are at most 1.5 MB, so this only
// bounds memory on damaged input.
inline constexpr int64_t kDefaultUnpackLimit = int64_t{256} << 20;

// Packs `size` bytes at `data` at `level` (1..9) into *buffer as one zlib
// stream; *out_size receives the packed size. Raises ECompressionError on
// a library error or invalid arguments (negative size, null data). The
// buffer is left empty when it raises.
void DeflateBuffer(const void* data, int32_t size, BlockBuffer* buffer,
                   int32_t level, int32_t* out_size);

// Unpacks one complete zlib stream of `size` bytes into *buffer; *out_size
// receives the unpacked size. `out_estimate` is the first output size tried
// (0: the growth step of the input size rounded up to 256). The output never
// exceeds `limit` bytes: a stream that would unpack to more, a stream that
// stops before its end and damaged data raise EDecompressionError, and the
// buffer is left empty. Bytes after the end of the stream are ignored.
// *too_long (when given) tells whether the raise was for a stream that
// unpacks to more than `limit` bytes.
void InflateBuffer(const void* data, int32_t size, int32_t out_estimate,
                   int32_t* out_size, BlockBuffer* buffer,
                   int64_t limit = kDefaultUnpackLimit,
                   bool* too_long = nullptr);

}  // namespace container

#endif  // CONTAINER_COMPRESSION_ZLIB_H_
