// String compression: a text becomes a compact transport form (a zlib
// stream, then Base64 with CR LF after every 76 characters, i.e. every 57
// input bytes) and back. The web-service call uses it for requests and
// answers sent with Encrypt set; no cipher is involved.
#ifndef FRAMEWORK_LIB_ZIP_H_
#define FRAMEWORK_LIB_ZIP_H_

#include <cstddef>
#include <string>

namespace framework {

// The largest text DecompressString produces; a stream that inflates past it
// is rejected rather than filling memory (the answer comes from the network).
inline constexpr size_t kMaxDecompressedSize = size_t{64} << 20;

// "" for ""; otherwise S deflated at zlib's default level (zlib format with
// header and Adler-32) and Base64-encoded. Raises EZCompressionError when
// zlib fails.
std::string CompressString(const std::string& S);

// "" for ""; otherwise S Base64-decoded (CR and LF skipped) and inflated.
// Raises platform::EConvertError for text that is not Base64 and
// EZDecompressionError for bytes that are not one complete zlib stream
// (truncated, corrupt, followed by further bytes) or inflate past
// kMaxDecompressedSize.
std::string DecompressString(const std::string& S);

}  // namespace framework

#endif  // FRAMEWORK_LIB_ZIP_H_
