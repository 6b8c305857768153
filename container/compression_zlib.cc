/*
 * Packs and unpacks whole buffers as single zlib streams into a BlockBuffer. Each function resets
 * the buffer, sizes it with the packing_sizes helpers and hands zlib all the input at once. It
 * then loops: point zlib at the unused tail, call it, and work out the bytes written so far from
 * the room left. When the output fills, the buffer grows and the loop goes on. A scope guard ends
 * the zlib stream on every exit, throws included, and the buffer is trimmed to the bytes written
 * at the end.
 */
#include "container/compression_zlib.h"

#include <zlib.h>

#include "container/internal/packing_sizes.h"

namespace container {
namespace {

[[noreturn]] void ThrowCompression() { throw ECompressionError("error"); }
[[noreturn]] void ThrowDecompression() { throw EDecompressionError("error"); }

// Ends the zlib stream on every exit path.
struct DeflateEnder {
  z_stream* s;
  ~DeflateEnder() { deflateEnd(s); }
};
struct InflateEnder {
  z_stream* s;
  ~InflateEnder() { inflateEnd(s); }
};

}  // namespace

void DeflateBuffer(const void* data, int32_t size, BlockBuffer* buffer,
                   int32_t level, int32_t* out_size) {
  buffer->Reset();
  if (size < 0 || (data == nullptr && size > 0)) ThrowCompression();
  int64_t capacity = internal::InitialPackedSize(size);
  if (!buffer->Resize(static_cast<size_t>(capacity))) ThrowCompression();

  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    buffer->Reset();
    ThrowCompression();
  }
  int64_t total = 0;
  {
    // The guard is made only after the init call succeeded, so the end call never runs on a stream
    // that was not initialized.
    DeflateEnder ender{&s};
    s.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    s.avail_in = static_cast<uInt>(size);
    for (;;) {
      s.next_out = buffer->data() + total;
      s.avail_out = static_cast<uInt>(capacity - total);
      const int rc = deflate(&s, Z_FINISH);
      // avail_out started at capacity - total, so this counts every byte written so far; e.g.
      // capacity 1000, total 0 and a full output give total 1000 with avail_out 0.
      total = capacity - s.avail_out;
      if (rc == Z_STREAM_END) break;
      // With all input present and Z_FINISH, zlib only stops early when the
      // output is full; anything else is a failure (and would not progress).
      if ((rc != Z_OK && rc != Z_BUF_ERROR) || s.avail_out != 0 ||
          capacity + internal::kPackGrowth > INT32_MAX) {
        buffer->Reset();
        ThrowCompression();
      }
      // The check above keeps capacity within INT32_MAX, so total fits both uInt and *out_size.
      capacity += internal::kPackGrowth;
      if (!buffer->Resize(static_cast<size_t>(capacity))) {
        buffer->Reset();
        ThrowCompression();
      }
    }
  }
  // total never exceeds capacity, so this only trims the unused tail.
  if (!buffer->Resize(static_cast<size_t>(total))) {
    buffer->Reset();
    ThrowCompression();
  }
  *out_size = static_cast<int32_t>(total);
}

void InflateBuffer(const void* data, int32_t size, int32_t out_estimate,
                   int32_t* out_size, BlockBuffer* buffer, int64_t limit,
                   bool* too_long) {
  // Cleared first, so it stays false for every raise but the over-limit one.
  if (too_long != nullptr) *too_long = false;
  buffer->Reset();
  if (size < 0 || (data == nullptr && size > 0) || limit < 0 ||
      limit >= INT32_MAX) {
    ThrowDecompression();
  }
  const int64_t step = internal::UnpackGrowthStep(size);
  int64_t capacity = internal::InitialUnpackedSize(size, out_estimate, limit);
  if (!buffer->Resize(static_cast<size_t>(capacity))) ThrowDecompression();

  z_stream s{};
  if (inflateInit(&s) != Z_OK) {
    buffer->Reset();
    ThrowDecompression();
  }
  int64_t total = 0;
  {
    InflateEnder ender{&s};
    s.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    s.avail_in = static_cast<uInt>(size);
    for (;;) {
      s.next_out = buffer->data() + total;
      s.avail_out = static_cast<uInt>(capacity - total);
      const int rc = inflate(&s, Z_NO_FLUSH);
      total = capacity - s.avail_out;
      // A finished stream over the limit does not break here; it falls through to the limit check
      // below.
      if (rc == Z_STREAM_END && total <= limit) break;
      // Grow only when the output is full and the limit not yet passed; a
      // stream that returns with room left has run out of input (truncated)
      // or failed, and one that passed the limit is refused.
      if (total > limit) {
        buffer->Reset();
        if (too_long != nullptr) *too_long = true;
        ThrowDecompression();
      }
      if ((rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) ||
          s.avail_out != 0) {
        buffer->Reset();
        ThrowDecompression();
      }
      capacity = internal::GrownUnpackedSize(capacity, step, limit);
      if (!buffer->Resize(static_cast<size_t>(capacity))) {
        buffer->Reset();
        ThrowDecompression();
      }
    }
  }
  if (!buffer->Resize(static_cast<size_t>(total))) {
    buffer->Reset();
    ThrowDecompression();
  }
  *out_size = static_cast<int32_t>(total);
}

}  // namespace container
