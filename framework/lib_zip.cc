/*
 * Converts text to and from Base64 text of zlib-compressed data. CompressString deflates into a
 * buffer that doubles when full, then Base64-encodes the result. DecompressString decodes the
 * Base64, then inflates into a buffer that doubles up to kMaxDecompressedSize. It rejects streams
 * that end early and bytes after the stream's end. Empty input gives empty output in both
 * directions, and failures throw.
 */
#include "framework/lib_zip.h"

#include <zlib.h>

#include <algorithm>

#include "framework/internal/base64.h"
#include "framework/messages.h"

namespace framework {
namespace {

// zlib's byte counters are 32-bit; larger inputs are fed in slices.
constexpr size_t kSlice = size_t{1} << 30;

}  // namespace

std::string CompressString(const std::string& S) {
  if (S.empty()) return std::string();
  z_stream z{};
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw EZCompressionError("deflateInit failed");
  }
  std::string packed;
  packed.resize(
      deflateBound(&z, static_cast<uLong>(std::min(S.size(), kSlice))) + 64);
  size_t in_pos = 0;
  size_t out_pos = 0;
  int rc = Z_OK;
  do {
    if (z.avail_in == 0 && in_pos < S.size()) {
      const size_t n = std::min(S.size() - in_pos, kSlice);
      z.next_in =
          reinterpret_cast<Bytef*>(const_cast<char*>(S.data() + in_pos));
      z.avail_in = static_cast<uInt>(n);
      in_pos += n;
    }
    // Z_BUF_ERROR only means no progress this round, so the loop goes on and provides more room or
    // input next time.
    if (out_pos == packed.size()) packed.resize(packed.size() * 2);
    const size_t room = std::min(packed.size() - out_pos, kSlice);
    z.next_out = reinterpret_cast<Bytef*>(packed.data() + out_pos);
    z.avail_out = static_cast<uInt>(room);
    // Z_FINISH is requested only once all input has been handed to zlib. The loop ends on
    // Z_STREAM_END or on any other real error.
    rc = deflate(&z, in_pos == S.size() ? Z_FINISH : Z_NO_FLUSH);
    out_pos += room - z.avail_out;
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  // The stream is released before the result check, so it is freed on success and on failure
  // alike.
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw EZCompressionError("deflate failed");
  packed.resize(out_pos);
  return internal::Base64Encode(packed);
}

std::string DecompressString(const std::string& S) {
  if (S.empty()) return std::string();
  platform::Result<std::string> packed = internal::Base64Decode(S);
  if (!packed.ok()) throw platform::EConvertError(packed.status().message());
  const std::string& in = packed.value();

  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw EZDecompressionError("inflateInit failed");
  std::string out;
  // Grow by doubling from a guess; never past the limit.
  out.resize(
      std::min(kMaxDecompressedSize, std::max<size_t>(in.size() * 4, 256)));
  size_t in_pos = 0;
  size_t out_pos = 0;
  int rc = Z_OK;
  for (;;) {
    if (z.avail_in == 0 && in_pos < in.size()) {
      const size_t n = std::min(in.size() - in_pos, kSlice);
      z.next_in =
          reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + in_pos));
      z.avail_in = static_cast<uInt>(n);
      in_pos += n;
    }
    if (out_pos == out.size()) {
      // If the output reaches the limit while the stream is unfinished, an error is thrown rather
      // than growing further.
      if (out.size() >= kMaxDecompressedSize) {
        inflateEnd(&z);
        throw EZDecompressionError("Decompressed text too large");
      }
      out.resize(std::min(kMaxDecompressedSize, out.size() * 2));
    }
    const size_t room = std::min(out.size() - out_pos, kSlice);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + out_pos);
    z.avail_out = static_cast<uInt>(room);
    rc = inflate(&z, Z_NO_FLUSH);
    out_pos += room - z.avail_out;
    if (rc == Z_STREAM_END) break;
    // Output room left, no input left and no stream end together mean the compressed text was cut
    // short.
    if (rc == Z_BUF_ERROR && z.avail_out != 0 && z.avail_in == 0 &&
        in_pos == in.size()) {
      inflateEnd(&z);
      throw EZDecompressionError("Truncated compressed text");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      inflateEnd(&z);
      throw EZDecompressionError(
          z.msg != nullptr ? std::string("Invalid compressed text: ") + z.msg
                           : std::string("Invalid compressed text"));
    }
  }
  // Trailing bytes are any left in the current slice, or slices not yet fed when the stream ended.
  const bool trailing = z.avail_in != 0 || in_pos != in.size();
  inflateEnd(&z);
  if (trailing) throw EZDecompressionError("Data after the compressed text");
  out.resize(out_pos);
  return out;
}

}  // namespace framework
