// String helpers of the class library over ANSI (code page 936) text.
//
// Case: only single-byte ASCII letters have case. The second byte of a
// double-byte character (a trail byte, which may lie in 41h-7Ah) is never
// folded and never compared folded: "\x81\x61" and "\x81\x41" are two
// different characters. The class library's byte-wise helpers fold such
// bytes too, which turns one Chinese character into another; these helpers
// deliberately do not. For pure ASCII text the results are the same.
#ifndef PLATFORM_TEXT_STRING_UTILS_H_
#define PLATFORM_TEXT_STRING_UTILS_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {

// Byte-order comparison: the difference of the first differing bytes (as
// unsigned values), else the difference of the lengths. Only the sign is
// meant to be used.
int CompareStr(std::string_view s1, std::string_view s2);
bool SameStr(std::string_view s1, std::string_view s2);

// As CompareStr with single-byte a-z folded to A-Z first (so "_" sorts after
// the letters).
int CompareText(std::string_view s1, std::string_view s2);
bool SameText(std::string_view s1, std::string_view s2);

// Single-byte a-z to A-Z (and back); everything else, trail bytes included,
// is kept.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);

// The locale's upper/lower-casing for code page 936: the same as
// UpperCase/LowerCase (double-byte characters have no case mapping in the
// code page's single-byte case functions).
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);

// In-place forms, for callers that own a buffer.
void UpperCaseInPlace(std::string& s);
void LowerCaseInPlace(std::string& s);

// 1-based position of the first occurrence of `substr` in `s` that starts
// and ends on character boundaries (a match never begins or ends inside a
// double-byte character), or 0 when there is none or substr is empty.
int AnsiPos(std::string_view substr, std::string_view s);
// The same, comparing as SameText (single-byte letters without regard to
// case).
int AnsiPosText(std::string_view substr, std::string_view s);

// True when `text` begins / ends with `sub`, compared as SameText, on a
// character boundary of text.
bool AnsiStartsText(std::string_view sub, std::string_view text);
bool AnsiEndsText(std::string_view sub, std::string_view text);

// 0-based position of the last character of s that is one of the
// single-byte characters in delimiters, or npos when there is none. Bytes of
// double-byte characters never count, so the trail byte 5Ch of a character
// such as 81h 5Ch is not taken for "\". (The class library's
// LastDelimiter, counted from 0.)
size_t AnsiLastDelimiter(std::string_view delimiters, std::string_view s);

// Flags of StringReplace; TReplaceFlags is a small set of them.
enum class TReplaceFlag : uint8_t { rfReplaceAll = 0, rfIgnoreCase = 1 };
class TReplaceFlags {
 public:
  constexpr TReplaceFlags() = default;
  constexpr TReplaceFlags(std::initializer_list<TReplaceFlag> flags) {
    for (TReplaceFlag f : flags) bits_ |= Bit(f);
  }
  constexpr bool Contains(TReplaceFlag f) const {
    return (bits_ & Bit(f)) != 0;
  }

 private:
  static constexpr uint8_t Bit(TReplaceFlag f) {
    return static_cast<uint8_t>(1u << static_cast<unsigned>(f));
  }
  uint8_t bits_ = 0;
};

// Replaces the first (with rfReplaceAll: every) occurrence of old_pattern in
// s by new_pattern, found as AnsiPos (rfIgnoreCase: AnsiPosText) does;
// scanning goes on after each replaced occurrence, so the replacement text
// is never searched again. An empty old_pattern replaces nothing.
std::string StringReplace(std::string_view s, std::string_view old_pattern,
                          std::string_view new_pattern, TReplaceFlags flags);

// Remove the bytes <= ' ' (control characters, space and NUL) from both ends,
// the start or the end.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

std::string IntToStr(int64_t value);
// IntToStr(value) appended to out (no string of its own).
void AppendIntToStr(std::string& out, int64_t value);
// Upper-case hexadecimal with at least `digits` digits; negative values as
// their 64-bit two's complement.
std::string IntToHex(int64_t value, int digits);

// Integer parsing as the class library's Val: leading spaces, an optional
// sign, decimal digits or a hexadecimal number after "$", "x" or "0x"; no
// trailing characters. Hexadecimal numbers up to FFFFFFFFh (for 64 bits:
// FFFFFFFFFFFFFFFFh) are taken as two's complement. StrToInt/StrToInt64 throw
// EConvertError "'%s' is not a valid integer value" for anything else,
// out-of-range values included.
bool TryStrToInt(std::string_view s, int32_t* value);
bool TryStrToInt64(std::string_view s, int64_t* value);
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t default_value);
int64_t StrToInt64Def(std::string_view s, int64_t default_value);

inline constexpr char kSInvalidInteger[] = "'%s' is not a valid integer value";
inline constexpr char kSInvalidFormat[] =
    "Format '%s' invalid or incompatible with argument";
inline constexpr char kSArgumentMissing[] = "No argument for format '%s'";

// One argument of Format: an integer or a text.
class FormatArg {
 public:
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
      FormatArg(T v)  // NOLINT: implicit by design
      : kind_(Kind::kInteger),
        int_(static_cast<int64_t>(v)),
        wide_(sizeof(T) > 4) {}
  FormatArg(char c) : kind_(Kind::kChar), c_(c) {}                   // NOLINT
  FormatArg(std::string_view s) : kind_(Kind::kText), text_(s) {}    // NOLINT
  FormatArg(const char* s) : kind_(Kind::kText), text_(s) {}         // NOLINT
  FormatArg(const std::string& s) : kind_(Kind::kText), text_(s) {}  // NOLINT

  bool is_integer() const { return kind_ == Kind::kInteger; }
  int64_t integer() const { return int_; }
  // True for 64-bit integer types (hexadecimal of negatives uses 64 bits).
  bool wide() const { return wide_; }
  std::string_view text() const {
    return kind_ == Kind::kChar ? std::string_view(&c_, 1) : text_;
  }

 private:
  enum class Kind { kInteger, kText, kChar };
  Kind kind_;
  int64_t int_ = 0;
  bool wide_ = false;
  std::string_view text_;
  char c_ = 0;
};

// The class library's Format for the conversions the system uses:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// with type d (signed decimal; precision = minimum digits), u (unsigned
// decimal), x (upper-case hexadecimal; precision = minimum digits), s (text;
// precision = maximum length), and "%%" for a percent sign. Width and
// precision may be "*" (taken from the next integer argument). Type letters
// may be upper case. Throws EConvertError kSArgumentMissing when an argument
// is missing and kSInvalidFormat for an unknown type, a mismatched argument
// or a malformed specifier. Text arguments are copied byte for byte.
std::string Format(std::string_view format,
                   std::initializer_list<FormatArg> args = {});

}  // namespace platform

#endif  // PLATFORM_TEXT_STRING_UTILS_H_
