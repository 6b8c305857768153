// bzip2 over the bzip2 library, whole buffers at a time: one complete bzip2
// stream per call, verbosity 0, default work factor.
#ifndef CONTAINER_COMPRESSION_BZIP2_H_
#define CONTAINER_COMPRESSION_BZIP2_H_

#include <cstdint>

#include "container/compression_buffer.h"
#include "container/compression_zlib.h"  // kDefaultUnpackLimit
#include "platform/base/errors.h"

namespace container {

// Raised with "error %d" (the library's result code) on a library failure.
class EBZCompressionError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};
class EBZDecompressionError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};
// "Compression Error %d": an internal error of the library itself. The
// library reports these as result codes (its state machine out of step,
// BZ_SEQUENCE_ERROR -1, or a library built wrongly, BZ_CONFIG_ERROR -9),
// which are raised as this class with that code.
class EBZip2Error : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// Raises the exception for a failing result code of the bzip2 library:
// EBZip2Error "Compression Error %d" for the internal errors above, else
// EBZCompressionError (packing) or EBZDecompressionError (unpacking) with
// "error %d".
[[noreturn]] void RaiseBZip2Result(int32_t code, bool packing);

// Packs `size` bytes with the block size `block_size` (1..9, in units of
// 100 KB) into *buffer as one bzip2 stream; *out_size receives the packed
// size. Raises EBZCompressionError on a library error; the buffer is then
// left empty.
void BZip2PackBuffer(const void* data, int32_t size, BlockBuffer* buffer,
                     int32_t block_size, int32_t* out_size);

// Unpacks one complete bzip2 stream into *buffer; *out_size receives the
// unpacked size. `out_estimate` is the first output size tried (0: the input
// size rounded up to 256). The output never exceeds `limit` bytes. A stream
// that would unpack to more, damaged data, and data that stop before the end
// of the stream (the library would wait for more input for ever) raise
// EBZDecompressionError; the buffer is then left empty. *too_long (when
// given) tells whether the raise was for a stream that unpacks to more than
// `limit` bytes.
void BZip2UnpackBuffer(const void* data, int32_t size, int32_t out_estimate,
                       int32_t* out_size, BlockBuffer* buffer,
                       int64_t limit = kDefaultUnpackLimit,
                       bool* too_long = nullptr);

}  // namespace container

#endif  // CONTAINER_COMPRESSION_BZIP2_H_
