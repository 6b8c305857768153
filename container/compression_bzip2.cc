/*
 * Packs and unpacks whole buffers as single bzip2 streams and turns every library failure into an
 * exception. Both directions reset the caller's BlockBuffer, size it with the internal
 * packing-size helpers, then call the library in a loop on the unused tail of the buffer, growing
 * the buffer each time the library fills it. A scope guard ends the library stream on every way
 * out of the loop, raises included. The buffer is emptied before each raise, so a failed call
 * leaves no partial output. On success the buffer is shrunk to the produced length.
 */
#include "container/compression_bzip2.h"

#include <bzlib.h>

#include <string>

#include "container/internal/packing_sizes.h"

namespace container {
namespace {

// The message is "error " followed by the library result code, so BZ_PARAM_ERROR (-2) gives "error
// -2".
[[noreturn]] void ThrowPack(int code) {
  throw EBZCompressionError("error " + std::to_string(code));
}
[[noreturn]] void ThrowUnpack(int code) {
  throw EBZDecompressionError("error " + std::to_string(code));
}

// Calls BZ2_bzCompressEnd when it leaves scope, so the library's stream state is released both on
// the normal exit and when a raise inside the loop unwinds.
struct CompressEnder {
  bz_stream* s;
  ~CompressEnder() { BZ2_bzCompressEnd(s); }
};
struct DecompressEnder {
  bz_stream* s;
  ~DecompressEnder() { BZ2_bzDecompressEnd(s); }
};

}  // namespace

void RaiseBZip2Result(int32_t code, bool packing) {
  // These two codes raise the same class whichever direction reported them; every other code picks
  // its class from `packing`.
  if (code == BZ_SEQUENCE_ERROR || code == BZ_CONFIG_ERROR) {
    throw EBZip2Error("Compression Error " + std::to_string(code));
  }
  if (packing) ThrowPack(code);
  ThrowUnpack(code);
}

void BZip2PackBuffer(const void* data, int32_t size, BlockBuffer* buffer,
                     int32_t block_size, int32_t* out_size) {
  buffer->Reset();
  // Arguments are checked before any allocation and raise with BZ_PARAM_ERROR, the same way a
  // library refusal would.
  if (size < 0 || (data == nullptr && size > 0)) ThrowPack(BZ_PARAM_ERROR);
  int64_t capacity = internal::InitialPackedSize(size);
  if (!buffer->Resize(static_cast<size_t>(capacity))) ThrowPack(BZ_MEM_ERROR);

  bz_stream s{};
  // Verbosity 0 and work factor 0; the library reads a work factor of 0 as its default.
  const int init = BZ2_bzCompressInit(&s, block_size, 0, 0);
  if (init != BZ_OK) {
    buffer->Reset();
    RaiseBZip2Result(init, true);
  }
  int64_t total = 0;
  {
    CompressEnder ender{&s};
    // The const_cast is needed because bz_stream::next_in is a plain char pointer.
    s.next_in = static_cast<char*>(const_cast<void*>(data));
    s.avail_in = static_cast<unsigned int>(size);
    for (;;) {
      // Each pass points the library at the part of the buffer after the bytes already written.
      // The running total is then recomputed from the room left.
      s.next_out = reinterpret_cast<char*>(buffer->data() + total);
      s.avail_out = static_cast<unsigned int>(capacity - total);
      // BZ_FINISH asks for the whole stream at once. The library returns BZ_FINISH_OK while output
      // remains and BZ_STREAM_END when the stream is complete.
      const int rc = BZ2_bzCompress(&s, BZ_FINISH);
      total = capacity - s.avail_out;
      if (rc == BZ_STREAM_END) break;
      if (rc != BZ_FINISH_OK) {
        buffer->Reset();
        RaiseBZip2Result(rc, true);
      }
      // Growth is attempted only after the library has filled every byte. Room left with
      // BZ_FINISH_OK is raised as a sequence error, and growing past INT32_MAX is refused because
      // the size is reported as int32_t.
      if (s.avail_out != 0 || capacity + internal::kPackGrowth > INT32_MAX) {
        buffer->Reset();
        ThrowPack(BZ_SEQUENCE_ERROR);
      }
      // The buffer grows by the fixed kPackGrowth step. realloc keeps the bytes already written,
      // and the next pass resumes after them.
      capacity += internal::kPackGrowth;
      if (!buffer->Resize(static_cast<size_t>(capacity))) {
        buffer->Reset();
        ThrowPack(BZ_MEM_ERROR);
      }
    }
  }
  // The allocation is shrunk to the packed length, so buffer->size() equals *out_size.
  if (!buffer->Resize(static_cast<size_t>(total))) {
    buffer->Reset();
    ThrowPack(BZ_MEM_ERROR);
  }
  *out_size = static_cast<int32_t>(total);
}

void BZip2UnpackBuffer(const void* data, int32_t size, int32_t out_estimate,
                       int32_t* out_size, BlockBuffer* buffer, int64_t limit,
                       bool* too_long) {
  // The flag is cleared first, so a raise for any other reason leaves it false.
  if (too_long != nullptr) *too_long = false;
  buffer->Reset();
  // The limit must fit in int32_t because the produced size is reported as int32_t.
  if (size < 0 || (data == nullptr && size > 0) || limit < 0 ||
      limit >= INT32_MAX) {
    ThrowUnpack(BZ_PARAM_ERROR);
  }
  const int64_t step = internal::UnpackGrowthStep(size);
  int64_t capacity = internal::InitialUnpackedSize(size, out_estimate, limit);
  if (!buffer->Resize(static_cast<size_t>(capacity))) ThrowUnpack(BZ_MEM_ERROR);

  bz_stream s{};
  const int init = BZ2_bzDecompressInit(&s, 0, 0);
  if (init != BZ_OK) {
    buffer->Reset();
    RaiseBZip2Result(init, false);
  }
  int64_t total = 0;
  {
    DecompressEnder ender{&s};
    s.next_in = static_cast<char*>(const_cast<void*>(data));
    s.avail_in = static_cast<unsigned int>(size);
    for (;;) {
      s.next_out = reinterpret_cast<char*>(buffer->data() + total);
      s.avail_out = static_cast<unsigned int>(capacity - total);
      const int rc = BZ2_bzDecompress(&s);
      total = capacity - s.avail_out;
      // The limit is checked before the result code. A stream that overshoots is reported as too
      // long even when the library also ended it or returned an error.
      if (rc == BZ_STREAM_END && total <= limit) break;
      if (total > limit) {
        buffer->Reset();
        if (too_long != nullptr) *too_long = true;
        ThrowUnpack(BZ_OUTBUFF_FULL);
      }
      if (rc != BZ_OK && rc != BZ_STREAM_END) {
        buffer->Reset();
        RaiseBZip2Result(rc, false);
      }
      // The library returns with room left only when its input ran out: the
      // data stop before the end of the stream. It would ask for more input
      // for ever, so this ends here.
      if (s.avail_out != 0) {
        buffer->Reset();
        ThrowUnpack(BZ_UNEXPECTED_EOF);
      }
      // The next capacity comes from GrownUnpackedSize using the step and the limit. The loop gets
      // here only after the library has filled the whole buffer.
      capacity = internal::GrownUnpackedSize(capacity, step, limit);
      if (!buffer->Resize(static_cast<size_t>(capacity))) {
        buffer->Reset();
        ThrowUnpack(BZ_MEM_ERROR);
      }
    }
  }
  // The allocation is shrunk to the unpacked length, so buffer->size() equals *out_size.
  if (!buffer->Resize(static_cast<size_t>(total))) {
    buffer->Reset();
    ThrowUnpack(BZ_MEM_ERROR);
  }
  *out_size = static_cast<int32_t>(total);
}

}  // namespace container
