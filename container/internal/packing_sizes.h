// Output sizing shared by the zlib and bzip2 wrappers.
#ifndef CONTAINER_INTERNAL_PACKING_SIZES_H_
#define CONTAINER_INTERNAL_PACKING_SIZES_H_

#include <algorithm>
#include <cstdint>

namespace container::internal {

// First output size of a packing call: size + size/10 + 12, rounded up to a
// multiple of 256. Packing grows its output by 256 bytes at a time.
inline int64_t InitialPackedSize(int64_t size) {
  return ((size + size / 10 + 12) + 255) & ~int64_t{255};
}
inline constexpr int64_t kPackGrowth = 256;

// Growth step of an unpacking call: the input size rounded up to 256.
inline int64_t UnpackGrowthStep(int64_t size) {
  return std::max<int64_t>(256, (size + 255) & ~int64_t{255});
}

// First output size of an unpacking call. Room for one byte past `limit` is
// kept so that a stream producing more than `limit` bytes is detected by the
// byte it writes there, and a stream ending exactly at `limit` is not mistaken
// for one that needs more room.
inline int64_t InitialUnpackedSize(int64_t size, int64_t out_estimate,
                                   int64_t limit) {
  int64_t n = out_estimate > 0 ? out_estimate : UnpackGrowthStep(size);
  if (n >= limit) n = limit + 1;
  return n;
}

// Next output size of an unpacking call whose output is full: grows by the
// growth step or by the current size, whichever is larger, up to one byte
// past the limit. Growing geometrically keeps a small block that unpacks to
// a large output (a damaged or hostile one) from costing thousands of
// reallocations of a megabyte-sized buffer.
inline int64_t GrownUnpackedSize(int64_t capacity, int64_t step,
                                 int64_t limit) {
  return std::min(capacity + std::max(step, capacity), limit + 1);
}

}  // namespace container::internal

#endif  // CONTAINER_INTERNAL_PACKING_SIZES_H_
