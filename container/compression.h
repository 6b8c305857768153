// Compression dispatch of the container store. Every file inside a container
// has one compression type code (a byte); its content is cut into blocks of
// CompressionBlockSize(code) bytes and each block is packed on its own.
//
//   code  method            parameter                block size
//   0     stored            -                        1 MB
//   1     deflate (zlib)    level 1                  512 KB
//   2     deflate (zlib)    level 5                  1 MB
//   3     PPMd (G)          order 5, 25 MB model     1 MB
//   4     PPMd (G)          order 13, 50 MB model    1.5 MB
//   5     deflate (zlib)    level 9                  1.5 MB
//   6     PPMd (G)          order 3, 10 MB model     512 KB
//   7     bzip2             block size 2 (200 KB)    512 KB
//   8     bzip2             block size 6 (600 KB)    1 MB
//   9     bzip2             block size 9 (900 KB)    1.5 MB
//   10-255  rejected                                 1 MB
//
// Packed form of a block: stored = the bytes unchanged; deflate = one zlib
// stream (15-bit window, memory level 8, default strategy); bzip2 = one
// bzip2 stream (verbosity 0, default work factor); PPMd = a 4-byte header
// word and the range coder's output.
//
// PPMd blocks carry their order and model memory in the header word, so any
// PPMd code (3, 4, 6) unpacks a block packed at any PPMd setting.
#ifndef CONTAINER_COMPRESSION_H_
#define CONTAINER_COMPRESSION_H_

#include <cstdint>

#include "container/compression_buffer.h"

namespace container {

// The type codes that are stored in the container.
enum class CompressionType : uint8_t {
  kStored = 0,
  kZlibFast = 1,
  kZlibNormal = 2,
  kPpmdNormal = 3,
  kPpmdMaximal = 4,
  kZlibMaximal = 5,
  kPpmdFast = 6,
  kBzip2Fast = 7,
  kBzip2Normal = 8,
  kBzip2Maximal = 9,
};
inline constexpr uint8_t kHighestCompressionType = 9;

// Unpacked block size of the code (1 MB for codes 10-255).
int32_t CompressionBlockSize(uint8_t compression_type);

// Packs `size` bytes at `data` with the method of `compression_type` into
// *buffer (allocated here, owned by the caller); *out_size receives the
// packed size (only that many bytes of the buffer are meaningful). Returns
// False, without raising, when the code is above 9, when the library fails,
// when nothing was produced, or (PPMd) when the packed form would not fit in
// size + size / 20 + 50 bytes. Size 0 (or less) returns
// False and leaves *buffer and *out_size untouched; otherwise *out_size is 0
// whenever the result is False.
bool CompressBlock(const void* data, int32_t size, BlockBuffer* buffer,
                   uint8_t compression_type, int32_t* out_size);

// Unpacks one block of `size` packed bytes. *out_size comes in as the
// expected unpacked size and goes out as the size produced. Returns False,
// without raising, for an expected size below 1 (before looking at the
// data), a code above 9, and damaged, truncated or
// oversized data: the output is capped at the expected size, and a block
// that would unpack to more is refused rather than grown. A block that ends
// early returns True with the smaller size; checking the size and the CRC
// is the caller's. Code 0 returns a copy of the packed bytes with
// *out_size = size, whatever was expected. PPMd codes unpack into a buffer
// of exactly the expected size (refusing one above the largest block size,
// 1.5 MB); a damaged PPMd block may unpack to wrong bytes of a smaller or
// equal size, which the caller's CRC check catches.
bool DecompressBlock(const void* data, int32_t size, BlockBuffer* buffer,
                     uint8_t compression_type, int32_t* out_size);

// DecompressBlock telling why it refused a block: kTooLong when the data
// unpack to more than the expected size (the output was capped there, so
// the block's size is wrong rather than its data), kFailed for every other
// refusal.
enum class BlockUnpackResult { kOk, kFailed, kTooLong };
BlockUnpackResult UnpackBlock(const void* data, int32_t size,
                              BlockBuffer* buffer, uint8_t compression_type,
                              int32_t* out_size);

}  // namespace container

#endif  // CONTAINER_COMPRESSION_H_
