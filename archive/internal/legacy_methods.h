// The compression methods 1 to 6 that the reader extracts besides stored
// and deflated: 1 shrunk, 2-5 reduced with compression factor 1-4, 6
// imploded (Flags bit 1: 8 KB dictionary, else 4 KB; Flags bit 2: literal
// tree). The writer never produces them.
#ifndef ARCHIVE_INTERNAL_LEGACY_METHODS_H_
#define ARCHIVE_INTERNAL_LEGACY_METHODS_H_

#include <cstdint>

#include "archive/internal/legacy_stream.h"
#include "platform/base/status.h"

namespace archive::internal {

inline constexpr uint16_t kMethodShrunk = 1;
inline constexpr uint16_t kMethodReducedFactor1 = 2;
inline constexpr uint16_t kMethodReducedFactor4 = 5;
inline constexpr uint16_t kMethodImploded = 6;
// Flags bits of an imploded entry.
inline constexpr uint16_t kFlagImplode8KDictionary = 0x0002;
inline constexpr uint16_t kFlagImplodeLiteralTree = 0x0004;

inline bool IsLegacyMethod(uint16_t method) {
  return method >= kMethodShrunk && method <= kMethodImploded;
}

// Decodes one entry of a method IsLegacyMethod accepts: exactly size bytes
// (size is the entry's uncompressed size; nothing is read or written when
// it is 0 or less), pulled from source and handed to sink in blocks of at
// most 32768 bytes. A failed status (kCorruption: the data cannot be of
// this method; kOutOfRange: the input ended first) means the entry is
// damaged; what was decoded before has gone to sink. Errors thrown by
// source or sink propagate.
platform::Status DecodeLegacyMethod(uint16_t method, uint16_t flags,
                                    int64_t size, const ByteSource& source,
                                    const ByteSink& sink);

}  // namespace archive::internal

#endif  // ARCHIVE_INTERNAL_LEGACY_METHODS_H_
