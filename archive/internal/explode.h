// Decoder of compression method 6 (imploded): LZ77 over a 4 KB or 8 KB
// window whose literals (optionally), copy lengths and distances are coded
// with prefix-code trees described at the start of the stream.
#ifndef ARCHIVE_INTERNAL_EXPLODE_H_
#define ARCHIVE_INTERNAL_EXPLODE_H_

#include <cstdint>

#include "archive/internal/legacy_stream.h"
#include "platform/base/status.h"

namespace archive::internal {

// Decodes exactly size bytes (none when size <= 0, without reading any
// input) from source to sink, and reads nothing after the item that
// completes them. dictionary_8k: the 8 KB window (7 raw distance bits)
// instead of 4 KB (6 bits); literal_tree: literals are coded with a third
// tree and copies are at least 3 bytes long instead of 2. A copy reaching
// before the start of the output reads 0x00 bytes; a copy running past size
// is cut there. Fails with kCorruption on a tree description that does not
// give every symbol exactly one length or whose code is over-full or
// incomplete, and with kOutOfRange when the input ends first; the bytes
// decoded before the failure have gone to the sink. Errors thrown by source
// or sink propagate.
platform::Status Explode(bool dictionary_8k, bool literal_tree, int64_t size,
                         const ByteSource& source, const ByteSink& sink);

}  // namespace archive::internal

#endif  // ARCHIVE_INTERNAL_EXPLODE_H_
