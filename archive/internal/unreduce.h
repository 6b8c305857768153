// Decoder of compression methods 2 to 5 (reduced with compression factor 1
// to 4): 256 follower sets, intermediate bytes coded against the follower
// set of the previous intermediate byte, and an escape layer (byte 90h)
// that turns intermediate bytes into literals and copies.
#ifndef ARCHIVE_INTERNAL_UNREDUCE_H_
#define ARCHIVE_INTERNAL_UNREDUCE_H_

#include <cstdint>

#include "archive/internal/legacy_stream.h"
#include "platform/base/status.h"

namespace archive::internal {

// Decodes exactly size bytes (none when size <= 0, without reading any
// input) with compression factor 1 to 4 from source to sink, and reads
// nothing after the item that completes them. A copy reaching before the
// start of the output reads 0x00 bytes; a copy running past size is cut
// there. Fails with kCorruption on a follower set of more than 32 members
// or an index outside its set, and with kOutOfRange when the input ends
// first; the bytes decoded before the failure have gone to the sink. Errors
// thrown by source or sink propagate.
platform::Status Unreduce(int factor, int64_t size, const ByteSource& source,
                          const ByteSink& sink);

}  // namespace archive::internal

#endif  // ARCHIVE_INTERNAL_UNREDUCE_H_
