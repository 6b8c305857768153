// File-name style masks over ANSI (code page 936) text, as the filter's LIKE
// and the file helpers use them.
//
// Mask syntax:
//   *        any run of characters, the empty run included
//   ?        any one character (a double-byte character is one character)
//   [set]    any one character of the set; [!set] any one character not in
//            it. A set lists characters and ranges "a-z" (both ends
//            included; a reversed range "z-a" holds only its first end).
//   other    that character.
// Single-byte letters compare without regard to ASCII case (in sets too);
// double-byte characters compare exactly and may be listed in sets (a range
// of two double-byte characters covers their codes). A lone lead byte counts
// as a single-byte character.
//
// A malformed mask throws EMaskException "'%s' is an invalid mask at (%d)"
// with the mask and the 1-based byte position of the fault: a "[" without
// "]", a set with no member ("[]", "[!]"), a "-" with no character before
// it or none after it in the set, or a range
// between a single-byte and a double-byte character.
//
// Matching takes time proportional to name length times mask length at
// worst; there is no backtracking blow-up and no recursion.
#ifndef PLATFORM_TEXT_MATCHES_MASK_H_
#define PLATFORM_TEXT_MATCHES_MASK_H_

#include <bitset>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/errors.h"

namespace platform {

PLATFORM_DECLARE_EXCEPTION(EMaskException, Exception);

inline constexpr char kSInvalidMask[] = "'%s' is an invalid mask at (%d)";

// A compiled mask; reusable for many names.
class TMask {
 public:
  // Throws EMaskException for a malformed mask.
  explicit TMask(std::string_view mask);

  bool Matches(std::string_view name) const;

 private:
  enum class TokenKind : uint8_t { kLiteral, kAnyChar, kStar, kSet };
  struct Token {
    TokenKind kind;
    uint16_t ch = 0;  // literal: upper-cased byte, or lead << 8 | trail
    int set = -1;     // kSet: index into sets_
  };
  struct CharSet {
    bool negate = false;
    std::bitset<256> bytes;         // upper-cased single-byte members
    std::vector<uint16_t> singles;  // double-byte members
    std::vector<std::pair<uint16_t, uint16_t>> ranges;  // double-byte
    bool Contains(uint16_t ch, bool dbcs) const;
  };

  std::vector<Token> tokens_;
  std::vector<CharSet> sets_;
};

// True when `name` matches `mask` (see TMask). Throws EMaskException for a
// malformed mask.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace platform

#endif  // PLATFORM_TEXT_MATCHES_MASK_H_
