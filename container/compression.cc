#include "container/compression.h"

#include <cstring>
#include <optional>

#include "container/compression_bzip2.h"
#include "container/compression_zlib.h"
#include "container/ppmd.h"

namespace container {
namespace {

constexpr int32_t kKiB = 1024;
constexpr int32_t kFastBlock = 512 * kKiB;
constexpr int32_t kNormalBlock = 1024 * kKiB;
constexpr int32_t kMaximalBlock = 1536 * kKiB;

// First output size for unpacking: the expected size, but never more than
// the largest block. The expected size comes from a block header on disk;
// a damaged one must not size an allocation by itself (the output still
// grows, as far as the data really unpack, up to the expected size).
int32_t FirstUnpackEstimate(int32_t expected) {
  return expected < kMaximalBlock ? expected : kMaximalBlock;
}

bool CopyStored(const void* data, int32_t size, BlockBuffer* buffer,
                int32_t* out_size) {
  if (!buffer->Resize(static_cast<size_t>(size))) return false;
  if (size > 0) std::memcpy(buffer->data(), data, static_cast<size_t>(size));
  *out_size = size;
  return true;
}

// PPMd: the packer gets size + size / 20 + 50 bytes; the buffer keeps that
// length and only the packed size is meaningful.
bool PackPpmd(const void* data, int32_t size, BlockBuffer* buffer, uint8_t code,
              int32_t* out_size) {
  const std::optional<PpmdSetting> setting = PpmdSettingForCode(code);
  const int64_t capacity = PpmdPackCapacity(size);
  if (!setting || capacity > INT32_MAX ||
      !buffer->Resize(static_cast<size_t>(capacity))) {
    return false;
  }
  *out_size = PpmdPackBuffer(static_cast<const uint8_t*>(data), size,
                             buffer->data(), static_cast<int32_t>(capacity),
                             setting->order, setting->memory_mb);
  return true;
}

// The buffer is exactly the expected size, zero-filled; the coder stops
// writing at its end. The expected size comes from a block header, so one
// above the largest block is refused rather than allocated.
bool UnpackPpmd(const void* data, int32_t size, BlockBuffer* buffer,
                int32_t expected, int32_t* out_size, bool* too_long) {
  if (expected > kMaximalBlock) return false;
  if (!buffer->Resize(static_cast<size_t>(expected))) return false;
  std::memset(buffer->data(), 0, static_cast<size_t>(expected));
  const int32_t produced =
      PpmdUnpackBuffer(static_cast<const uint8_t*>(data), size, buffer->data(),
                       expected, too_long);
  if (produced <= 0) {
    buffer->Reset();
    return false;
  }
  *out_size = produced;
  return true;
}

}  // namespace

int32_t CompressionBlockSize(uint8_t compression_type) {
  switch (compression_type) {
    case 1:
    case 6:
    case 7:
      return kFastBlock;
    case 4:
    case 5:
    case 9:
      return kMaximalBlock;
    default:  // 0, 2, 3, 8 and every rejected code
      return kNormalBlock;
  }
}

bool CompressBlock(const void* data, int32_t size, BlockBuffer* buffer,
                   uint8_t compression_type, int32_t* out_size) {
  if (size <= 0) return false;
  *out_size = 0;
  if (compression_type > kHighestCompressionType || data == nullptr) {
    return false;
  }
  try {
    switch (static_cast<CompressionType>(compression_type)) {
      case CompressionType::kStored:
        if (!CopyStored(data, size, buffer, out_size)) return false;
        break;
      case CompressionType::kZlibFast:
        DeflateBuffer(data, size, buffer, 1, out_size);
        break;
      case CompressionType::kZlibNormal:
        DeflateBuffer(data, size, buffer, 5, out_size);
        break;
      case CompressionType::kZlibMaximal:
        DeflateBuffer(data, size, buffer, 9, out_size);
        break;
      case CompressionType::kBzip2Fast:
        BZip2PackBuffer(data, size, buffer, 2, out_size);
        break;
      case CompressionType::kBzip2Normal:
        BZip2PackBuffer(data, size, buffer, 6, out_size);
        break;
      case CompressionType::kBzip2Maximal:
        BZip2PackBuffer(data, size, buffer, 9, out_size);
        break;
      case CompressionType::kPpmdFast:
      case CompressionType::kPpmdNormal:
      case CompressionType::kPpmdMaximal:
        if (!PackPpmd(data, size, buffer, compression_type, out_size)) {
          *out_size = 0;
          return false;
        }
        break;
    }
  } catch (...) {
    *out_size = 0;
    return false;
  }
  return *out_size > 0;
}

bool DecompressBlock(const void* data, int32_t size, BlockBuffer* buffer,
                     uint8_t compression_type, int32_t* out_size) {
  return UnpackBlock(data, size, buffer, compression_type, out_size) ==
         BlockUnpackResult::kOk;
}

BlockUnpackResult UnpackBlock(const void* data, int32_t size,
                              BlockBuffer* buffer, uint8_t compression_type,
                              int32_t* out_size) {
  using R = BlockUnpackResult;
  const int32_t expected = *out_size;
  if (expected < 1) return R::kFailed;
  if (compression_type > kHighestCompressionType) return R::kFailed;
  if (size < 0 || (data == nullptr && size > 0)) return R::kFailed;
  bool too_long = false;
  bool ok = false;
  try {
    switch (static_cast<CompressionType>(compression_type)) {
      case CompressionType::kStored:
        ok = CopyStored(data, size, buffer, out_size);
        break;
      case CompressionType::kZlibFast:
      case CompressionType::kZlibNormal:
      case CompressionType::kZlibMaximal:
        InflateBuffer(data, size, FirstUnpackEstimate(expected), out_size,
                      buffer, expected, &too_long);
        ok = *out_size != 0;
        break;
      case CompressionType::kBzip2Fast:
      case CompressionType::kBzip2Normal:
      case CompressionType::kBzip2Maximal:
        BZip2UnpackBuffer(data, size, FirstUnpackEstimate(expected), out_size,
                          buffer, expected, &too_long);
        ok = *out_size > 0;
        break;
      case CompressionType::kPpmdFast:
      case CompressionType::kPpmdNormal:
      case CompressionType::kPpmdMaximal:
        ok = UnpackPpmd(data, size, buffer, expected, out_size, &too_long);
        break;
    }
  } catch (...) {
    ok = false;
  }
  if (ok) return R::kOk;
  return too_long ? R::kTooLong : R::kFailed;
}

}  // namespace container
