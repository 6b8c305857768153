// Base64 (standard alphabet, "=" padding) as the string compressor uses it:
// the encoder breaks its output with CR LF after every 76 characters
// (57 input bytes), the
// decoder skips CR and LF anywhere.
#ifndef FRAMEWORK_INTERNAL_BASE64_H_
#define FRAMEWORK_INTERNAL_BASE64_H_

#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace framework::internal {

// Encodes data; a CR LF follows every complete 76-character line of whole
// three-byte groups (every 57 input bytes), also at the very end; the padded
// last group does not complete a line.
std::string Base64Encode(std::string_view data);

// Decodes text. Fails (kCorruption) on a character outside the alphabet
// other than CR and LF, on a length that is not a multiple of four, and on
// padding anywhere but in the last one or two places.
platform::Result<std::string> Base64Decode(std::string_view text);

}  // namespace framework::internal

#endif  // FRAMEWORK_INTERNAL_BASE64_H_
