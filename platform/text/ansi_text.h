// ANSI text: the system stores every text as code page 936 bytes in a
// std::string. This unit converts such text to and from UTF-8 and UTF-16 the
// way the Windows code page does, including the user-defined areas (mapped to
// the private use area), byte 80h (U+20AC) and byte FFh (U+F8F5).
//
// Character structure of code page 936:
//   single byte   00h-7Fh (ASCII), 80h, FFh
//   double byte   lead 81h-FEh followed by trail 40h-FEh except 7Fh
// Every lead/trail pair is assigned. A lead byte that is not followed by a
// trail byte (end of text, or a byte outside the trail range) is malformed:
// it decodes to U+FFFD on its own and the byte after it is decoded afresh.
//
// Lossless-ness: the strict forms (AnsiToUtf8, ...) fail with
// StatusCode::kInvalidArgument naming the offset of the first byte or code
// unit that cannot be converted exactly. The *Lossy forms always convert,
// put kDecodeReplacement (U+FFFD) or kEncodeReplacement ('?') in place of
// what cannot be converted, and report through `lossless` whether that
// happened. Characters that have no code page 936 form (supplementary
// planes, most of the BMP outside CJK, unpaired surrogates, malformed UTF-8)
// are lossy; one '?' stands for each such code point or malformed sequence.
#ifndef PLATFORM_TEXT_ANSI_TEXT_H_
#define PLATFORM_TEXT_ANSI_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/status.h"

namespace platform {

inline constexpr char32_t kDecodeReplacement = U'\uFFFD';
inline constexpr char kEncodeReplacement = '?';

// True for 81h-FEh, the bytes that start a double-byte character.
constexpr bool IsLeadByte(uint8_t b) { return b >= 0x81 && b <= 0xFE; }

// True for 40h-FEh except 7Fh, the bytes that may end a double-byte
// character.
constexpr bool IsTrailByte(uint8_t b) {
  return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

// Number of bytes (1 or 2) of the character that starts at `text[pos]`:
// 2 for a lead byte followed by a trail byte, else 1. Precondition:
// pos < text.size().
inline size_t AnsiCharLength(std::string_view text, size_t pos) {
  return IsLeadByte(static_cast<uint8_t>(text[pos])) && pos + 1 < text.size() &&
                 IsTrailByte(static_cast<uint8_t>(text[pos + 1]))
             ? 2
             : 1;
}

// True when every byte of `text` belongs to a well-formed character, i.e.
// AnsiToUtf16(text) succeeds.
bool IsWellFormedAnsi(std::string_view text);

// Strict conversions: fail (kInvalidArgument) when the result would not be
// exact; the message names the offending offset.
Result<std::string> AnsiToUtf8(std::string_view ansi);
Result<std::u16string> AnsiToUtf16(std::string_view ansi);
// As AnsiToUtf8, into *out (replaced; its storage is reused, which saves the
// allocation when one string receives many conversions). On failure *out
// holds the replacing conversion.
Status AnsiToUtf8(std::string_view ansi, std::string* out);
Result<std::string> Utf8ToAnsi(std::string_view utf8);
Result<std::string> Utf16ToAnsi(std::u16string_view utf16);

// Replacing conversions. `lossless` (when given) is set to true exactly when
// nothing had to be replaced.
std::string AnsiToUtf8Lossy(std::string_view ansi, bool* lossless = nullptr);
std::u16string AnsiToUtf16Lossy(std::string_view ansi,
                                bool* lossless = nullptr);
std::string Utf8ToAnsiLossy(std::string_view utf8, bool* lossless = nullptr);
std::string Utf16ToAnsiLossy(std::u16string_view utf16,
                             bool* lossless = nullptr);

// The ANSI <-> OEM conversions of the host. The system's hosts run with code
// page 936 as both their ANSI and their OEM code page, so both are the
// identity; they stay named so that callers say which form they mean.
inline std::string CharToOem(std::string_view ansi) {
  return std::string(ansi);
}
inline std::string OemToChar(std::string_view oem) { return std::string(oem); }

// Source-literal helper: the code page 936 bytes of a UTF-8 literal, so that
// Chinese texts can be written readably, e.g. Ansi(u8"数据"). Throws
// EConvertError when the text has no exact code page 936 form.
std::string Ansi(std::u8string_view utf8);

}  // namespace platform

#endif  // PLATFORM_TEXT_ANSI_TEXT_H_
