/*
 * Routes one entry to the shrunk, reduced or imploded decoder by its method number and passes
 * size, source and sink through unchanged; for method 6 only the two implode bits of flags are
 * read.
 */
#include "archive/internal/legacy_methods.h"

#include "archive/internal/explode.h"
#include "archive/internal/unreduce.h"
#include "archive/internal/unshrink.h"

namespace archive::internal {

platform::Status DecodeLegacyMethod(uint16_t method, uint16_t flags,
                                    int64_t size, const ByteSource& source,
                                    const ByteSink& sink) {
  if (method == kMethodShrunk) return Unshrink(size, source, sink);
  // Methods 2 to 5 become compression factors 1 to 4; method 4, for example, gives factor 3.
  if (method >= kMethodReducedFactor1 && method <= kMethodReducedFactor4)
    return Unreduce(method - kMethodReducedFactor1 + 1, size, source, sink);
  if (method == kMethodImploded)
    return Explode((flags & kFlagImplode8KDictionary) != 0,
                   (flags & kFlagImplodeLiteralTree) != 0, size, source, sink);
  // Any other method returns kInvalidArgument without calling source or sink.
  return platform::Status::InvalidArgument("not a method from 1 to 6");
}

}  // namespace archive::internal
