// Checksums of the container store: the table-driven reflected CRC-16
// (polynomial A001h) and CRC-32 (polynomial EDB88320h) over a running value,
// and the block checksum of a buffer by kind.
//
// None of these functions invert the running value on entry or exit; a
// caller wanting the usual CRC-32 computes ~ComputeCrc32(0xFFFFFFFF, ...).
// All of them accept any input: a null data pointer or a size of 0 or less
// returns the start value unchanged.
#ifndef CONTAINER_CHECKSUM_H_
#define CONTAINER_CHECKSUM_H_

#include <cstdint>

namespace container {

// Kinds of BufferChecksum.
enum class ChecksumKind : int32_t {
  kXorWords = 0,  // exclusive-or of the little-endian 32-bit words
  kCrc16 = 1,     // CRC-16 with start value 0 in the low 16 bits
};

// Continues the reflected CRC-16 of polynomial A001h (the CRC-16/ARC table)
// from `start` over `size` bytes. ComputeCrc16(0, "123456789", 9) = BB3Dh.
uint16_t ComputeCrc16(uint16_t start, const void* data, int64_t size);

// Continues the reflected CRC-32 of polynomial EDB88320h from `start` over
// `size` bytes, without inversion. For any bytes,
// ~ComputeCrc32(~c, data, n) equals zlib's crc32(c, data, n).
uint32_t ComputeCrc32(uint32_t start, const void* data, int64_t size);

// The bit-inverted CRC-16 of the bytes with start value FFFFh:
// ~ComputeCrc16(0xFFFF, data, size). Used by the random source's state text.
uint16_t ComputeInvertedCrc16(const void* data, int64_t size);

// Block checksum by kind: 0 = exclusive-or of the size / 4 little-endian
// 32-bit words (a remainder of 1 to 3 bytes is ignored); 1 = CRC-16 with
// start value 0 in the low 16 bits; any other kind = 0. A null buffer or a
// size of 0 or less gives 0.
uint32_t BufferChecksum(const void* buffer, int64_t size, int32_t kind);

}  // namespace container

#endif  // CONTAINER_CHECKSUM_H_
