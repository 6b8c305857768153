// Decoder of compression method 1 (shrunk): LZW with codes of 9 to 13 bits
// whose width grows only on the control pair 256, 1, and whose full table
// is partially cleared (its leaves freed) on the control pair 256, 2.
#ifndef ARCHIVE_INTERNAL_UNSHRINK_H_
#define ARCHIVE_INTERNAL_UNSHRINK_H_

#include <cstdint>

#include "archive/internal/legacy_stream.h"
#include "platform/base/status.h"

namespace archive::internal {

// Decodes exactly size bytes (none when size <= 0, without reading any
// input) from source to sink, and reads nothing after the code that
// completes them. Fails with kCorruption on a code the stream cannot hold
// (a first code that is not a byte, a free code other than the next one,
// an unknown control pair, a width beyond 13 bits, a code while the table
// is full, a freed or looping prefix chain) and with kOutOfRange when the
// input ends first; the bytes decoded before the failure have gone to the
// sink. Errors thrown by source or sink propagate.
platform::Status Unshrink(int64_t size, const ByteSource& source,
                          const ByteSink& sink);

}  // namespace archive::internal

#endif  // ARCHIVE_INTERNAL_UNSHRINK_H_
